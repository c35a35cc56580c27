// Where the daemon's settings file is, whether it may be used, and the port
// a client finds in it.
//
// A daemon reads "vantreld/vantreld.ini" below the common application-data
// directory of its own file-system view. Run by root it has changed its root
// to /tmp first, where every local user may create files: it then uses the
// file only when root alone can have written it. The clients (vantreldctl,
// vantreld-mirror) look at the files a daemon could read, from outside any
// root change, in a fixed order (see SettingsCandidates).
#ifndef VANTRELD_SETTINGS_SETTINGSFILE_H
#define VANTRELD_SETTINGS_SETTINGSFILE_H

#include "DaemonSettings.h"

#include <climits>
#include <cstddef>

namespace vantreld_settings {

const size_t kPathSize = PATH_MAX;

// The settings path in this process's view, built with the foundation
// library (ZVPUBAPPDATADIR when it holds an absolute path, else the machine's
// preferences folder). For a daemon started by root (startedByRoot), which
// reads below its new root where every user may create entries, the
// machine's folder counts only when root alone can have made it (see
// GetRootCommonAppDataDirectory). False when it cannot be built; the
// foundation's exceptions stay inside.
bool SettingsPath(char* path, size_t size, bool startedByRoot = false);

enum class FileState {
    Missing, // nothing at the path
    Ignored, // something there that is not used (reported)
    Read,    // read into the values
};

// Looks at the file at path and reads it when it may be used. With
// rootOnly, the file and every directory above it, below the first
// rootLength bytes of path (the daemon's new root; 0 for "/"), must be owned
// by root and writable by no one else; the resolved path is what is read,
// so a link swapped after the check cannot redirect the read.
FileState LoadSettingsFile(const char* path, bool rootOnly, size_t rootLength,
                           SettingValues& values, const Reporter& reporter);

// One settings file that a daemon could read, as seen from this process.
struct Candidate {
    const char* reader;     // who reads it: "a daemon started by you", ...
    const char* alsoReader; // a later reader of the same file, or null
    char path[kPathSize];
    bool rootOnly;     // read only when root alone can have written it
    size_t rootLength; // the bytes of path that are the reader's root
};

const int kMaxCandidates = 3;

// The files in the order the clients take them: the file of a daemon
// started by this user (left out for root, whose daemon changes its root),
// the file of a daemon started by root (below /tmp), the file of the
// installed systemd unit (the machine-wide one, without the override).
// A path listed before is not listed again: its first candidate names the
// later reader too. Returns the count.
int SettingsCandidates(Candidate candidates[kMaxCandidates]);

// The port a client talks to by default: the ServiceLocatorPort that the
// daemon of the first candidate that exists would use (3580 when that file
// is ignored or does not set it; 3580 when none exists). chosen, when not
// null, gets the index of that candidate or -1.
unsigned short ClientDefaultPort(int* chosen = nullptr);

// The OperatorPort of that same daemon (3581 by default, 0 when its settings
// turn the operator port off).
unsigned short ClientDefaultOperatorPort();

} // namespace vantreld_settings

#endif
