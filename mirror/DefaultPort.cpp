/*
 * Looks up the daemon's port in the vantreld.ini of the common application data directory and
 * falls back to 3580 when the file or a usable number is missing.
 */
#include "DefaultPort.h"

#include "crux/StringBase.h"
#include "crux/osdep/GetCommonAppDataDirectory.h"
#include "crux/osdep/path.h"

#include "zvini/zvini.h"

namespace mirror {

unsigned short DefaultDaemonPort() {
    using zv::crux::AnsiString;
    using zv::crux::WideString;
    namespace path_ops = zv::crux::osdep::path;
    unsigned short port = 3580;
    try {
        WideString directory = path_ops::Join(zv::crux::osdep::GetCommonAppDataDirectory(),
                                              WideString(L"vantreld"));
        AnsiString file = path_ops::Join(AnsiString(directory), AnsiString("vantreld.ini"));
        IniHandle document = IniNew(0);
        if (document == nullptr)
            return port;
        unsigned int number = 0;
        // Only the low 16 bits count, and a result of 0 keeps the default: 69116 gives 69116 -
        // 65536 = 3580, while 65536 gives 0 and is passed over.
        if (IniReadFromFile(document, file.c_str()) == 0 &&
            IniGetUInt(document, "VANTRELD", "ServiceLocatorPort", &number) == 1 &&
            (number & 0xFFFF) != 0)
            port = static_cast<unsigned short>(number & 0xFFFF);
        IniDispose(document);
    } catch (...) {
        // A settings path the foundation cannot build keeps the default.
    }
    return port;
}

} // namespace mirror
