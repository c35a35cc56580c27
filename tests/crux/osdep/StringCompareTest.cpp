// Case-ignoring and exact comparisons: the sign rules of narrow bytes, the
// length rule of the range forms, and the UTF-8 forms by code point.

#include "crux/osdep/StringCompare.h"
#include "crux/exception/InvalidSequence.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zv::crux::osdep;

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

int CaseRange(const char* a, const char* b) {
    return StringCaseCompare(a, a + std::strlen(a), b, b + std::strlen(b));
}

int ExactRange(const char* a, const char* b) {
    return StringExactCompare(a, a + std::strlen(a), b, b + std::strlen(b));
}

} // namespace

TEST(StringCompare, NarrowFormsAgreeOnSign) {
    struct Row {
        const char* a;
        const char* b;
        int caseSign;
        int exactSign;
    };
    const Row rows[] = {
        {"abc", "ABC", 0, 1},
        {"ab", "abc", -1, -1},
        {"abc", "abd", -1, -1},
        {"Zeta", "alpha", 1, -1},
        {"", "", 0, 0},
        // High bytes are negative when case is ignored, above ASCII when exact.
        {"\xe9", "A", -1, 1},
        {"x\xe9", "xa", -1, 1},
    };
    for (const Row& r : rows) {
        const std::string name = std::string(r.a) + " vs " + r.b;
        EXPECT_EQ(r.caseSign, Sign(StringCaseCompare(r.a, r.b))) << name;
        EXPECT_EQ(r.caseSign, Sign(CaseRange(r.a, r.b))) << name;
        EXPECT_EQ(r.exactSign, Sign(StringExactCompare(r.a, r.b))) << name;
        EXPECT_EQ(r.exactSign, Sign(ExactRange(r.a, r.b))) << name;
    }
}

TEST(StringCompare, WideFormsFoldOnlyAsciiLetters) {
    EXPECT_EQ(0, StringCaseCompare(L"abc", L"ABC"));
    EXPECT_GT(StringExactCompare(L"abc", L"ABC"), 0);
    EXPECT_NE(0, StringCaseCompare(L"\u00e9", L"\u00c9"));
    EXPECT_LT(StringCaseCompare(L"ab", L"abc"), 0);
    const wchar_t a[] = L"aBc";
    const wchar_t b[] = L"AbCd";
    EXPECT_EQ(-1, StringCaseCompare(a, a + 3, b, b + 4));
    EXPECT_EQ(0, StringCaseCompare(a, a + 3, b, b + 3));
    EXPECT_GT(StringExactCompare(a, a + 3, b, b + 3), 0);
}

TEST(StringCompare, RangeFormsReturnTheDifferenceOfWhatIsLeft) {
    EXPECT_EQ(-1, CaseRange("ab", "abc"));
    EXPECT_EQ(3, CaseRange("abcdef", "ABC"));
    EXPECT_EQ(-4, ExactRange("", "abcd"));
    // The zero-terminated form meets the terminator against a negative byte;
    // the range form counts what is left.
    EXPECT_GT(StringCaseCompare("ab", "ab\xe9"), 0);
    EXPECT_EQ(-1, CaseRange("ab", "ab\xe9"));
    const char text[] = "abc";
    EXPECT_EQ(0, StringExactCompare(text, text, nullptr, nullptr));
    EXPECT_EQ(3, StringCaseCompare(text, text + 3, nullptr, nullptr));
}

TEST(StringCompare, NullIsTheEmptyText) {
    EXPECT_EQ(0, StringCaseCompare(static_cast<const char*>(nullptr), ""));
    EXPECT_LT(StringExactCompare(static_cast<const char*>(nullptr), "x"), 0);
    EXPECT_EQ(0, StringCaseCompare(static_cast<const wchar_t*>(nullptr), L""));
    EXPECT_GT(StringExactCompare(L"x", static_cast<const wchar_t*>(nullptr)), 0);
    EXPECT_EQ(0, Utf8StringExactCompare(nullptr, U("")));
}

TEST(StringCompare, Utf8FormsCompareByCodePoint) {
    // e acute (C3 A9) and capital E acute (C3 89) differ in both forms.
    EXPECT_NE(0, Utf8StringExactCompare(U("caf\xc3\xa9"), U("caf\xc3\x89")));
    EXPECT_NE(0, Utf8StringCaseInsensitiveCompare(U("caf\xc3\xa9"), U("CAF\xc3\x89")));
    EXPECT_EQ(0, Utf8StringCaseInsensitiveCompare(U("caf\xc3\xa9"), U("CAF\xc3\xa9")));
    EXPECT_NE(0, Utf8StringCaseInsensitiveCompare(U("stra\xc3\x9f"
                                                    "e"),
                                                  U("STRASSE")));
    // By code point, U+20AC orders after U+00FF although both start high.
    EXPECT_GT(Utf8StringExactCompare(U("\xe2\x82\xac"), U("\xc3\xbf")), 0);
    EXPECT_LT(Utf8StringExactCompare(U("a"), U("b")), 0);
    // A prefix leaves the difference of the bytes left over.
    EXPECT_EQ(-2, Utf8StringExactCompare(U("ab"), U("ab\xc3\xa9")));
}

TEST(StringCompare, Utf8FormsThrowOnMalformedInput) {
    EXPECT_THROW(Utf8StringExactCompare(U("a\xc0\x80"), U("a\xc0\x80")),
                 zv::crux::exception::InvalidSequence);
    const unsigned char cut[] = {'a', 0xE2};
    EXPECT_THROW(Utf8StringCaseInsensitiveCompare(cut, cut + 2, U("ab"), U("ab") + 2),
                 zv::crux::exception::InvalidSequence);
}
