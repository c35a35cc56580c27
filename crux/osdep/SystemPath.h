#ifndef ZV_CRUX_OSDEP_SYSTEMPATH_H
#define ZV_CRUX_OSDEP_SYSTEMPATH_H

// Internal to the file-system units (path, FileOperations, BinaryFile,
// FindFiles): the one place where a path crosses between the library's wide
// text and the narrow bytes the C library takes.
//
// The conversion to the narrow default encoding puts "?" in place of every
// character that encoding lacks, and a zero character would end the C string
// early. Either way the system call would act on another entry than the one
// named ("/d/\u00e9" would reach the C library as "/d/?"). So a path goes to
// the C library only when its narrow form converts back to exactly the same
// wide text and holds no zero byte; otherwise it is refused. Likewise a name
// read from the file system (a directory entry, a link's text) becomes wide
// text only when that text converts back to the same bytes.
//
// The throwing form raises InvalidArgument through ThrowException, stamped
// with the unit and line its caller passes: each caller passes its own unit
// and kLineUnrepresentablePath, so that a handler can tell this refusal
// from the unit's other throws. A name read back that has no wide form is
// reported by the callers as PosixError (EILSEQ), stamped with their unit
// and kLineUnrepresentableName.

#include "crux/StringBase.h"

namespace zv {
namespace crux {
namespace osdep {

// The stamp lines of the two refusals, the same in every calling unit.
const int kLineUnrepresentablePath = 9000;
const int kLineUnrepresentableName = 9001;

// The narrow form of path for a system call; false (narrow unspecified)
// when that form would name another entry.
bool TryNarrowPath(const WideString& path, AnsiString& narrow);

// The narrow form of path for a system call; InvalidArgument stamped with
// unit and line when that form would name another entry.
AnsiString NarrowPath(const WideString& path, const char* unit, int line);

// The wide form of a zero-terminated name from the file system; false
// (wide unspecified) when the wide text would not convert back to name.
bool TryWidenName(const char* name, WideString& wide);

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
