#include "crux/osdep/FileOperations.h"

#include "crux/exception/AccessDenied.h"
#include "crux/exception/FileAlreadyExists.h"
#include "crux/exception/FileReadFailed.h"
#include "crux/exception/FileWriteFailed.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/NonexistentException.h"
#include "crux/exception/ObjectAlreadyExists.h"
#include "crux/osdep/BinaryFile.h"
#include "crux/osdep/FindFiles.h"
#include "crux/osdep/PosixError.h"
#include "crux/osdep/RetryOnInterrupt.h"
#include "crux/osdep/SystemPath.h"
#include "crux/osdep/path.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zv {
namespace crux {
namespace osdep {
namespace path {

namespace {

using exception::ThrowException;

const char* const kUnit = "zv/crux/osdep/FileOperations";
const unsigned long kCopyChunk = 4096;
const unsigned int kDefaultDirectoryMode = 0700;
const int kTempNameAttempts = 100;
const unsigned int kTempUniqueLength = 6;

bool StartsWithSlash(const wchar_t* path) { return path != nullptr && path[0] == L'/'; }

bool StartsWithSlash(const WideString& path) { return StartsWithSlash(path.c_str()); }

[[noreturn]] void ThrowPosixError(int line) { ThrowException(PosixError(errno), kUnit, line); }

// Paths refused by NarrowPath carry this unit and kLineUnrepresentablePath.
AnsiString Narrow(const WideString& path) {
    return NarrowPath(path, kUnit, kLineUnrepresentablePath);
}

// The path without trailing slashes ("/" stays), so that lstat looks at a
// final symbolic link itself instead of following it.
WideString WithoutTrailingSlashes(const wchar_t* path) {
    WideString trimmed(path);
    while (trimmed.length() > 1 && trimmed[trimmed.length() - 1] == L'/')
        trimmed.erase(trimmed.length() - 1, 1);
    return trimmed;
}

// Creates one directory; a mode is then set exactly with chmod, and the
// directory goes again when that fails. Returns 0 or -1 with errno set.
int MakeOneDirectory(const char* narrow, bool withMode, unsigned int mode) {
    mode_t bits = withMode ? static_cast<mode_t>(mode & 0xFFFF) : kDefaultDirectoryMode;
    if (RetryOnInterrupt([&] { return ::mkdir(narrow, bits); }) == -1)
        return -1;
    if (withMode && RetryOnInterrupt([&] { return ::chmod(narrow, bits); }) == -1) {
        int saved = errno;
        RetryOnInterrupt([&] { return ::rmdir(narrow); });
        errno = saved;
        return -1;
    }
    return 0;
}

void CreateDirectoryPrefix(const WideString& prefix, bool withMode, unsigned int mode) {
    if (IsDirectory(prefix.c_str()))
        return;
    AnsiString narrow = Narrow(prefix);
    if (MakeOneDirectory(narrow.c_str(), withMode, mode) == 0)
        return;
    // Kept before IsDirectory, whose stat fails for a dangling link.
    int failure = errno;
    // A directory made by someone else meanwhile is what was asked for.
    if (failure == EEXIST && IsDirectory(prefix.c_str()))
        return;
    if (failure == EEXIST)
        ThrowException(exception::ObjectAlreadyExists(), kUnit, __LINE__);
    ThrowException(exception::AccessDenied(prefix), kUnit, __LINE__);
}

template <class CharT> void CreateDirImpl(const CharT* path, bool withMode, unsigned int mode) {
    if (!StartsWithSlash(path))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    WideString whole(path);
    // The text after the last slash names a file and is not created.
    WideString chain(whole, 0, whole.rfind(L'/') + 1);
    for (unsigned int slash = chain.find(L'/'); slash != WideString::npos;) {
        unsigned int next = chain.find(L'/', slash + 1);
        WideString prefix = next == WideString::npos ? chain : WideString(chain, 0, next);
        CreateDirectoryPrefix(prefix, withMode, mode);
        slash = next;
    }
}

// Equal paths, or two names of one existing file: copying would truncate the
// source. Names are compared exactly, since Linux file names are
// case-sensitive: /d/File and /d/file are two files.
bool SameFile(const WideString& a, const WideString& b) {
    if (a.exactCompare(b) == 0)
        return true;
    AnsiString narrowA = Narrow(a), narrowB = Narrow(b);
    struct stat infoA, infoB;
    if (RetryOnInterrupt([&] { return ::stat(narrowA.c_str(), &infoA); }) != 0 ||
        RetryOnInterrupt([&] { return ::stat(narrowB.c_str(), &infoB); }) != 0)
        return false;
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

void CopyBytes(const BinaryFile& from, BinaryFile& to) {
    unsigned char chunk[kCopyChunk];
    for (;;) {
        int got = from.read(chunk, kCopyChunk);
        if (got == -1)
            ThrowException(exception::FileReadFailed(), kUnit, __LINE__);
        if (got == 0)
            return;
        if (to.write(chunk, static_cast<unsigned long>(got)) != got)
            ThrowException(exception::FileWriteFailed(), kUnit, __LINE__);
    }
}

bool IsDotOrDotDot(const WideString& name) {
    return name.exactCompare(L".") == 0 || name.exactCompare(L"..") == 0;
}

WideString UniquePart() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kTempUniqueLength];
    if (RetryOnInterrupt([&] { return ::getrandom(random, sizeof random, 0); }) !=
        static_cast<ssize_t>(sizeof random))
        ThrowPosixError(__LINE__);
    WideString unique;
    for (unsigned char byte : random)
        unique += static_cast<wchar_t>(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    return unique;
}

bool EntryExists(const WideString& path) {
    AnsiString narrow = Narrow(path);
    struct stat info;
    if (RetryOnInterrupt([&] { return ::lstat(narrow.c_str(), &info); }) == 0)
        return true;
    if (errno != ENOENT)
        ThrowPosixError(__LINE__);
    return false;
}

// A new, empty file of 0600 beside path (mkstemp creates it exclusively);
// its name is returned.
WideString CreateFileBeside(const WideString& path) {
    AnsiString pattern = Narrow(Join(DirName(path), WideString(L".rename-XXXXXX")));
    std::vector<char> name;
    int fd = RetryOnInterrupt([&] {
        name.assign(pattern.c_str(), pattern.c_str() + pattern.length() + 1);
        return ::mkstemp(name.data());
    });
    if (fd == -1)
        ThrowPosixError(__LINE__);
    ::close(fd);
    return WideString(name.data());
}

// Copies from into a file beside to and renames that over to, so that a copy
// that fails leaves an existing destination as it was and no partial file.
void CopyOverAcrossFileSystems(const WideString& from, const WideString& to) {
    WideString copy = CreateFileBeside(to);
    try {
        CpFile(from, copy, true);
    } catch (...) {
        RemoveFile(copy, true);
        throw;
    }
    AnsiString narrowCopy = Narrow(copy), narrowTo = Narrow(to);
    if (RetryOnInterrupt([&] { return ::rename(narrowCopy.c_str(), narrowTo.c_str()); }) == -1) {
        int saved = errno;
        RemoveFile(copy, true);
        errno = saved;
        ThrowPosixError(__LINE__);
    }
}

// The directories a tree copy is inside: the source directories being read
// and the destination directories being written, from the top down.
struct DirectoryId {
    dev_t device;
    ino_t inode;
};
using DirectoryChain = std::vector<DirectoryId>;

// The directory that path names (following links); false when it cannot be
// asked.
bool GetDirectoryId(const WideString& path, DirectoryId& id) {
    AnsiString narrow = Narrow(path);
    struct stat info;
    if (RetryOnInterrupt([&] { return ::stat(narrow.c_str(), &info); }) != 0)
        return false;
    id = DirectoryId{info.st_dev, info.st_ino};
    return true;
}

void AddToChain(const WideString& directory, DirectoryChain& chain) {
    DirectoryId id;
    if (GetDirectoryId(directory, id))
        chain.push_back(id);
}

bool IsOnChain(const WideString& directory, const DirectoryChain& chain) {
    DirectoryId id;
    if (!GetDirectoryId(directory, id))
        return false;
    for (const DirectoryId& other : chain)
        if (other.device == id.device && other.inode == id.inode)
            return true;
    return false;
}

// Links to directories are followed; one that leads back into the chain (a
// link to an ancestor, a destination inside the source) would repeat the
// copy until the paths grow too long, so it fails with ELOOP instead.
void CopyTree(const WideString& source, const WideString& destination, DirectoryChain& chain) {
    if (!StartsWithSlash(source) || !StartsWithSlash(destination))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    if (!IsDirectory(source.c_str()))
        ThrowException(exception::NonexistentException(), kUnit, __LINE__);
    if (!IsDirectory(destination.c_str()))
        CreateDir(destination.c_str());
    AddToChain(source, chain);
    AddToChain(destination, chain);
    Vector<WideString> entries = FindFiles().getFilenames(Join(source, WideString(L"*")));
    for (const WideString& entry : entries) {
        WideString name = BaseName(entry);
        if (IsDotOrDotDot(name))
            continue;
        WideString target = Join(destination, name);
        if (IsDirectory(entry.c_str())) {
            if (IsOnChain(entry, chain)) {
                errno = ELOOP;
                ThrowPosixError(__LINE__);
            }
            MakePathEndInSlash(target);
            std::size_t depth = chain.size();
            CopyTree(entry, target, chain);
            chain.resize(depth);
        } else {
            CpFile(entry, target, true);
        }
    }
}

} // namespace

void CreateDir(const wchar_t* path) { CreateDirImpl(path, false, 0); }

void CreateDir(const wchar_t* path, unsigned int mode) { CreateDirImpl(path, true, mode); }

void RemoveFile(const wchar_t* path, bool ignoreErrors) {
    if (!ignoreErrors && !StartsWithSlash(path))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    AnsiString narrow;
    if (!TryNarrowPath(WideString(path), narrow)) {
        // Nothing is removed rather than another file; refused like any
        // other failure.
        if (ignoreErrors)
            return;
        ThrowException(exception::InvalidArgument(), kUnit, kLineUnrepresentablePath);
    }
    if (RetryOnInterrupt([&] { return ::unlink(narrow.c_str()); }) == 0 || ignoreErrors)
        return;
    ThrowPosixError(__LINE__);
}

void RemoveFile(const WideString& path, bool ignoreErrors) {
    RemoveFile(path.c_str(), ignoreErrors);
}

void RemoveDir(const wchar_t* path) {
    if (!IsDirectory(path))
        ThrowException(exception::NonexistentException(), kUnit, __LINE__);
    if (IsSymLink(path)) {
        RemoveFile(path, false);
        return;
    }
    AnsiString narrow = Narrow(WideString(path));
    if (RetryOnInterrupt([&] { return ::rmdir(narrow.c_str()); }) == -1)
        ThrowException(exception::AccessDenied(WideString(path)), kUnit, __LINE__);
}

void RemoveDirForce(const wchar_t* path) {
    if (!IsDirectory(path))
        ThrowException(exception::NonexistentException(), kUnit, __LINE__);
    // "/x/link/" would make lstat follow the link into the tree it points to.
    WideString directory = WithoutTrailingSlashes(path);
    if (IsSymLink(directory.c_str())) {
        RemoveFile(directory, false);
        return;
    }
    Vector<WideString> entries =
        FindFiles().getFilenames(Join(directory, WideString(L"*")), FindFiles::IncludeHidden);
    for (const WideString& entry : entries) {
        if (IsDirectory(entry.c_str()))
            RemoveDirForce(entry.c_str());
        else
            RemoveFile(entry, false);
    }
    RemoveDir(directory.c_str());
}

void CpFile(const WideString& source, const WideString& destination, bool overwrite) {
    if (!StartsWithSlash(source) || !StartsWithSlash(destination))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    if (DoesFileExist(destination) && !overwrite)
        ThrowException(exception::FileAlreadyExists(), kUnit, __LINE__);
    if (SameFile(source, destination))
        return;
    BinaryFile from(source, BinaryFile::Read, false);
    BinaryFile::Mode mode = BinaryFile::ReadWrite | BinaryFile::Create;
    if (overwrite)
        mode = mode | BinaryFile::Truncate;
    BinaryFile to(destination, mode, false);
    CopyBytes(from, to);
}

void CpDir(const WideString& source, const WideString& destination) {
    DirectoryChain chain;
    CopyTree(source, destination, chain);
}

void RenameFile(const WideString& from, const WideString& to) {
    if (!StartsWithSlash(from) || !StartsWithSlash(to))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    // Exact comparison: a rename that only changes letter case is a rename.
    if (from.exactCompare(to) == 0)
        return;
    AnsiString narrowFrom = Narrow(from), narrowTo = Narrow(to);
    if (RetryOnInterrupt([&] { return ::rename(narrowFrom.c_str(), narrowTo.c_str()); }) == 0)
        return;
    if (errno != EXDEV)
        ThrowPosixError(__LINE__);
    CopyOverAcrossFileSystems(from, to);
    try {
        RemoveFile(from, false);
    } catch (const exception::Exception&) {
        try {
            RemoveFile(to, false);
        } catch (const exception::Exception&) {
        }
        throw;
    }
}

WideString TempFileName(const WideString& prefix, const WideString& directory) {
    if (prefix.empty())
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    WideString folder = directory;
    if (folder.empty()) {
        const char* fromEnvironment = std::getenv("TMPDIR");
        folder = WideString(fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/");
    }
    if (!StartsWithSlash(folder))
        ThrowException(exception::InvalidArgument(), kUnit, __LINE__);
    if (!IsDirectory(folder.c_str()))
        ThrowException(exception::NonexistentException(), kUnit, __LINE__);
    // Unpredictable names, as the C library's generator makes them, without
    // its linker warning; the caller still has to create the file exclusively.
    // The prefix is appended, not joined: Join would give a prefix that starts
    // with "/" in place of the directory.
    MakePathEndInSlash(folder);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        WideString candidate = folder + prefix + UniquePart();
        if (!EntryExists(candidate))
            return candidate;
    }
    errno = EEXIST;
    ThrowPosixError(__LINE__);
}

void CreateSymLink(const WideString& link, const WideString& target) {
    AnsiString narrowLink = Narrow(link), narrowTarget = Narrow(target);
    if (RetryOnInterrupt([&] { return ::symlink(narrowTarget.c_str(), narrowLink.c_str()); }) == -1)
        ThrowPosixError(__LINE__);
}

} // namespace path
} // namespace osdep
} // namespace crux
} // namespace zv
