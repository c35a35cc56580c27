/*
 * Checks how a request target becomes a command code and up to two strings: prefix matching,
 * splitting at a separator, percent decoding, and CommandFromRequest, whose cases need all three
 * kinds of work. Most tests walk a table of inputs and expected results, and name the input when a
 * row fails. The splitting, decoding and command functions take writable text, so each case gives
 * them a char array and never the literal itself. Null and empty results mean different things
 * here and are compared as such.
 */
#include "SLConnection.h"
#include "SLStringMatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A null string shown distinctly from an empty one.
std::string Shown(const char* text)
{
    // The quotes keep three results apart in a failure message: a null pointer prints null, an
    // empty string prints "", and the text null would print "null".
    return text ? "\"" + std::string(text) + "\"" : "null";
}

TEST(StringMatchesTest, PrefixIgnoringLetterCase)
{
    // A null on either side counts as empty text. Only ASCII letters fold: "[" and "{", like the
    // bytes e4 and c4, differ by 0x20 just as "A" and "a" do, yet must not match.
    struct Case {
        const char* text;
        const char* prefix;
        long expected;
    } cases[] = {
        {"publish?a", "publish", 1},
        {"PUBLISH", "publish", 1},
        {"pub", "publish", 0},
        {"anything", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {nullptr, "", 1},
        {nullptr, "a", 0},
        {"a", nullptr, 1},
        {"[x", "{x", 0},
        {"\xe4x", "\xc4x", 0},
        {"get", "GET", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, StringMatches(c.text, c.prefix))
            << Shown(c.text) << " " << Shown(c.prefix);
}

TEST(ChopChopTest, SplitsAtTheFirstSeparator)
{
    char text[] = "a=b=c";
    char* first = nullptr;
    char* second = nullptr;
    EXPECT_EQ(1, SLConnection::ChopChop(text, &first, &second, '='));
    EXPECT_STREQ("a", first);
    EXPECT_STREQ("b=c", second);

    // Without a separator the result is 0, but the whole text still comes back as the first part.
    // The second pointer still holds "b=c" from the call before, so a null here shows that it was
    // cleared.
    char none[] = "abc";
    EXPECT_EQ(0, SLConnection::ChopChop(none, &first, &second, '='));
    EXPECT_STREQ("abc", first);
    EXPECT_EQ(nullptr, second);

    // A separator at the very end gives an empty second part, not a null one, so "abc=" can be
    // told from "abc".
    char trailing[] = "abc=";
    EXPECT_EQ(1, SLConnection::ChopChop(trailing, &first, &second, '='));
    EXPECT_STREQ("", second);
}

TEST(ChopChopTest, NullArgumentsClearWhatCanBeCleared)
{
    char text[] = "a=b";
    // Both pointers start out non-null; otherwise a call that left them untouched would pass as
    // one that cleared them.
    char* first = text;
    char* second = text;
    EXPECT_EQ(0, SLConnection::ChopChop(nullptr, &first, &second, '='));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(nullptr, second);
    // The previous call cleared this pointer, so it is set again before the next check.
    second = text;
    EXPECT_EQ(0, SLConnection::ChopChop(text, nullptr, &second, '='));
    EXPECT_EQ(nullptr, second);
    // With nowhere to put the first part the text must not be split, so "=" is still in place.
    EXPECT_STREQ("a=b", text);
}

TEST(DepercentifyTest, DecodesAsStrtoulInBase16)
{
    struct Case {
        const char* input;
        std::string expected;
    } cases[] = {
        {"a%20b", "a b"}, {"%2f%2F", "//"}, {"%41%4a%4A", "AJJ"},
        {"a+b", "a+b"},   {"%4G", "\x04"}, // conversion stops at the first non-digit
        {"%G4x", ""},                      // nothing converts: a zero byte ends the text
        {"%zzb", ""},     {"% 5", "\x05"}, // leading white space is skipped
        {"%+5", "\x05"},                   // one optional sign
        {"%-1", "\xff"},                   // a negative number keeps its low eight bits
        {"%0x", ""},                       // only the 0 converts
        {"100%", "100%"},                  // a cut-off escape keeps its "%" and ends the text
        {"ab%4", "ab%"},  {"%", "%"},       {"", ""},
    };
    for (const Case& c : cases) {
        char text[32];
        strcpy(text, c.input);
        SLConnection::Depercentify(text);
        // The std::string made from the array ends at the first zero byte, so "%G4x" compares
        // equal to an empty string whatever follows that byte. The next test looks past it.
        EXPECT_EQ(c.expected, std::string(text)) << c.input;
    }
    // Null input is accepted; the check is just that the call returns.
    SLConnection::Depercentify(nullptr);
}

TEST(DepercentifyTest, DecodingContinuesAfterAZeroByteWithinTheBuffer)
{
    char text[] = "a%00%41";
    SLConnection::Depercentify(text);
    // The comparison covers four bytes, because a string comparison would stop at the decoded zero
    // after "a" and miss that "%41" behind it became "A".
    EXPECT_EQ(0, memcmp(text, "a\0A\0", 4));
}

TEST(CommandFromRequestTest, RecognisesCommandsAndTheirStrings)
{
    // Commands match by prefix in any letter case, so "/publisher" publishes, and "/deletetreefoo"
    // must be taken as the tree command although it also starts with "delete". What matches no
    // command is a lookup: its path is decoded, while the query after the first "?" is passed on
    // as sent, as "x%20y" shows. For "/list?a%3Fb" the encoded "?" becomes part of the string and
    // does not split it.
    struct Case {
        const char* target;
        int code;
        const char* first; // null for a null string
        const char* second;
    } cases[] = {
        {"/printers/lab1", SLCommandLookup, "printers/lab1", nullptr},
        {"/printers/lab1?q1", SLCommandLookup, "printers/lab1", "q1"},
        {"/a%20b?x%20y", SLCommandLookup, "a b", "x%20y"},
        {"/a%zzb", SLCommandLookup, "a", nullptr},
        {"/", SLCommandLookup, "", nullptr},
        {"", SLCommandLookup, "", nullptr},
        {"/svc?a?b=c", SLCommandLookup, "svc", "a?b=c"},
        {"//publish?a%2Fb=x%3Dy", SLCommandPublish, "a/b", "x=y"},
        {"/publish?%2F%2Fa=1", SLCommandPublish, "//a", "1"},
        {"/PUBLISH?a=b", SLCommandPublish, "a", "b"},
        {"/publish/anything?a=b=c", SLCommandPublish, "a", "b=c"},
        {"/publisher?x", SLCommandPublish, "x", nullptr},
        {"/publish", SLCommandPublish, nullptr, nullptr},
        {"/publish?abc", SLCommandPublish, "abc", nullptr},
        {"/publish?k=", SLCommandPublish, "k", ""},
        {"/publish?=x", SLCommandPublish, "", "x"},
        {"/DumpInfo", SLCommandDumpInfo, nullptr, nullptr},
        {"/deletetreefoo?x", SLCommandDeleteTree, "x", nullptr},
        {"/deletex?x", SLCommandDelete, "x", nullptr},
        {"/Delete-me", SLCommandDelete, nullptr, nullptr},
        {"/listing/today", SLCommandList, nullptr, nullptr},
        {"/list?a%3Fb", SLCommandList, "a?b", nullptr},
    };
    for (const Case& c : cases) {
        char target[64];
        strcpy(target, c.target);
        // Both results start as non-null pointers, so an expected null proves that the call stored
        // one.
        char* first = target;
        char* second = target;
        EXPECT_EQ(c.code, SLConnection::CommandFromRequest(target, &first, &second)) << c.target;
        EXPECT_EQ(Shown(c.first), Shown(first)) << c.target;
        EXPECT_EQ(Shown(c.second), Shown(second)) << c.target;
    }
}

} // namespace
