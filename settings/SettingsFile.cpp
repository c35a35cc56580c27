#include "SettingsFile.h"

#include "crux/StringBase.h"
#include "crux/osdep/GetCommonAppDataDirectory.h"
#include "crux/osdep/path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vantreld_settings {

namespace {

const char kSettingsName[] = "vantreld/vantreld.ini";
const char kNewRoot[] = "/tmp"; // where a daemon started by root reads
const char kOverrideVariable[] = "ZVPUBAPPDATADIR";

bool IsOwnedByRootAndNotShared(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The reason the file at resolved cannot be trusted, or null.
const char* DistrustReason(const char* resolved, size_t rootLength) {
    if (!IsOwnedByRootAndNotShared(resolved))
        return "it is not owned by root or others may write it";
    char directory[kPathSize];
    snprintf(directory, sizeof directory, "%s", resolved);
    for (char* slash = strrchr(directory, '/'); slash != nullptr && slash != directory;
         slash = strrchr(directory, '/')) {
        *slash = '\0';
        if (strlen(directory) <= rootLength)
            break;
        if (!IsOwnedByRootAndNotShared(directory))
            return "its folder is not owned by root or others may write it";
    }
    return nullptr;
}

bool IsDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory of its own (no link) that root alone can have made.
bool IsRootOnlyDirectory(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The settings path below root (empty for "/") when ZVPUBAPPDATADIR is not
// used: the machine's preferences folder, /etc when that is a directory
// (with rootOnly, one that root alone can have made).
void DefaultSettingsPathBelow(const char* root, bool rootOnly, char* path, size_t size) {
    char etc[kPathSize];
    snprintf(etc, sizeof etc, "%s/etc", root);
    bool usable = rootOnly ? IsRootOnlyDirectory(etc) : IsDirectory(etc);
    const char* folder = usable ? "/etc" : "/Library/Preferences";
    snprintf(path, size, "%s%s/Tarvenex/%s", root, folder, kSettingsName);
}

// The path a daemon started by root reads, as seen from outside its new
// root.
void RootSettingsPath(char* path, size_t size) {
    const char* override = getenv(kOverrideVariable);
    if (override != nullptr && override[0] == '/')
        snprintf(path, size, "%s%s/%s", kNewRoot, override, kSettingsName);
    else
        DefaultSettingsPathBelow(kNewRoot, true, path, size);
}

// The candidate already listed with this path, or null.
Candidate* Listed(Candidate* candidates, int count, const char* path) {
    for (int i = 0; i < count; ++i)
        if (strcmp(candidates[i].path, path) == 0)
            return &candidates[i];
    return nullptr;
}

void Add(Candidate* candidates, int& count, const char* reader, const char* path, bool rootOnly,
         size_t rootLength) {
    if (path[0] == '\0')
        return;
    if (Candidate* listed = Listed(candidates, count, path)) {
        listed->alsoReader = reader;
        return;
    }
    Candidate& candidate = candidates[count++];
    candidate.reader = reader;
    candidate.alsoReader = nullptr;
    snprintf(candidate.path, sizeof candidate.path, "%s", path);
    candidate.rootOnly = rootOnly;
    candidate.rootLength = rootLength;
}

} // namespace

bool SettingsPath(char* path, size_t size, bool startedByRoot) {
    using zv::crux::AnsiString;
    using zv::crux::WideString;
    namespace path_ops = zv::crux::osdep::path;
    try {
        WideString base = startedByRoot ? zv::crux::osdep::GetRootCommonAppDataDirectory()
                                        : zv::crux::osdep::GetCommonAppDataDirectory();
        WideString directory = path_ops::Join(base, WideString(L"vantreld"));
        AnsiString file = path_ops::Join(AnsiString(directory), AnsiString("vantreld.ini"));
        if (file.length() >= size)
            return false;
        memcpy(path, file.c_str(), file.length() + 1);
        return true;
    } catch (...) {
        // An unsearchable directory on the way or an unusual override value:
        // as without a file.
        return false;
    }
}

FileState LoadSettingsFile(const char* path, bool rootOnly, size_t rootLength,
                           SettingValues& values, const Reporter& reporter) {
    struct stat info;
    if (stat(path, &info) != 0) {
        // A folder on the way that cannot be searched may hide a file.
        if (errno != EACCES && lstat(path, &info) != 0)
            return FileState::Missing;
        reporter("ignoring settings file %s: %s", path,
                 errno == EACCES ? "it cannot be read" : "it is a link to nothing");
        return FileState::Ignored;
    }
    if (!S_ISREG(info.st_mode)) {
        reporter("ignoring settings file %s: it is not a regular file", path);
        return FileState::Ignored;
    }
    if (!rootOnly)
        return ReadSettingsFile(path, values, reporter) ? FileState::Read : FileState::Ignored;
    char resolved[kPathSize];
    if (realpath(path, resolved) == nullptr) {
        reporter("ignoring settings file %s: it cannot be read", path);
        return FileState::Ignored;
    }
    if (const char* reason = DistrustReason(resolved, rootLength)) {
        reporter("ignoring settings file %s: %s", path, reason);
        return FileState::Ignored;
    }
    return ReadSettingsFile(resolved, values, reporter) ? FileState::Read : FileState::Ignored;
}

int SettingsCandidates(Candidate candidates[kMaxCandidates]) {
    int count = 0;
    char path[kPathSize];
    if (geteuid() != 0 && SettingsPath(path, sizeof path))
        Add(candidates, count, "a daemon started by you", path, false, 0);
    RootSettingsPath(path, sizeof path);
    Add(candidates, count, "a daemon started by root (below its new root /tmp)", path, true,
        strlen(kNewRoot));
    DefaultSettingsPathBelow("", false, path, sizeof path);
    Add(candidates, count, "the installed systemd unit's daemon", path, false, 0);
    return count;
}

namespace {

// The values of the daemon of the first candidate that exists (defaults when
// none does); chosen gets its index or -1.
void ClientDefaultValues(SettingValues& values, int* chosen) {
    Candidate candidates[kMaxCandidates];
    int count = SettingsCandidates(candidates);
    SetDefaults(values);
    if (chosen != nullptr)
        *chosen = -1;
    for (int i = 0; i < count; ++i) {
        FileState state = LoadSettingsFile(candidates[i].path, candidates[i].rootOnly,
                                           candidates[i].rootLength, values, Reporter());
        if (state == FileState::Missing)
            continue;
        if (chosen != nullptr)
            *chosen = i;
        break;
    }
}

} // namespace

unsigned short ClientDefaultPort(int* chosen) {
    SettingValues values;
    ClientDefaultValues(values, chosen);
    return (unsigned short)values.value[kServiceLocatorPort];
}

unsigned short ClientDefaultOperatorPort() {
    SettingValues values;
    ClientDefaultValues(values, nullptr);
    return (unsigned short)values.value[kOperatorPort];
}

} // namespace vantreld_settings
