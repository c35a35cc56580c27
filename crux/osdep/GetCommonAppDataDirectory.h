#pragma once

#include "crux/StringBase.h"

namespace zv {
namespace crux {
namespace osdep {

// The machine-wide directory in which this family of programs keeps its
// shared data. The environment variable ZVPUBAPPDATADIR, when it holds an
// absolute path, is returned unchanged. Otherwise the machine-wide
// preferences folder (/etc on this platform, when it is a directory) with the
// company folder "Tarvenex" appended; without one, the fallback
// "/Library/Preferences/" with it. Keeps no state; the environment is read
// at each call.
WideString GetCommonAppDataDirectory();

// The same directory for a program started by root, which reads it where
// every user may create entries (a daemon reads it below its new root of
// /tmp). There the machine-wide preferences folder counts only when it is a
// directory of its own (not a symbolic link) owned by root and writable by
// no one else; otherwise the fallback is used, as on a machine without the
// folder. A user who makes the folder thus cannot choose which settings
// the program reads, or make it read none.
WideString GetRootCommonAppDataDirectory();

} // namespace osdep
} // namespace crux
} // namespace zv
