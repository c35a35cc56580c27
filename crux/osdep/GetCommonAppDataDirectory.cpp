#include "crux/osdep/GetCommonAppDataDirectory.h"

#include "crux/osdep/path.h"

#include "crux/osdep/RetryOnInterrupt.h"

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
// when there is none. Linux keeps machine-wide configuration in /etc. The
// question goes through IsDirectory, which repeats a stat interrupted by a
// signal instead of taking the interruption for a missing folder.
const wchar_t kMachineFolder[] = L"/etc";
const char kNarrowMachineFolder[] = "/etc";

WideString MachinePreferencesFolder() {
    if (path::IsDirectory(kMachineFolder))
        return WideString(kMachineFolder);
    return WideString();
}

WideString RootOwnedMachinePreferencesFolder() {
    struct stat info;
    if (RetryOnInterrupt([&] { return lstat(kNarrowMachineFolder, &info); }) != 0)
        return WideString();
    bool rootOnly =
        S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return rootOnly ? WideString(kMachineFolder) : WideString();
}

WideString CommonAppDataDirectoryIn(WideString (*machineFolder)()) {
    const char* value = getenv(kOverrideVariable);
    if (value != nullptr) {
        WideString override(value);
        if (path::IsAbs(override))
            return override;
    }
    WideString folder = machineFolder();
    if (folder.empty())
        folder = kFallbackFolder;
    return path::Join(folder, WideString(kCompanyFolder));
}

} // namespace

WideString GetCommonAppDataDirectory() {
    return CommonAppDataDirectoryIn(MachinePreferencesFolder);
}

WideString GetRootCommonAppDataDirectory() {
    return CommonAppDataDirectoryIn(RootOwnedMachinePreferencesFolder);
}

} // namespace osdep
} // namespace crux
} // namespace zv
