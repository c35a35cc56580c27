#include "SLGlobals.h"

#include "crux/StringBase.h"
#include "crux/osdep/GetCommonAppDataDirectory.h"
#include "crux/osdep/path.h"
#include "zvini/zvini.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

unsigned short gServiceLocatorPort = 3580;
long gAcceptLocalOnly = 0;
long gModifyLocalOnly = 1;
unsigned long gMaxTableMegabytes = 64;
SLRegistry* gRegistry = nullptr;
long gStartedByRoot = 0;

namespace {

const char kSettingsSection[] = "VANTRELD";
const unsigned int kMaxTableMegabytesLimit = 4096;

// Run by root, the daemon reads its settings below /tmp after the root
// change, where every local user may create files. Such a file is trusted
// only when it and every directory above it (the new root itself aside) are
// owned by root and writable by nobody else, as sshd does with its keys.
// The check works on the resolved path, and that resolved path is what is
// read, so a symbolic link swapped after the check cannot redirect the read.
bool IsOwnedByRootAndNotShared(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ResolveTrustedSettingsFile(const char* path, char* resolved)
{
    if (realpath(path, resolved) == nullptr)
        return false;
    if (!IsOwnedByRootAndNotShared(resolved))
        return false;
    char directory[PATH_MAX];
    strncpy(directory, resolved, sizeof directory - 1);
    directory[sizeof directory - 1] = '\0';
    for (char* slash = strrchr(directory, '/'); slash != nullptr && slash != directory;
         slash = strrchr(directory, '/')) {
        *slash = '\0';
        if (!IsOwnedByRootAndNotShared(directory))
            return false;
    }
    return true;
}

// Builds the settings path and tells whether a regular file is there. The
// foundation reports failures by exception; the caller keeps the defaults.
bool FindSettingsFile(char* path, size_t size)
{
    using zv::crux::AnsiString;
    using zv::crux::WideString;
    namespace path_ops = zv::crux::osdep::path;

    WideString directory = path_ops::Join(zv::crux::osdep::GetCommonAppDataDirectory(), WideString(L"vantreld"));
    AnsiString narrowDirectory(directory);
    AnsiString file = path_ops::Join(narrowDirectory, AnsiString("vantreld.ini"));
    if (!path_ops::DoesFileExist(WideString(file)))
        return false;
    if (file.length() >= size)
        return false;
    memcpy(path, file.c_str(), file.length() + 1);
    return true;
}

void ReadSettings(const char* path)
{
    IniHandle document = IniNew(0);
    if (document == nullptr)
        return;
    IniReadFromFile(document, path);

    unsigned int number = 0;
    if (IniGetUInt(document, kSettingsSection, "ServiceLocatorPort", &number) == 1)
        gServiceLocatorPort = (unsigned short)(number & 0xFFFF);
    int flag = 0;
    if (IniGetBoolean(document, kSettingsSection, "AcceptLocalOnly", &flag) == 1)
        gAcceptLocalOnly = flag;
    if (IniGetBoolean(document, kSettingsSection, "ModifyLocalOnly", &flag) == 1)
        gModifyLocalOnly = flag;
    if (IniGetUInt(document, kSettingsSection, "MaxTableMegabytes", &number) == 1 && number >= 1
        && number <= kMaxTableMegabytesLimit)
        gMaxTableMegabytes = number;
    IniDispose(document);
}

} // namespace

void ReadSettingsFromINIFile()
{
    char path[PATH_MAX];
    bool found = false;
    try {
        found = FindSettingsFile(path, sizeof path);
    } catch (...) {
        // An unsearchable directory on the way or an unusual override value:
        // the daemon starts with its defaults, as without a file.
        found = false;
    }
    if (found) {
        char resolved[PATH_MAX];
        if (!gStartedByRoot)
            ReadSettings(path);
        else if (ResolveTrustedSettingsFile(path, resolved))
            ReadSettings(resolved);
    }
    if (gAcceptLocalOnly)
        gModifyLocalOnly = 1;
}
