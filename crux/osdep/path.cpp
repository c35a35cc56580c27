#include "crux/osdep/path.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "crux/exception/InvalidArgument.h"
#include "crux/osdep/PosixError.h"
#include "crux/osdep/RetryOnInterrupt.h"
#include "crux/osdep/SystemPath.h"

namespace zv {
namespace crux {
namespace osdep {
namespace path {

namespace {

const char kUnit[] = "zv/crux/osdep/path";
const int kLineEmptyPath = 98;
const int kLineRelativeLink = 352;
const int kLineNotALink = 358;
const int kLineRelativeFile = 393;

// Link texts longer than this are refused rather than read without bound.
const size_t kMaxLinkText = size_t(1) << 20;

[[noreturn]] void FailInvalidArgument(int line) {
    exception::ThrowException(exception::InvalidArgument(), kUnit, line);
}

// Paths refused by NarrowPath carry this unit and kLineUnrepresentablePath.
AnsiString Narrow(const WideString& p) { return NarrowPath(p, kUnit, kLineUnrepresentablePath); }

// Throws PosixError for the errno of the call that just failed.
[[noreturn]] void FailPosix(int line) {
    const int error = errno;
    exception::ThrowException(PosixError(error), kUnit, line);
}

template <typename StringT> StringT JoinImpl(const StringT& a, const StringT& b) {
    if (a.empty() || (!b.empty() && b[0] == '/'))
        return b;
    if (a[a.length() - 1] == '/')
        return a + b;
    StringT joined(a);
    joined += '/';
    joined += b;
    return joined;
}

bool StartsWithSlash(const wchar_t* p) { return p && p[0] == L'/'; }

bool Stat(const char* p, struct stat& info) {
    return RetryOnInterrupt([&] { return ::stat(p, &info); }) == 0;
}

bool LStat(const char* p, struct stat& info) {
    return RetryOnInterrupt([&] { return ::lstat(p, &info); }) == 0;
}

// Whether the absolute path p names an entry of the given file type; query
// is Stat (following a final link) or LStat (not following it).
template <typename CharT>
bool IsAbsoluteEntryOfType(const CharT* p, bool (*query)(const char*, struct stat&), mode_t type) {
    if (!StartsWithSlash(p))
        return false;
    const AnsiString narrow = Narrow(WideString(p));
    struct stat info;
    return query(narrow.c_str(), info) && (info.st_mode & S_IFMT) == type;
}

template <typename CharT> bool IsDirectoryImpl(const CharT* p) {
    return IsAbsoluteEntryOfType(p, Stat, S_IFDIR);
}

template <typename CharT> bool IsSymLinkImpl(const CharT* p) {
    return IsAbsoluteEntryOfType(p, LStat, S_IFLNK);
}

// Reads the text of the link; the buffer grows when the text turns out
// longer than lstat reported (it may change in between, and some file
// systems report 0). The reported size is taken only up to the link-text
// limit: the entry may have been replaced by a large file since it was seen
// to be a link, and its size must not decide how much memory is zeroed.
std::vector<char> ReadLinkText(const char* link, size_t reportedSize) {
    std::vector<char> text((reportedSize < kMaxLinkText ? reportedSize : kMaxLinkText) + 1);
    for (;;) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::readlink(link, text.data(), text.size()); });
        if (n < 0)
            FailPosix(__LINE__);
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        if (text.size() >= kMaxLinkText) {
            errno = ENAMETOOLONG;
            FailPosix(__LINE__);
        }
        text.resize(text.size() * 2);
    }
}

// One component of a path, the text between two separators.
typedef std::pair<const wchar_t*, const wchar_t*> Component;

bool ComponentIs(const Component& c, const wchar_t* text) {
    const wchar_t* p = c.first;
    for (; p < c.second && *text; ++p, ++text) {
        if (*p != *text)
            return false;
    }
    return p == c.second && *text == 0;
}

// Splits w, which ends with "/", into the components each slash ends.
std::vector<Component> SplitComponents(const WideString& w) {
    std::vector<Component> components;
    const wchar_t* start = w.begin();
    for (const wchar_t* p = w.begin(); p < w.end(); ++p) {
        if (*p == L'/') {
            components.push_back(Component(start, p));
            start = p + 1;
        }
    }
    return components;
}

bool ContainsDot(const WideString& p) {
    for (const wchar_t* c = p.begin(); c < p.end(); ++c) {
        if (*c == L'.')
            return true;
    }
    return false;
}

} // namespace

WideString Join(const WideString& a, const WideString& b) { return JoinImpl(a, b); }

AnsiString Join(const AnsiString& a, const AnsiString& b) { return JoinImpl(a, b); }

WideString BaseName(const WideString& p) {
    const wchar_t* start = p.begin();
    for (const wchar_t* c = p.begin(); c < p.end(); ++c) {
        if (*c == L'/')
            start = c + 1;
    }
    return WideString(start, p.end());
}

WideString DirName(const WideString& p) {
    const wchar_t* const begin = p.begin();
    const wchar_t* s = begin;
    while (s < p.end() && *s == L'/')
        ++s;
    if (s == p.end())
        return p;
    const wchar_t* cut = s;
    for (const wchar_t* c = p.end(); c > s; --c) {
        if (c[-1] == L'/') {
            cut = c;
            break;
        }
    }
    while (cut > s && cut[-1] == L'/')
        --cut;
    return WideString(begin, cut);
}

WideString NormalizePath(const WideString& p) {
    if (!IsAbs(p))
        return WideString();
    if (!ContainsDot(p))
        return p;
    WideString w(p);
    const bool slashAppended = w[w.length() - 1] != L'/';
    if (slashAppended)
        w += L'/';

    const std::vector<Component> components = SplitComponents(w);
    std::vector<Component> kept; // from the last component to the first
    unsigned long pendingSkips = 0;
    bool aboveRoot = false;
    for (size_t i = components.size(); i-- > 0;) {
        const Component& c = components[i];
        if (ComponentIs(c, L"..."))
            return WideString();
        if (ComponentIs(c, L"..")) {
            ++pendingSkips;
        } else if (ComponentIs(c, L".")) {
            // dropped
        } else if (pendingSkips > 0) {
            --pendingSkips;
            if (i == 0)
                aboveRoot = true;
        } else {
            kept.push_back(c);
        }
    }
    if (aboveRoot)
        return WideString();

    WideString result;
    for (size_t i = kept.size(); i-- > 0;) {
        result.append(kept[i].first, static_cast<unsigned int>(kept[i].second - kept[i].first));
        result += L'/';
    }
    return slashAppended ? DirName(result) : result;
}

WideString AbsPath(const WideString& p) {
    if (p.length() == 1 && p[0] == L'.')
        return GetCWD();
    return Join(GetCWD(), p);
}

bool IsAbs(const WideString& p) { return !p.empty() && p[0] == L'/'; }

bool IsPathAbsolute(const wchar_t* p) { return StartsWithSlash(p); }

WideString GetCWD() {
    char* const cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return WideString();
    try {
        // A directory whose name has no wide form cannot be told either: the
        // text with "?" in it would name another directory.
        WideString result;
        if (!TryWidenName(cwd, result))
            result = WideString();
        std::free(cwd);
        return result;
    } catch (...) {
        std::free(cwd);
        throw;
    }
}

WideString SetCWD(WideString newDirectory) {
    WideString previous = GetCWD();
    const AnsiString narrow = Narrow(newDirectory);
    if (RetryOnInterrupt([&] { return ::chdir(narrow.c_str()); }) != 0)
        FailPosix(__LINE__);
    return previous;
}

void MakePathEndInSlash(WideString& p) {
    if (p.empty())
        FailInvalidArgument(kLineEmptyPath);
    if (p[p.length() - 1] != L'/')
        p += L'/';
}

WideString MakePathExtendedLength(const WideString& p) { return p; }

void GetPathDelimiter(wchar_t& out) { out = L'/'; }

bool PlatformSupportsSymLinks() { return true; }

bool IsDirectory(const wchar_t* p) { return IsDirectoryImpl(p); }

bool IsSymLink(const wchar_t* p) { return IsSymLinkImpl(p); }

WideString ResolveSymLink(const WideString& link) {
    const AnsiString narrow = Narrow(link);
    if (narrow.empty() || narrow[0] != '/')
        FailInvalidArgument(kLineRelativeLink);
    struct stat info;
    if (!LStat(narrow.c_str(), info) || !S_ISLNK(info.st_mode))
        FailInvalidArgument(kLineNotALink);
    // Asked again for the length, as the entry may have changed meanwhile.
    if (!LStat(narrow.c_str(), info))
        FailPosix(__LINE__);
    const std::vector<char> text =
        ReadLinkText(narrow.c_str(), info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
    // A text with no wide form would come back with "?" in it and name
    // another entry.
    const std::string target(text.data(), text.size());
    WideString wide;
    if (!TryWidenName(target.c_str(), wide)) {
        errno = EILSEQ;
        FailPosix(kLineUnrepresentableName);
    }
    return wide;
}

bool DoesFileExist(const WideString& p) {
    if (!IsAbs(p))
        FailInvalidArgument(kLineRelativeFile);
    const AnsiString narrow = Narrow(p);
    struct stat info;
    if (Stat(narrow.c_str(), info))
        return S_ISREG(info.st_mode);
    if (errno == ENOENT)
        return false;
    FailPosix(__LINE__);
}

WideString TempDirName() {
    const char* const value = std::getenv("TMPDIR");
    if (!value)
        return WideString(L"/var/tmp/");
    return WideString(value);
}

} // namespace path
} // namespace osdep
} // namespace crux
} // namespace zv
