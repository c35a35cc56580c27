#include "crux/osdep/GetCommonAppDataDirectory.h"

#include "crux/osdep/path.h"

#include <cstdlib>
#include <sys/stat.h>

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kOverrideVariable[] = "ZVPUBAPPDATADIR";
const wchar_t kCompanyFolder[] = L"Tarvenex";
const wchar_t kFallbackFolder[] = L"/Library/Preferences/";

// The machine-wide preferences folder of this platform, or the empty string
// when there is none. Linux keeps machine-wide configuration in /etc.
WideString MachinePreferencesFolder()
{
    struct stat info;
    if (stat("/etc", &info) == 0 && S_ISDIR(info.st_mode))
        return WideString(L"/etc");
    return WideString();
}

} // namespace

WideString GetCommonAppDataDirectory()
{
    const char* value = getenv(kOverrideVariable);
    if (value != nullptr) {
        WideString override(value);
        if (path::IsAbs(override))
            return override;
    }
    WideString folder = MachinePreferencesFolder();
    if (folder.empty())
        folder = kFallbackFolder;
    return path::Join(folder, WideString(kCompanyFolder));
}

} // namespace osdep
} // namespace crux
} // namespace zv
