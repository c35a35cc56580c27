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

} // namespace osdep
} // namespace crux
} // namespace zv
