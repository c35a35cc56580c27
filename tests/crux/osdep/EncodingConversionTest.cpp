// Narrow/wide conversion over iconv: "?" replacement, the encoding names,
// the buffer rules of the allocating and caller-buffer forms, and the
// character classifier.

#include "crux/osdep/AnsiToWide.h"
#include "crux/osdep/CarbonWideToAnsi.h"
#include "crux/osdep/CharacterAttributes.h"
#include "crux/osdep/WideToAnsi.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/InvalidArgument2.h"
#include "crux/exception/InvalidLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zv::crux::osdep;
using zv::crux::exception::InvalidArgument;
using zv::crux::exception::InvalidLocale;

namespace {

std::wstring ToWide(const std::string& s, const char* encoding) {
    wchar_t* begin = nullptr;
    wchar_t* end = nullptr;
    AnsiToWide(s.data(), s.data() + s.size(), encoding, begin, end);
    // AnsiToWide hands over an array made with new[], and the owner frees it once the result has
    // been copied. The terminating zero sits at *end, outside the range from begin to end.
    std::unique_ptr<wchar_t[]> owner(begin);
    EXPECT_EQ(0, *end);
    return std::wstring(begin, end);
}

std::string ToNarrow(const std::wstring& w, const char* encoding) {
    char* begin = nullptr;
    char* end = nullptr;
    WideToAnsi(w.data(), w.data() + w.size(), encoding, begin, end);
    std::unique_ptr<char[]> owner(begin);
    EXPECT_EQ(0, *end);
    return std::string(begin, end);
}

const char kBogusEncoding[] = "NO-SUCH-ENCODING-42";

} // namespace

TEST(EncodingConversion, UnconvertibleInputBecomesOneQuestionMarkPerUnit) {
    EXPECT_EQ(L"caf?", ToWide("caf\xe9", "US-ASCII"));
    // With an empty encoding name, bytes above 0x7F have no wide form, so each of the two becomes
    // its own "?".
    EXPECT_EQ(L"?x?", ToWide("\xe9x\xff", ""));
    EXPECT_EQ("caf?", ToNarrow(L"caf\u00e9", "US-ASCII"));
    EXPECT_EQ("?", ToNarrow(L"\u20ac", ""));
    // An incomplete sequence at the end gives one "?" per remaining byte.
    EXPECT_EQ(L"a??", ToWide("a\xe2\x82", "UTF-8"));
    // Wide values no encoding can hold.
    const std::wstring beyond = {L'a', static_cast<wchar_t>(0x110000), L'b'};
    // Unicode ends at 0x10FFFF, so 0x110000 is one past it. The characters around it still
    // convert, so a bad value doesn't stop the conversion.
    EXPECT_EQ("a?b", ToNarrow(beyond, "UTF-8"));
}

TEST(EncodingConversion, CarbonStandsForUtf8) {
    EXPECT_EQ(L"caf\u00e9\u20ac", ToWide("caf\xc3\xa9\xe2\x82\xac", "carbon"));
    EXPECT_EQ("caf\xc3\xa9\xe2\x82\xac", ToNarrow(L"caf\u00e9\u20ac", "carbon"));
    // The literal is split because a hex escape takes all the hex digits that follow, and "\xffa"
    // would be read as a single escape.
    EXPECT_EQ(L"?a", ToWide("\xff"
                            "a",
                            "carbon"));
    // The name is compared exactly.
    EXPECT_THROW(ToWide("x", "Carbon"), InvalidLocale);

    const wchar_t w[] = L"ab";
    // The required length is a worst case, not the exact size: four bytes for each wide character,
    // so 2 * 4 = 8 although "ab" needs only two. In the other direction it is one wide character
    // per byte.
    EXPECT_EQ(8u, GetCarbonWideToAnsiRequiredBufferLength(w, w + 2));
    EXPECT_EQ(8u, GetWideToAnsiRequiredBufferLength(w, w + 2, "carbon"));
    EXPECT_EQ(8u, GetWideToAnsiRequiredBufferLength(w, w + 2, ""));
    const char n[] = "abc";
    EXPECT_EQ(3u, GetAnsiToWideRequiredBufferLength(n, n + 3, "carbon"));
}

TEST(EncodingConversion, UnknownEncodingThrowsOnlyForNonEmptyInput) {
    EXPECT_THROW(ToWide("abc", kBogusEncoding), InvalidLocale);
    EXPECT_THROW(ToNarrow(L"abc", kBogusEncoding), InvalidLocale);
    // With nothing to convert, the unknown name goes unreported, so an empty conversion can't be
    // used to test whether an encoding exists.
    EXPECT_EQ(L"", ToWide("", kBogusEncoding));
    EXPECT_EQ("", ToNarrow(L"", kBogusEncoding));

    wchar_t out[4];
    // outEnd works both ways: it brings in the end of the buffer and comes back as the end of the
    // text written. For empty input it comes back equal to out.
    wchar_t* outEnd = out + 4;
    const char text[] = "abc";
    EXPECT_THROW(AnsiToWideNoAlloc(text, text + 3, kBogusEncoding, out, outEnd), InvalidLocale);
    EXPECT_EQ(0u, AnsiToWideNoAlloc(text, text, kBogusEncoding, out, outEnd));
    EXPECT_EQ(out, outEnd);
}

TEST(EncodingConversion, CallerBuffersReceiveTheWholeCharactersThatFit) {
    const char text[] = "hello";
    wchar_t wide[3];
    wchar_t* wideEnd = wide + 3;
    // Three of the five characters fit, and the last slot holds an "l". The caller-buffer form
    // adds no terminating zero here, so the text has to be used through its count or end pointer.
    EXPECT_EQ(3u, AnsiToWideNoAlloc(text, text + 5, "", wide, wideEnd));
    EXPECT_EQ(wide + 3, wideEnd);
    EXPECT_EQ(L'l', wide[2]);

    // The last character needs two bytes but only one is left: it is left
    // out rather than replaced by "?".
    const wchar_t accented[] = L"ab\u00e9";
    char narrow[3];
    char* narrowEnd = narrow + 3;
    // "a" and "b" take one byte each, which leaves one byte for an accent that needs two, hence a
    // count of 2.
    EXPECT_EQ(2u, WideToAnsiNoAlloc(accented, accented + 3, "carbon", narrow, narrowEnd));
    EXPECT_EQ(narrow + 2, narrowEnd);
    EXPECT_EQ('b', narrow[1]);
}

TEST(EncodingConversion, ZeroTerminatedAndCountedForms) {
    // A zero or negative count yields an allocated empty string rather than null, so the result
    // can be used and freed like any other.
    std::unique_ptr<wchar_t[]> none(AnsiToWide("abc", 0, ""));
    EXPECT_STREQ(L"", none.get());
    std::unique_ptr<wchar_t[]> negative(AnsiToWide("abc", -5, ""));
    EXPECT_STREQ(L"", negative.get());
    std::unique_ptr<wchar_t[]> cut(AnsiToWide("abcdef", 4, ""));
    EXPECT_STREQ(L"abcd", cut.get());
    // The count is an upper limit: a zero character inside it ends the text, here after 2 of 5.
    std::unique_ptr<wchar_t[]> toZero(AnsiToWide("ab\0cd", 5, ""));
    EXPECT_STREQ(L"ab", toZero.get());

    std::unique_ptr<char[]> narrow(WideToAnsi(L"x\u00e9y", "US-ASCII"));
    EXPECT_STREQ("x?y", narrow.get());
    // A null source is treated as empty text and also yields an allocated string.
    std::unique_ptr<char[]> null(WideToAnsi(static_cast<const wchar_t*>(nullptr), ""));
    EXPECT_STREQ("", null.get());
}

TEST(EncodingConversion, ThrowSwitchesChangeNothing) {
    // Asking for exceptions returns false, and the conversion below still puts "?" for the byte it
    // can't convert.
    EXPECT_FALSE(MakeAnsiToWideThrow(true));
    EXPECT_FALSE(MakeWideToAnsiThrow(true));
    EXPECT_EQ(L"caf?", ToWide("caf\xe9", "US-ASCII"));
}

TEST(CharacterAttributes, DefaultLocaleKnowsOnlyAscii) {
    const CharacterAttributes<char> narrow;
    EXPECT_TRUE(narrow.isDigit('7'));
    EXPECT_FALSE(narrow.isAlpha('\xe9'));
    EXPECT_EQ('A', narrow.toUpper('a'));
    EXPECT_EQ('z', narrow.toLower('Z'));
    EXPECT_TRUE(narrow.isXDigit('f'));
    EXPECT_FALSE(narrow.isXDigit('g'));

    const CharacterAttributes<wchar_t> wide;
    EXPECT_EQ(L'A', wide.toUpper(L'a'));
    // The default locale knows no upper case for this letter, so it comes back unchanged.
    EXPECT_EQ(L'\u00e9', wide.toUpper(L'\u00e9'));
    EXPECT_TRUE(wide.isSpace(L' '));
    EXPECT_TRUE(wide.isPunct(L'!'));
}

TEST(CharacterAttributes, UnknownLocaleNameThrowsInvalidArgument2) {
    try {
        CharacterAttributes<wchar_t> attributes("xx_NOWHERE.none");
        FAIL() << "no exception";
    } catch (const InvalidArgument& e) {
        // The handler takes the base class, so the cast is what shows that the more specific class
        // was thrown.
        EXPECT_NE(nullptr, dynamic_cast<const zv::crux::exception::InvalidArgument2*>(&e));
        // A find() result of 0 means that the message starts with this text; what follows it is
        // left open.
        EXPECT_EQ(0, std::string(e.what()).find("Invalid argument(s): "));
        EXPECT_EQ(static_cast<int>(0x8ABC700Fu), e.getErrorCode());
    }
    const CharacterAttributes<char> named("C");
    EXPECT_TRUE(named.isUpper('Q'));
}
