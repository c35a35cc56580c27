#include "crux/osdep/FindFiles.h"

#include "crux/osdep/PosixError.h"
#include "crux/osdep/path.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace zv {
namespace crux {
namespace osdep {

namespace {

const char* const kUnit = "zv/crux/osdep/FindFiles";

// Upper-cases as the narrow case-ignoring comparison does in the "C" locale,
// where only a to z change.
bool SameIgnoringCase(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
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

// Applies the flags to one directory entry; false when it is not listed.
bool ListedPath(const WideString& directory, const char* name, FindFiles::FindFlags flags,
                WideString& fullPath) {
    fullPath = directory;
    fullPath += L'/';
    fullPath += WideString(name);
    if (flags & FindFiles::DirectoriesOnly) {
        if (!path::IsDirectory(fullPath.c_str()))
            return false;
        path::MakePathEndInSlash(fullPath);
    }
    if (!(flags & FindFiles::IncludeHidden) && name[0] == '.')
        return false;
    if (IsDotOrDotDot(name))
        return false;
    if ((flags & FindFiles::ResolveSymLinks) && path::IsSymLink(fullPath.c_str()))
        fullPath = path::ResolveSymLink(fullPath);
    return true;
}

Vector<WideString> getFilenamesHelper(const WideString& pattern, FindFiles::FindFlags flags,
                                      bool emptyOnOpenFailure) {
    Vector<WideString> result;
    unsigned int slash = pattern.rfind(L'/');
    unsigned int backslash = pattern.rfind(L'\\');
    WideString directory(L".");
    WideString namePattern(pattern);
    if (slash != WideString::npos || backslash != WideString::npos) {
        wchar_t last = pattern[pattern.length() - 1];
        if (last == L'/' || last == L'\\')
            return result;
        unsigned int split = slash == WideString::npos         ? backslash
                             : backslash == WideString::npos   ? slash
                             : slash > backslash               ? slash
                                                               : backslash;
        directory = WideString(pattern, 0, split);
        namePattern = WideString(pattern, split + 1, WideString::npos);
    }
    AnsiString narrowDirectory(directory);
    AnsiString narrowPattern(namePattern);

    DirectoryHandle dir(::opendir(narrowDirectory.c_str()));
    if (dir.get() == nullptr) {
        if (emptyOnOpenFailure)
            return result;
        exception::ThrowException(PosixError(errno), kUnit, __LINE__);
    }
    WideString fullPath;
    while (dirent* entry = ::readdir(dir.get())) {
        if (!wildcardfit(narrowPattern.c_str(), entry->d_name))
            continue;
        if (ListedPath(directory, entry->d_name, flags, fullPath))
            result.push_back(fullPath);
    }
    if (flags & FindFiles::IncludeDotEntries) {
        result.push_back(directory + L"/.");
        result.push_back(directory + L"/..");
    }
    return result;
}

}  // namespace

// "*" and "?" runs after a star are skipped together; the next literal then
// anchors a recursive try at every name position holding that byte.
bool wildcardfit(const char* pattern, const char* name) {
    while (*pattern != '\0') {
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
            for (; *name != '\0'; ++name) {
                if (SameIgnoringCase(*name, *pattern) && wildcardfit(pattern, name))
                    return true;
            }
            return false;
        }
        if (*name == '\0')
            return false;
        if (*pattern != '?' && !SameIgnoringCase(*pattern, *name))
            return false;
        ++pattern;
        ++name;
    }
    return *name == '\0';
}

Vector<WideString> FindFiles::getFilenames(const WideString& pattern) const {
    return getFilenamesHelper(pattern, NoFlags, true);
}

Vector<WideString> FindFiles::getFilenames(const WideString& pattern, FindFlags flags) const {
    return getFilenamesHelper(pattern, flags, false);
}

}  // namespace osdep
}  // namespace crux
}  // namespace zv
