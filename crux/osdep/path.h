#pragma once

// Path utilities: joining, splitting, normalising and testing paths, and
// simple questions to the file system.
//
// The only separator is "/"; a path is absolute when its first character is
// "/". Join, BaseName, DirName, NormalizePath and IsAbs are plain text
// operations that never look at the disk or resolve symbolic links. The
// operations that call the file system hand the path to the C library in
// the narrow default encoding and repeat every call interrupted by a signal.
// A path without a narrow form that names the same entry (a character the
// encoding lacks, a zero character) is refused with InvalidArgument
// ("zv/crux/osdep/path", line 9000) before any system call, by every one of
// them, IsDirectory and IsSymLink included: their narrow form would ask
// about another entry. See SystemPath.h.
//
// All functions are reentrant. GetCWD, SetCWD and AbsPath use the process's
// working directory, which all threads share; callers that change it while
// other threads resolve relative paths must serialise that themselves.

#include "crux/StringBase.h"

namespace zv {
namespace crux {
namespace osdep {
namespace path {

// b when b is absolute or a is empty; a followed by b when a ends with "/";
// otherwise a, "/", b.
WideString Join(const WideString& a, const WideString& b);
AnsiString Join(const AnsiString& a, const AnsiString& b);

// The text after the last "/"; all of p without one; empty when p ends in "/".
WideString BaseName(const WideString& p);

// p without its last component and the slashes before it; a trailing slash
// counts as the last separator. Leading slashes alone stay ("/" for "/a"),
// a relative path without a separator gives the empty string.
WideString DirName(const WideString& p);

// Removes "." components and resolves ".." against the component before it.
// Gives the empty string for a relative path, for a path that climbs above
// the root and for a path with a "..." component. A path without any "."
// is returned unchanged (doubled slashes stay).
WideString NormalizePath(const WideString& p);

// The working directory for "."; otherwise Join(working directory, p).
WideString AbsPath(const WideString& p);

bool IsAbs(const WideString& p);
bool IsPathAbsolute(const wchar_t* p);

// The working directory; empty when the C library cannot tell it, or when
// its name has no wide form (with "?" in it, it would name another one).
WideString GetCWD();

// Changes the working directory and returns the previous one. Throws
// PosixError (and changes nothing) when the directory cannot be entered.
WideString SetCWD(WideString newDirectory);

// Appends "/" unless p ends with one; throws InvalidArgument for an empty p.
void MakePathEndInSlash(WideString& p);

// A copy of p: this platform has no extended-length path form.
WideString MakePathExtendedLength(const WideString& p);

void GetPathDelimiter(wchar_t& out);
bool PlatformSupportsSymLinks();

// Whether the absolute path p names a directory (following links) or is a
// symbolic link itself. A relative path, or any failure, gives false.
bool IsDirectory(const wchar_t* p);
bool IsSymLink(const wchar_t* p);

// The target text stored in the symbolic link, exactly as stored (a relative
// target stays relative). Throws InvalidArgument for a relative path, a
// missing entry or an entry that is not a link; PosixError when the link
// cannot be read, and PosixError (EILSEQ, line 9001) when its text has no
// wide form.
WideString ResolveSymLink(const WideString& link);

// Whether the absolute path p names a regular file (following links).
// Throws InvalidArgument for a relative path and PosixError for a failure
// other than a missing entry.
bool DoesFileExist(const WideString& p);

// The value of TMPDIR, unchanged; "/var/tmp/" when it is not set.
WideString TempDirName();

} // namespace path
} // namespace osdep
} // namespace crux
} // namespace zv
