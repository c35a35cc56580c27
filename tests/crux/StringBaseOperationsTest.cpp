#include "crux/StringBase.h"

#include "StringBaseTestHelpers.h"
#include "crux/exception/OutOfRange2.h"

#include <gtest/gtest.h>

#include <string>

using namespace zv::crux;
using stringtest::ExpectThrown;
using zv::crux::exception::OutOfRange;
using zv::crux::exception::OutOfRange2;

namespace {

const unsigned int npos = AnsiString::npos;

AnsiString WithCapacity(const char* text, unsigned int capacity) {
    AnsiString s(text);
    s.reserve(capacity);
    return s;
}

Utf8String Utf8(const char* bytes) {
    return Utf8String(reinterpret_cast<const unsigned char*>(bytes));
}

} // namespace

TEST(StringBaseOperationsTest, EqualityIgnoresCaseOnlyExactCompareDoesNot) {
    const WideString upper(L"ABC");
    const WideString lower(L"abc");
    EXPECT_TRUE(upper == lower);
    EXPECT_FALSE(upper != lower);
    EXPECT_NE(0, upper.exactCompare(lower));
    EXPECT_NE(0, upper.exactCompare(L"abc"));
    EXPECT_TRUE(upper == L"abc");

    EXPECT_TRUE(AnsiString("abc") < AnsiString("ABD"));
    EXPECT_TRUE(AnsiString("abd") > "ABC");
    EXPECT_TRUE(AnsiString("ab") < "abc");
    EXPECT_TRUE(AsciiString("Path") == "PATH");
    EXPECT_TRUE(Utf8("Stra\xC3\x9F"
                     "e") == Utf8("STRA\xC3\x9F"
                                  "E"));
    EXPECT_NE(0, Utf8("\xC3\xA9").compare(Utf8("\xC3\x89"))); // only ASCII folds
}

TEST(StringBaseOperationsTest, CompareOfASubstring) {
    const AnsiString s("Hello World");
    EXPECT_EQ(0, s.compare(6, 5, "WORLD", npos));
    EXPECT_EQ(0, s.compare(6, npos, "worldwide", 5));
    EXPECT_GT(0, s.compare(0, 2, "hex", npos));
    ExpectThrown<OutOfRange2>([&] { s.compare(12, 1, "x", npos); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 699);
}

TEST(StringBaseOperationsTest, MalformedUtf8ComparesBytewiseWithoutThrowing) {
    const Utf8String bad = Utf8("\xFF"
                                "abc");
    EXPECT_NO_THROW(bad.compare(Utf8("x")));
    EXPECT_TRUE(bad == Utf8("\xFF"
                            "ABC"));
    EXPECT_NE(0, bad.exactCompare(Utf8("\xFF"
                                       "ABC")));
    EXPECT_TRUE(bad == reinterpret_cast<const unsigned char*>("\xFF"
                                                              "aBc"));
    // Unsigned bytes: 0xFF orders after every ASCII byte; a prefix first.
    EXPECT_TRUE(bad > Utf8("zzz"));
    EXPECT_TRUE(Utf8("\xFF") < bad);
    EXPECT_GT(0, Utf8("\xC3").exactCompare(reinterpret_cast<const unsigned char*>("\xC3\xA9")));
}

TEST(StringBaseOperationsTest, FindAndRfind) {
    const AnsiString s("hello lo");
    const AnsiString empty;
    const struct {
        const char* name;
        unsigned int result;
        unsigned int expected;
    } rows[] = {
        {"find char", s.find('l'), 2},
        {"find char from pos", s.find('l', 4), 6},
        {"find char at length", s.find('h', 8), npos},
        {"find text", s.find(AnsiString("lo")), 3},
        {"find text from pos", s.find(AnsiString("lo"), 4), 6},
        {"find text missing", s.find(AnsiString("low")), npos},
        {"find text too long", AnsiString("ab").find(AnsiString("abc")), npos},
        {"find empty before end", s.find(empty, 3), 3},
        {"find empty at end", s.find(empty, 8), npos},
        {"rfind char everywhere", s.rfind('h', npos), 0},
        {"rfind char last", s.rfind('l'), 6},
        {"rfind char at 0 only", s.rfind('e', 0), npos},
        {"rfind char at 0 match", s.rfind('h', 0), 0},
        {"rfind in empty", empty.rfind('h'), npos},
        {"rfind text", s.rfind(AnsiString("lo")), 6},
        {"rfind text bounded", s.rfind(AnsiString("lo"), 5), 3},
        {"rfind text longer", AnsiString("ab").rfind(AnsiString("abc")), npos},
        {"rfind empty", s.rfind(empty, 4), 4},
        {"rfind empty past end", s.rfind(empty, 100), 8},
        {"rfind text whole", s.rfind(AnsiString("hello lo"), npos), 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, row.result) << row.name;
}

TEST(StringBaseOperationsTest, SetSearches) {
    const AnsiString s("a,b;c");
    const AnsiString separators(",;");
    const AnsiString empty;
    const struct {
        const char* name;
        unsigned int result;
        unsigned int expected;
    } rows[] = {
        {"first of", s.find_first_of(separators), 1},
        {"first of from pos", s.find_first_of(separators, 2), 3},
        {"first of empty set", s.find_first_of(empty), npos},
        {"first of at length", s.find_first_of(separators, 5), npos},
        {"first not of", AnsiString(",,x").find_first_not_of(separators), 2},
        {"first not of empty set", s.find_first_not_of(empty, 2), 2},
        {"first not of at length", s.find_first_not_of(empty, 5), npos},
        {"last of", s.find_last_of(separators), 3},
        {"last of bounded", s.find_last_of(separators, 2), 1},
        {"last of char", s.find_last_of('a'), 0},
        {"last of in empty", empty.find_last_of(separators), npos},
        {"last not of", AnsiString("x;;").find_last_not_of(separators), 0},
        {"last not of char", AnsiString("abbb").find_last_not_of('b'), 0},
        {"last not of none", AnsiString(";;").find_last_not_of(separators), npos},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, row.result) << row.name;
}

TEST(StringBaseOperationsTest, Substr) {
    const AnsiString s("hello");
    EXPECT_STREQ("llo", s.substr(2, npos).c_str());
    EXPECT_STREQ("ll", s.substr(2, 2).c_str());
    EXPECT_STREQ("llo", s.substr(2, 100).c_str());
    EXPECT_EQ(3u, s.substr(2, 100).capacity());
    EXPECT_TRUE(s.substr(5, npos).empty());
    ExpectThrown<OutOfRange2>([&] { s.substr(6, 0); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 699);
    ExpectThrown<OutOfRange>([&] { s.substr(2, 0xFFFFFFFEu); }, "Out of range",
                             "./zv/crux/SafeInteger", 125);
}

TEST(StringBaseOperationsTest, CopyWritesNoTerminator) {
    const AnsiString s("hello");
    char out[8] = "#######";
    EXPECT_EQ(3u, s.copy(out, 3, 1));
    EXPECT_STREQ("ell####", out);
    EXPECT_EQ(2u, s.copy(out, 100, 3));
    EXPECT_EQ(0u, s.copy(out, 1, 5));
    ExpectThrown<OutOfRange2>([&] { s.copy(out, 1, 6); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 1183);
}

TEST(StringBaseOperationsTest, EraseCapacities) {
    const std::string thirty(30, 'x');
    const struct {
        const char* name;
        unsigned int capacity;
        unsigned int pos;
        unsigned int n;
        AnsiString::BufferStrategy strategy;
        unsigned int expectedLength;
        unsigned int expectedCapacity;
    } rows[] = {
        {"erase all trims", 40, 0, npos, AnsiString::trimBuffer, 0, 0},
        {"erase all keeps", 40, 0, npos, AnsiString::keepBuffer, 0, 40},
        {"10 of 30 keeps", 30, 5, 10, AnsiString::trimBuffer, 20, 30},
        {"20 of 30 trims", 30, 5, 20, AnsiString::trimBuffer, 10, 10},
        {"count cut at end", 30, 25, 100, AnsiString::trimBuffer, 25, 30},
        {"unknown strategy keeps", 30, 0, 25, static_cast<AnsiString::BufferStrategy>(7), 5, 30},
    };
    for (const auto& row : rows) {
        AnsiString s = WithCapacity(thirty.c_str(), row.capacity);
        s.erase(row.pos, row.n, row.strategy);
        EXPECT_EQ(row.expectedLength, s.length()) << row.name;
        EXPECT_EQ(row.expectedCapacity, s.capacity()) << row.name;
        EXPECT_EQ('\0', s.c_str()[s.length()]) << row.name;
    }

    AnsiString s("abcdef");
    s.erase(1, 2);
    EXPECT_STREQ("adef", s.c_str());
    ExpectThrown<OutOfRange2>([&] { s.erase(5, 1); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 1355);
    EXPECT_STREQ("adef", s.c_str());
}

TEST(StringBaseOperationsTest, EraseByPointers) {
    AnsiString s = WithCapacity("abcdef", 40);
    char* next = s.erase(s.begin() + 1, s.begin() + 3);
    EXPECT_STREQ("adef", s.c_str());
    EXPECT_EQ(s.begin() + 1, next); // computed after the buffer moved
    EXPECT_EQ('d', *next);

    ExpectThrown<OutOfRange>([&] { s.erase(s.begin() + 2, s.begin() + 1); }, "Out of range",
                             "./zv/crux/NumericCast", 67);
    EXPECT_STREQ("adef", s.c_str());
}

TEST(StringBaseOperationsTest, Replace) {
    const struct {
        const char* name;
        const char* text;
        unsigned int pos;
        unsigned int n;
        const char* with;
        const char* expected;
    } rows[] = {
        {"insert at front", "world", 0, 0, "hello ", "hello world"},
        {"replace tail", "hello world", 6, npos, "there", "hello there"},
        {"same size", "abcdef", 2, 2, "XY", "abXYef"},
        {"shrink", "abcdef", 1, 4, "-", "a-f"},
        {"append at end", "abc", 3, 5, "def", "abcdef"},
        {"delete", "abcdef", 0, 3, "", "def"},
    };
    for (const auto& row : rows) {
        AnsiString s(row.text);
        s.replace(row.pos, row.n, AnsiString(row.with));
        EXPECT_STREQ(row.expected, s.c_str()) << row.name;
    }

    AnsiString part("abc");
    part.replace(1, 1, AnsiString("wxyz"), 1, 2);
    EXPECT_STREQ("axyc", part.c_str());
    EXPECT_EQ(4u, part.capacity()); // grew exactly, no doubling

    AnsiString self("abc");
    self.replace(1, 0, self);
    EXPECT_STREQ("aabcbc", self.c_str());

    AnsiString s("abc");
    ExpectThrown<OutOfRange2>([&] { s.replace(4, 0, AnsiString("x")); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 1391);
    ExpectThrown<OutOfRange2>([&] { s.replace(0, 0, AnsiString("x"), 2, 1); },
                              stringtest::kOffsetMessage, stringtest::kStringUnit, 1391);
    EXPECT_STREQ("abc", s.c_str());
}

TEST(StringBaseOperationsTest, ResizeReserveAndClear) {
    AnsiString s("abcde");
    s.resize(3, 'x');
    EXPECT_STREQ("abc", s.c_str());
    EXPECT_EQ(5u, s.capacity());

    AnsiString t("abcde");
    t.resize(8, 'x');
    EXPECT_STREQ("abcdexxx", t.c_str());
    EXPECT_EQ(16u, t.capacity());
    t.resize(8, 'y');
    EXPECT_STREQ("abcdexxx", t.c_str());

    AnsiString r = WithCapacity("ab", 4);
    r.reserve(1);
    EXPECT_EQ(4u, r.capacity());
    r.reserve(100);
    EXPECT_EQ(100u, r.capacity());
    EXPECT_STREQ("ab", r.c_str());

    r.clear(AnsiString::keepBuffer);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(100u, r.capacity());
    r = "abc";
    r.clear();
    EXPECT_EQ(0u, r.capacity());
    EXPECT_EQ('\0', r.c_str()[0]);
}

TEST(StringBaseOperationsTest, HasEmbeddedNull) {
    EXPECT_FALSE(AnsiString("abc").hasEmbeddedNull());
    EXPECT_FALSE(WideString().hasEmbeddedNull());
    EXPECT_TRUE(AnsiString("a\0b", 3).hasEmbeddedNull());
    EXPECT_TRUE(WideString(L"a\0b", 3).hasEmbeddedNull());
}
