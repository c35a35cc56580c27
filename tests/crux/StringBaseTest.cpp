#include "crux/StringBase.h"

#include "StringBaseTestHelpers.h"
#include "crux/exception/InvalidSequence.h"
#include "crux/exception/OutOfRange2.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace zv::crux;
using stringtest::ExpectThrown;
using zv::crux::exception::OutOfRange;
using zv::crux::exception::OutOfRange2;

namespace {

// A string of the given text whose capacity is exactly `capacity`.
AnsiString WithCapacity(const char* text, unsigned int capacity) {
    AnsiString s(text);
    s.reserve(capacity);
    return s;
}

// Decodes UTF-8 as its partner text: the one family member whose conversion
// can fail on malformed input.
typedef StringBase<wchar_t, unsigned char, wchar_t> Utf8DecodingString;

const unsigned char kMalformedUtf8[] = {0x61, 0xC3, 0};

} // namespace

TEST(StringBaseTest, EmptyStringOwnsATerminator) {
    const WideString w;
    EXPECT_EQ(0u, w.length());
    EXPECT_EQ(0u, w.capacity());
    ASSERT_NE(nullptr, w.c_str());
    EXPECT_EQ(L'\0', w.c_str()[0]);

    const AnsiString fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    ASSERT_NE(nullptr, fromNull.c_str());
}

TEST(StringBaseTest, ConstructorsUseTheExactRule) {
    const AnsiString counted("a\0b", 3);
    EXPECT_EQ(3u, counted.length());
    EXPECT_EQ(3u, counted.capacity());
    EXPECT_EQ(std::string("a\0b", 3), std::string(counted.c_str(), 3));

    const AnsiString roomy = WithCapacity("abc", 20);
    const AnsiString copy(roomy);
    EXPECT_EQ(3u, copy.capacity());

    const AnsiString filled(4, 'z');
    EXPECT_STREQ("zzzz", filled.c_str());
    EXPECT_EQ(4u, filled.capacity());

    const char range[] = "hello";
    const AnsiString fromRange(range + 1, range + 4);
    EXPECT_STREQ("ell", fromRange.c_str());

    const AnsiString joined(AnsiString("ab"), AnsiString("cde"));
    EXPECT_STREQ("abcde", joined.c_str());
    EXPECT_EQ(5u, joined.capacity());
}

TEST(StringBaseTest, SubstringConstructorAndAppendOffsets) {
    const AnsiString s("hello");
    EXPECT_STREQ("llo", AnsiString(s, 2, 100).c_str());
    EXPECT_STREQ("el", AnsiString(s, 1, 2).c_str());
    EXPECT_TRUE(AnsiString(s, 5, 3).empty());
    ExpectThrown<OutOfRange2>([&] { AnsiString(s, 6, 0); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 699);

    AnsiString target("x");
    target.append(s, s.length(), 10);
    EXPECT_STREQ("x", target.c_str());
    ExpectThrown<OutOfRange2>([&] { target.append(s, 6, 1); }, stringtest::kOffsetMessage,
                              stringtest::kStringUnit, 699);
    ExpectThrown<OutOfRange2>([&] { target.append(WideString(L"ab"), 3, 1); },
                              stringtest::kOffsetMessage, stringtest::kStringUnit, 699);
    EXPECT_STREQ("x", target.c_str());
}

TEST(StringBaseTest, OversizedCountsAreRefusedBeforeAnyAccess) {
    const wchar_t one = L'a';
    ExpectThrown<OutOfRange>([&] { WideString(&one, 0x3FFFFFFFu); }, "Out of range",
                             "./zv/crux/SafeInteger", 163);
    ExpectThrown<OutOfRange>([&] { WideString(&one, 0xFFFFFFFFu); }, "Out of range",
                             "./zv/crux/SafeInteger", 125);
    ExpectThrown<OutOfRange>([&] { AnsiString(0xFFFFFFFFu, 'a'); }, "Out of range",
                             "./zv/crux/SafeInteger", 125);
}

TEST(StringBaseTest, AssignmentFollowsTheFitRule) {
    const struct {
        unsigned int capacity;
        const char* text;
        unsigned int expectedCapacity;
    } rows[] = {
        {10, "abc", 3}, // 10 > 2 * 3: reallocated
        {6, "abc", 6},  // 3 <= 6 <= 6: kept
        {2, "abc", 3},  // too small: exactly the length
        {40, "", 0},    // empty text shrinks any buffer
        {0, "", 0},
    };
    for (const auto& row : rows) {
        AnsiString s = WithCapacity("", row.capacity);
        s = row.text;
        EXPECT_STREQ(row.text, s.c_str());
        EXPECT_EQ(row.expectedCapacity, s.capacity()) << row.capacity << " " << row.text;
    }
}

TEST(StringBaseTest, SelfAssignmentAndOwnSourcesAreSafe) {
    AnsiString s = WithCapacity("abcdef", 30);
    const AnsiString& alias = s;
    s = alias;
    EXPECT_STREQ("abcdef", s.c_str());
    EXPECT_EQ(30u, s.capacity());

    s.assign(s.c_str(), 2);
    EXPECT_STREQ("abcdef", s.c_str());

    // The tail of the own buffer: the fit rule shrinks the buffer, the text
    // must still be the old tail.
    s = s.c_str() + 2;
    EXPECT_STREQ("cdef", s.c_str());
    EXPECT_EQ(4u, s.capacity());
}

TEST(StringBaseTest, AppendFollowsTheGrowthRule) {
    AnsiString s("abcde");
    ASSERT_EQ(5u, s.capacity());
    s += 'f';
    EXPECT_STREQ("abcdef", s.c_str());
    EXPECT_EQ(12u, s.capacity());

    s.append("ghi"); // fits in the spare capacity
    EXPECT_EQ(12u, s.capacity());
    s.append(4, '!');
    EXPECT_STREQ("abcdefghi!!!!", s.c_str());
    EXPECT_EQ(26u, s.capacity());

    const std::size_t before = s.length();
    s.append(static_cast<const char*>(nullptr), 99);
    s.append(static_cast<const char*>(nullptr));
    s.append(static_cast<const wchar_t*>(nullptr), 99);
    EXPECT_EQ(before, s.length());
}

TEST(StringBaseTest, AppendingItselfDoublesTheText) {
    AnsiString s("abc");
    s.append(s);
    EXPECT_STREQ("abcabc", s.c_str());
    EXPECT_EQ(12u, s.capacity());

    AnsiString t("xyz");
    t.append(t.c_str() + 1, 2);
    EXPECT_STREQ("xyzyz", t.c_str());
    t += t;
    EXPECT_STREQ("xyzyzxyzyz", t.c_str());
}

TEST(StringBaseTest, ConcatenationCapacities) {
    const AnsiString a("ab");
    const AnsiString exact = a + AnsiString("cd");
    EXPECT_STREQ("abcd", exact.c_str());
    EXPECT_EQ(4u, exact.capacity());

    const AnsiString grown = a + "c";
    EXPECT_STREQ("abc", grown.c_str());
    EXPECT_EQ(6u, grown.capacity());
    EXPECT_STREQ("ab!", (a + '!').c_str());
    EXPECT_STREQ("abw", (a + L"w").c_str());
    EXPECT_STREQ("abW", (a + WideString(L"W")).c_str());
}

TEST(StringBaseTest, ConversionsTakeTheCapacityTheConverterAsksFor) {
    const Utf8String e(L"\u00e9");
    EXPECT_EQ(2u, e.length());
    EXPECT_EQ(2u, e.capacity());
    EXPECT_EQ(0xC3, e[0]);
    EXPECT_EQ(0xA9, e[1]);

    // Narrow to wide: one wide unit per byte is asked for.
    const WideString w(AnsiString("abc"));
    EXPECT_STREQ(L"abc", w.c_str());
    EXPECT_EQ(3u, w.capacity());

    // Wide to narrow: four bytes per character are asked for.
    const AnsiString a(WideString(L"abc"));
    EXPECT_STREQ("abc", a.c_str());
    EXPECT_EQ(12u, a.capacity());

    const char narrow[] = "xyz";
    EXPECT_STREQ(L"yz", WideString(narrow + 1, narrow + 3).c_str());
    WideString assigned(L"previous");
    assigned.assign("ab", 1);
    EXPECT_STREQ(L"a", assigned.c_str());
    EXPECT_EQ(1u, assigned.capacity());

    WideString appended;
    appended.append("abc");
    EXPECT_STREQ(L"abc", appended.c_str());
    EXPECT_EQ(6u, appended.capacity()); // growth rule for 3 required units
}

TEST(StringBaseTest, MultibyteDefaultEncodingSizesByBytes) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    const AnsiString bytes("caf\xC3\xA9!"); // six bytes, five characters
    const WideString w(bytes);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(5u, w.length());
    EXPECT_EQ(6u, w.capacity());
    EXPECT_STREQ(L"caf\u00e9!", w.c_str());
}

TEST(StringBaseTest, ExplicitTagConversions) {
    const AsciiString ascii(kConvertTag, WideString(L"plain"));
    EXPECT_STREQ("plain", ascii.c_str());

    const WideString fromAscii(kConvertTag, ascii);
    EXPECT_STREQ(L"plain", fromAscii.c_str());

    const Utf8String utf8(kConvertTag, WideString(L"\u00e9\u20ac"));
    EXPECT_EQ(5u, utf8.length());
    EXPECT_EQ(5u, utf8.capacity());

    const WideString decoded(kConvertTag, utf8);
    EXPECT_STREQ(L"\u00e9\u20ac", decoded.c_str());
    EXPECT_EQ(2u, decoded.capacity());

    // ASCII bytes go into UTF-8 unchecked, even when they are not ASCII.
    const AsciiString raw("a\xFF");
    const Utf8String copied(kConvertTag, raw);
    ASSERT_EQ(2u, copied.length());
    EXPECT_EQ(0xFF, copied[1]);

    EXPECT_TRUE(WideString(kConvertTag, Utf8String()).empty());
}

TEST(StringBaseTest, FailedConversionLeavesTheStringAsItWas) {
    Utf8DecodingString s(reinterpret_cast<const unsigned char*>("ok"));
    const wchar_t* buffer = s.c_str();
    EXPECT_THROW(s = kMalformedUtf8, zv::crux::exception::InvalidSequence);
    EXPECT_STREQ(L"ok", s.c_str());
    EXPECT_EQ(buffer, s.c_str());

    EXPECT_THROW(s.append(kMalformedUtf8), zv::crux::exception::InvalidSequence);
    EXPECT_STREQ(L"ok", s.c_str());
    EXPECT_EQ(2u, s.length());

    EXPECT_THROW(Utf8DecodingString{kMalformedUtf8}, zv::crux::exception::InvalidSequence);
}

TEST(StringBaseTest, SwapExchangesBuffers) {
    AnsiString a("one");
    AnsiString b = WithCapacity("two!", 9);
    a.swap(b);
    EXPECT_STREQ("two!", a.c_str());
    EXPECT_EQ(9u, a.capacity());
    EXPECT_STREQ("one", b.c_str());
}
