#ifndef ZV_CRUX_OSDEP_FILEOPERATIONS_H
#define ZV_CRUX_OSDEP_FILEOPERATIONS_H

// Operations that change the file system: directory chains, removal of
// files, directories and whole trees, copies of files and trees, renames
// across file systems, symbolic links and temporary file names.
//
// Every failure is thrown (the foundation exceptions); interrupted system
// calls are repeated; paths go to the C library in the narrow default
// encoding, and one without a narrow form that names the same entry is
// refused with InvalidArgument (stamped by the unit that narrows it first:
// "zv/crux/osdep/FileOperations" or "zv/crux/osdep/path", line 9000) before
// it reaches any system call. Tree removal and copy fail with PosixError
// (EILSEQ) on an entry whose name has no wide form, from the listing of
// its directory, before anything in that directory is removed or copied.
// Nothing is rolled back except the cross-file-system rename, which
// removes its copy when the source cannot be removed. Tree removal never
// follows a symbolic link: links are removed as links.

#include "crux/StringBase.h"

namespace zv {
namespace crux {
namespace osdep {
namespace path {

// Creates every missing directory of path up to its last "/" (the text after
// it names a file and is not created): "/a/b/" creates /a and /a/b, "/a/b"
// only /a. New directories get 0700, or exactly mode whatever the umask.
// InvalidArgument for a relative path, ObjectAlreadyExists when a
// non-directory is in the way, AccessDenied for other failures.
void CreateDir(const wchar_t* path);
void CreateDir(const wchar_t* path, unsigned int mode);

// Removes one file or symbolic link; PosixError on failure unless
// ignoreErrors, which also accepts a relative path, and a path without a
// narrow form (nothing is removed), quietly.
void RemoveFile(const wchar_t* path, bool ignoreErrors);
void RemoveFile(const WideString& path, bool ignoreErrors);

// Removes one empty directory (a link to one is removed as a link).
void RemoveDir(const wchar_t* path);
// Removes a directory with everything in it, hidden entries included.
void RemoveDirForce(const wchar_t* path);

// Copies the bytes of one file; a new destination gets 0600. Copying a file
// onto itself does nothing (after the overwrite check).
void CpFile(const WideString& source, const WideString& destination, bool overwrite);
// Copies a tree, hidden entries excepted; a destination that does not exist
// yet must end with "/". Links to directories are followed, except one that
// leads back to a directory being copied or written: PosixError (ELOOP).
void CpDir(const WideString& source, const WideString& destination);
// rename(), or copy and remove across file systems.
void RenameFile(const WideString& from, const WideString& to);

// A fresh name in directory (TMPDIR, else "/var/tmp/", when empty) that
// begins with prefix. The file is not created: open it exclusively.
WideString TempFileName(const WideString& prefix, const WideString& directory);

// Creates the link whose text is target, exactly; neither path is checked.
void CreateSymLink(const WideString& link, const WideString& target);

} // namespace path
} // namespace osdep
} // namespace crux
} // namespace zv

#endif
