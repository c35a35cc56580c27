#include "SettingsPort.h"

#include "crux/StringBase.h"
#include "crux/osdep/GetCommonAppDataDirectory.h"
#include "crux/osdep/path.h"
#include "zvini/zvini.h"

#include <string>

namespace vantreldctl {

namespace {

const unsigned short kDefaultPort = 3580;

// The settings path, or empty when there is no regular file there. The
// foundation reports failures by exception: no file then, as for the daemon.
std::string SettingsFile() {
    using zv::crux::AnsiString;
    using zv::crux::WideString;
    namespace path_ops = zv::crux::osdep::path;
    try {
        WideString directory =
            path_ops::Join(zv::crux::osdep::GetCommonAppDataDirectory(), WideString(L"vantreld"));
        AnsiString file = path_ops::Join(AnsiString(directory), AnsiString("vantreld.ini"));
        if (!path_ops::DoesFileExist(WideString(file)))
            return std::string();
        return std::string(file.c_str(), file.length());
    } catch (...) {
        return std::string();
    }
}

} // namespace

unsigned short SettingsPort() {
    std::string file = SettingsFile();
    if (file.empty())
        return kDefaultPort;
    IniHandle document = IniNew(0);
    if (!document)
        return kDefaultPort;
    unsigned short port = kDefaultPort;
    unsigned int number = 0;
    IniReadFromFile(document, file.c_str());
    if (IniGetUInt(document, "VANTRELD", "ServiceLocatorPort", &number) == 1)
        port = (unsigned short)(number & 0xFFFF);
    IniDispose(document);
    return port;
}

} // namespace vantreldctl
