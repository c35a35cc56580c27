#include "crux/osdep/FindFiles.h"

#include "crux/NumericCast.h"
#include "crux/SafeInteger.h"
#include "crux/osdep/PosixError.h"
#include "crux/osdep/RetryOnInterrupt.h"
#include "crux/osdep/SystemPath.h"
#include "crux/osdep/path.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char* const kUnit = "zv/crux/osdep/FindFiles";

// Upper-cases as the narrow case-ignoring comparison does in the "C" locale,
// where only a to z change.
bool SameIgnoringCase(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) ==
           std::toupper(static_cast<unsigned char>(b));
}

// Closes the directory on every way out of the listing.
class DirectoryHandle {
public:
    explicit DirectoryHandle(DIR* dir) : dir_(dir) {}
    ~DirectoryHandle() {
        if (dir_ != nullptr)
            ::closedir(dir_);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether the entry name of the absolute narrow directory is a directory
// (following links), asked with the narrow name itself.
bool IsDirectoryEntry(const AnsiString& directory, const char* name) {
    if (directory.empty() || directory[0] != '/')
        return false;
    AnsiString entry(directory);
    entry += '/';
    entry += name;
    struct stat info;
    return RetryOnInterrupt([&] { return ::stat(entry.c_str(), &info); }) == 0 &&
           S_ISDIR(info.st_mode);
}

// An entry that would be listed but whose name has no wide form: listed
// with "?" in it, it would name another entry, and leaving it out would
// give an incomplete listing that looks complete (a tree copy or removal
// would miss it). So the listing fails.
[[noreturn]] void FailUnrepresentableName() {
    errno = EILSEQ;
    exception::ThrowException(PosixError(errno), kUnit, kLineUnrepresentableName);
}

// Turns entry names into full paths. A name of ASCII bytes alone takes its
// wide form by widening each byte, without a converter, when one probe at
// the start of the listing shows that the default encoding maps every
// ASCII byte to itself and back; any other name is converted and checked
// as SystemPath does it.
class PathMaker {
public:
    explicit PathMaker(const WideString& directory) : prefix_(directory + L"/") {
        std::string ascii;
        for (int b = 1; b < 0x80; ++b)
            ascii += static_cast<char>(b);
        WideString wide;
        asciiUnchanged_ = TryWidenName(ascii.c_str(), wide) && wide.length() == ascii.size();
        for (unsigned int i = 0; asciiUnchanged_ && i < wide.length(); ++i)
            asciiUnchanged_ = wide[i] == static_cast<wchar_t>(ascii[i]);
        scratch_.assign(prefix_.begin(), prefix_.end());
    }

    // The full path of name; false when the name has no wide form.
    bool make(const char* name, WideString& fullPath) {
        const size_t length = std::strlen(name);
        if (asciiUnchanged_ && IsAscii(name, length)) {
            scratch_.resize(prefix_.length());
            for (size_t i = 0; i < length; ++i)
                scratch_.push_back(static_cast<wchar_t>(name[i]));
            fullPath = WideString(scratch_.data(), static_cast<unsigned int>(scratch_.size()));
            return true;
        }
        WideString wideName;
        if (!TryWidenName(name, wideName))
            return false;
        fullPath = WideString(prefix_, wideName);
        return true;
    }

private:
    static bool IsAscii(const char* name, size_t length) {
        for (size_t i = 0; i < length; ++i)
            if (static_cast<unsigned char>(name[i]) >= 0x80)
                return false;
        return true;
    }

    WideString prefix_;
    bool asciiUnchanged_;
    std::vector<wchar_t> scratch_;
};

// A name of the directory as readdir gave it, with the entry's type.
struct Entry {
    std::string name;
    unsigned char type;
};

// What readdir's type says of a directory entry, when it can be trusted:
// 1 a directory, 0 surely none, -1 unknown (a link, which stat follows, or
// a file system that gives no types), so that only those are asked with
// stat. In a directory that cannot be searched, stat would fail for every
// entry, and nothing counts as a directory there either.
int DirectoryFromType(unsigned char type, bool searchable) {
    if (type == DT_LNK || type == DT_UNKNOWN)
        return -1;
    return type == DT_DIR && searchable ? 1 : 0;
}

// Applies the flags to one directory entry; false when it is not listed.
bool ListedPath(PathMaker& paths, const AnsiString& narrowDirectory, const Entry& entry,
                bool searchable, FindFiles::FindFlags flags, WideString& fullPath) {
    const char* name = entry.name.c_str();
    if (!(flags & FindFiles::IncludeHidden) && name[0] == '.')
        return false;
    if (IsDotOrDotDot(name))
        return false;
    // Paths of a relative directory are never taken for directories.
    const int typed = narrowDirectory.empty() || narrowDirectory[0] != '/'
                          ? 0
                          : DirectoryFromType(entry.type, searchable);
    if (!paths.make(name, fullPath)) {
        if ((flags & FindFiles::DirectoriesOnly) &&
            (typed == 0 || (typed < 0 && !IsDirectoryEntry(narrowDirectory, name))))
            return false;
        FailUnrepresentableName();
    }
    if (flags & FindFiles::DirectoriesOnly) {
        if (typed == 0 || (typed < 0 && !path::IsDirectory(fullPath.c_str())))
            return false;
        path::MakePathEndInSlash(fullPath);
    }
    if ((flags & FindFiles::ResolveSymLinks) && path::IsSymLink(fullPath.c_str()))
        fullPath = path::ResolveSymLink(fullPath);
    return true;
}

// The names of the directory that match the pattern, in the order readdir
// gives them. Read before any path is made, so that the result can be
// reserved once instead of growing (a growth copies every path made so far).
std::vector<Entry> MatchingNames(DIR* dir, const char* pattern) {
    std::vector<Entry> names;
    while (dirent* entry = ::readdir(dir)) {
        if (wildcardfit(pattern, entry->d_name))
            names.push_back(Entry{entry->d_name, entry->d_type});
    }
    return names;
}

Vector<WideString> getFilenamesHelper(const WideString& pattern, FindFiles::FindFlags flags,
                                      bool emptyOnOpenFailure) {
    unsigned int slash = pattern.rfind(L'/');
    unsigned int backslash = pattern.rfind(L'\\');
    WideString directory(L".");
    WideString namePattern(pattern);
    if (slash != WideString::npos || backslash != WideString::npos) {
        wchar_t last = pattern[pattern.length() - 1];
        if (last == L'/' || last == L'\\')
            return Vector<WideString>();
        unsigned int split = slash == WideString::npos       ? backslash
                             : backslash == WideString::npos ? slash
                             : slash > backslash             ? slash
                                                             : backslash;
        directory = WideString(pattern, 0, split);
        namePattern = WideString(pattern, split + 1, WideString::npos);
    }
    AnsiString narrowDirectory = NarrowPath(directory, kUnit, kLineUnrepresentablePath);
    AnsiString narrowPattern = NarrowPath(namePattern, kUnit, kLineUnrepresentablePath);

    std::vector<Entry> names;
    {
        DirectoryHandle dir(::opendir(narrowDirectory.c_str()));
        if (dir.get() == nullptr) {
            if (emptyOnOpenFailure)
                return Vector<WideString>();
            exception::ThrowException(PosixError(errno), kUnit, __LINE__);
        }
        names = MatchingNames(dir.get(), narrowPattern.c_str());
    }
    const unsigned int dotEntries = (flags & FindFiles::IncludeDotEntries) ? 2 : 0;
    Vector<WideString> result(
        (SafeInteger<unsigned int>(NumericCast<unsigned int>(names.size())) + dotEntries).get());
    PathMaker paths(directory);
    WideString fullPath;
    const bool searchable = (flags & FindFiles::DirectoriesOnly) &&
                            ::faccessat(AT_FDCWD, narrowDirectory.c_str(), X_OK, AT_EACCESS) == 0;
    for (const Entry& entry : names) {
        if (ListedPath(paths, narrowDirectory, entry, searchable, flags, fullPath))
            result.push_back(fullPath);
    }
    if (dotEntries) {
        result.push_back(directory + L"/.");
        result.push_back(directory + L"/..");
    }
    return result;
}

} // namespace

// "*" and "?" runs after a star are skipped together (each "?" taking one
// name byte while there is one); the rest of the pattern is then tried at
// every later name position. Only the last star needs to be tried again
// when the rest fails: an earlier star could only start the same tries
// further left, which the last star covers. So instead of one recursion per
// star, which takes exponential time on patterns such as "*a*a*a*a*b", the
// walk keeps one resume point and takes at most pattern length times name
// length steps, with the same results.
bool wildcardfit(const char* pattern, const char* name) {
    const char* resumePattern = nullptr; // the pattern right after the last star run
    const char* resumeName = nullptr;    // where its current try began in the name
    for (;;) {
        if (*pattern == '*') {
            while (*pattern == '*' || *pattern == '?') {
                if (*pattern == '?' && *name != '\0')
                    ++name;
                ++pattern;
            }
            if (*pattern == '\0')
                return true;
            if (*name == '\0')
                return false;
            resumePattern = pattern;
            resumeName = name;
            continue;
        }
        if (*pattern == '\0' && *name == '\0')
            return true;
        if (*pattern != '\0' && *name != '\0' &&
            (*pattern == '?' || SameIgnoringCase(*pattern, *name))) {
            ++pattern;
            ++name;
            continue;
        }
        // A mismatch: the last star takes one more byte, if there is one.
        if (resumePattern == nullptr || *resumeName == '\0' || resumeName[1] == '\0')
            return false;
        pattern = resumePattern;
        name = ++resumeName;
    }
}

Vector<WideString> FindFiles::getFilenames(const WideString& pattern) const {
    return getFilenamesHelper(pattern, NoFlags, true);
}

Vector<WideString> FindFiles::getFilenames(const WideString& pattern, FindFlags flags) const {
    return getFilenamesHelper(pattern, flags, false);
}

} // namespace osdep
} // namespace crux
} // namespace zv
