// Fuzzes the path text operations and the wildcard matcher.
//
// The input holds up to four fields separated by zero bytes: two paths a and
// b (each byte one wide character) and a pattern and a name for wildcardfit.
//
// Checked for every path p:
// - NormalizePath: empty for a relative p; otherwise the result is the
//   forward resolution of p's components ("." dropped, ".." removing the
//   component before it, empty components counting as components, climbing
//   above the root or a "..." giving the empty string). A non-empty result is
//   absolute, has no "." or ".." component, and normalises to itself.
// - DirName and BaseName: p is DirName(p), then only slashes, then
//   BaseName(p); BaseName holds no slash; DirName ends in a slash only when
//   it is nothing but slashes.
// - Join: the three rules, for wide and narrow strings alike.
// wildcardfit is compared with a table-driven matcher: "*" any run, "?" one
// byte, other bytes equal without ASCII case; a trailing run of "*" and "?"
// that begins with "*" matches whatever remains, "?" included.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "crux/StringBase.h"
#include "crux/osdep/FindFiles.h"
#include "crux/osdep/path.h"

using zv::crux::AnsiString;
using zv::crux::WideString;
namespace path = zv::crux::osdep::path;

namespace {

using fuzzcheck::Check;

std::wstring Text(const WideString& s) { return std::wstring(s.c_str(), s.length()); }

WideString Wide(const std::wstring& s) {
    return WideString(s.c_str(), static_cast<unsigned int>(s.size()));
}

std::vector<std::wstring> Components(const std::wstring& p) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find(L'/', start);
        if (slash == std::wstring::npos) {
            parts.push_back(p.substr(start));
            return parts;
        }
        parts.push_back(p.substr(start, slash - start));
        start = slash + 1;
    }
}

bool AllSlashes(const std::wstring& s) { return s.find_first_not_of(L'/') == std::wstring::npos; }

// Forward resolution of an absolute path, as NormalizePath defines it.
std::wstring ExpectedNormalized(const std::wstring& p) {
    if (p.empty() || p[0] != L'/')
        return L"";
    if (p.find(L'.') == std::wstring::npos)
        return p;
    std::wstring w = p;
    const bool appended = w.back() != L'/';
    if (appended)
        w += L'/';
    std::vector<std::wstring> parts = Components(w);
    parts.pop_back(); // the text after the trailing slash, always empty
    std::vector<std::wstring> kept;
    for (const std::wstring& part : parts) {
        if (part == L"...")
            return L"";
        if (part == L".")
            continue;
        if (part == L"..") {
            if (kept.empty())
                return L""; // cannot happen: the root component comes first
            kept.pop_back();
            if (kept.empty())
                return L""; // the root's own component was removed
            continue;
        }
        kept.push_back(part);
    }
    std::wstring r;
    for (const std::wstring& part : kept)
        r += part + L"/";
    return appended ? Text(path::DirName(Wide(r))) : r;
}

void CheckNormalize(const std::wstring& p) {
    const std::wstring r = Text(path::NormalizePath(Wide(p)));
    Check(r == ExpectedNormalized(p), "NormalizePath differs from the forward resolution");
    if (r.empty())
        return;
    Check(r[0] == L'/', "normalised path not absolute");
    for (const std::wstring& part : Components(r))
        Check(part != L"." && part != L"..", "normalised path keeps a dot component");
    Check(Text(path::NormalizePath(Wide(r))) == r, "NormalizePath not idempotent");
}

void CheckDirAndBase(const std::wstring& p) {
    const std::wstring dir = Text(path::DirName(Wide(p)));
    const std::wstring base = Text(path::BaseName(Wide(p)));
    Check(base.find(L'/') == std::wstring::npos, "BaseName holds a slash");
    Check(dir.size() + base.size() <= p.size(), "DirName and BaseName longer than the path");
    Check(p.compare(0, dir.size(), dir) == 0, "DirName not a prefix of the path");
    Check(p.compare(p.size() - base.size(), base.size(), base) == 0,
          "BaseName not a suffix of the path");
    Check(AllSlashes(p.substr(dir.size(), p.size() - dir.size() - base.size())),
          "more than slashes between DirName and BaseName");
    if (!dir.empty() && dir.back() == L'/')
        Check(AllSlashes(dir), "DirName ends in a slash");
    if (p.find(L'/') == std::wstring::npos)
        Check(dir.empty() && base == p, "DirName/BaseName of a path without slash");
}

void CheckJoin(const std::wstring& a, const std::wstring& b) {
    std::wstring expected;
    if ((!b.empty() && b[0] == L'/') || a.empty())
        expected = b;
    else if (a.back() == L'/')
        expected = a + b;
    else
        expected = a + L"/" + b;
    Check(Text(path::Join(Wide(a), Wide(b))) == expected, "wide Join");

    std::string na(a.begin(), a.end()), nb(b.begin(), b.end()),
        ne(expected.begin(), expected.end());
    const AnsiString joined =
        path::Join(AnsiString(na.c_str(), static_cast<unsigned int>(na.size())),
                   AnsiString(nb.c_str(), static_cast<unsigned int>(nb.size())));
    Check(std::string(joined.c_str(), joined.length()) == ne, "narrow Join");
}

bool SameByte(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) ==
           std::toupper(static_cast<unsigned char>(b));
}

bool ReferenceMatch(std::string pattern, const std::string& name) {
    // A trailing run of "*" and "?" that begins with "*" accepts any rest.
    const size_t runStart = pattern.find_last_not_of("*?");
    const size_t run = runStart == std::string::npos ? 0 : runStart + 1;
    const size_t star = pattern.find('*', run);
    if (star != std::string::npos)
        pattern = pattern.substr(0, star) + "*";

    const size_t m = pattern.size(), n = name.size();
    // match[i][j]: pattern[i..] matches name[j..]
    std::vector<std::vector<char>> match(m + 1, std::vector<char>(n + 1, 0));
    match[m][n] = 1;
    for (size_t i = m; i-- > 0;)
        for (size_t j = n + 1; j-- > 0;) {
            if (pattern[i] == '*')
                match[i][j] = match[i + 1][j] || (j < n && match[i][j + 1]);
            else if (j < n && (pattern[i] == '?' || SameByte(pattern[i], name[j])))
                match[i][j] = match[i + 1][j + 1];
        }
    return match[0][0] != 0;
}

void CheckWildcard(const std::string& pattern, const std::string& name) {
    const bool fits = zv::crux::osdep::wildcardfit(pattern.c_str(), name.c_str());
    Check(fits == ReferenceMatch(pattern, name), "wildcardfit differs from the reference matcher");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(4);
    size_t field = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (++field == fields.size())
                break;
            continue;
        }
        fields[field] += static_cast<char>(data[i]);
    }
    // Bytes as wide characters of the same value.
    const std::wstring a(fields[0].begin(), fields[0].end());
    const std::wstring b(fields[1].begin(), fields[1].end());
    for (const std::wstring* p : {&a, &b}) {
        CheckNormalize(*p);
        CheckDirAndBase(*p);
    }
    CheckJoin(a, b);
    if (fields[2].size() <= 512 && fields[3].size() <= 512)
        CheckWildcard(fields[2], fields[3]);
    return 0;
}
