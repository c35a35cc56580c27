/*
 * Checks the growing buffer that JSON text is written into: text fields, raw appends, numbers, and
 * removal from either end. Results are read as data plus length, so no test relies on a closing
 * zero byte.
 */
#include "SLJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Field(const char* name, const std::string& text)
{
    SLJsonBuffer buffer;
    buffer.AppendTextField(name, text.c_str(), false);
    return std::string(buffer.Data(), buffer.Length());
}

TEST(SLJsonBuffer, TextFieldsAreJsonStringsOrBase64ByValidity)
{
    // Text that is not valid UTF-8 is encoded whole, its valid part included, and the field's name
    // gains "_base64" so that a reader can tell the forms apart. The single byte 80 gives the
    // six-bit groups 32 and 0, hence "gA==".
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } kCases[] = {
        {"plain", "printers/lab1", "\"key\":\"printers/lab1\""},
        {"quote, backslash, controls", "a\"b\\c\n\x01", "\"key\":\"a\\\"b\\\\c\\u000a\\u0001\""},
        {"two-byte and four-byte forms", "\xC3\xA9\xF0\x9F\x98\x80",
         "\"key\":\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"a lone continuation byte", "\x80", "\"key_base64\":\"gA==\""},
        {"an overlong slash", "\xC0\xAF", "\"key_base64\":\"wK8=\""},
        {"a surrogate", "\xED\xA0\x80", "\"key_base64\":\"7aCA\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"key_base64\":\"9JCAgA==\""},
        {"cut short", "ab\xE2\x82", "\"key_base64\":\"YWLigg==\""},
        {"Latin-1", "w\xFF", "\"key_base64\":\"d/8=\""},
        {"empty", "", "\"key\":\"\""},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(Field("key", row.text), row.expected) << row.name;
}

// An empty content is stored as a null pointer; appending it must not hand
// memcpy a null source (the sanitizer build reports that).
TEST(SLJsonBuffer, AnEmptyAppendOfANullPointerAddsNothing)
{
    SLJsonBuffer buffer;
    buffer.Append(nullptr, 0);
    buffer.Append("a", 1);
    buffer.Append(nullptr, 0);
    EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), "a");
}

TEST(SLJsonBuffer, ConsumeAndTruncateKeepTheRest)
{
    SLJsonBuffer buffer;
    buffer.Append("abcdef");
    buffer.Consume(2);
    EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), "cdef");
    // The length is counted from what is left after Consume: one byte of "cdef" is "c".
    buffer.Truncate(1);
    EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), "c");
    // The largest 64-bit unsigned value, 20 digits, which a signed conversion would get wrong.
    buffer.AppendNumber(18446744073709551615ULL);
    EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), "c18446744073709551615");
}

} // namespace
