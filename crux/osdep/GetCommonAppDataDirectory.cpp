#include "crux/osdep/GetCommonAppDataDirectory.h"

#include "crux/osdep/path.h"

#include <cstdlib>

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char kOverrideVariable[] = "ZVPUBAPPDATADIR";
const wchar_t kCompanyFolder[] = L"Tarvenex";
const wchar_t kFallbackFolder[] = L"/Library/Preferences/";

// The machine-wide preferences folder of this platform, or the empty string
// when there is none. Linux keeps machine-wide configuration in /etc. The
// question goes through IsDirectory, which repeats a stat interrupted by a
// signal instead of taking the interruption for a missing folder.
WideString MachinePreferencesFolder() {
    const wchar_t folder[] = L"/etc";
    if (path::IsDirectory(folder))
        return WideString(folder);
    return WideString();
}

} // namespace

WideString GetCommonAppDataDirectory() {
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
