// Typed stores and fetches, the escape scheme and the scratch buffer.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "IniTestHelpers.h"

namespace {

// The marker tells a missing item from one stored with an empty value. The text is returned as
// stored, with its escapes unresolved.
std::string Raw(IniHandle ini, const char* section, const char* item) {
  const char* v = nullptr;
  return IniGetPointerToRawString(ini, section, item, &v) == 1 ? v : "<missing>";
}

// Walks the section's list itself, because the quote is a field of the entry record. The item name
// must match exactly, case included, whatever matching the document uses. A missing section or
// item gives -1, which no stored quote in these tests equals.
int QuoteOf(IniHandle ini, const char* section, const char* item) {
  IniSection* s = IniFindSection(ini, section);
  for (int i = 1; s != nullptr && i <= zvini_ListNumItems(s->items); i++) {
    IniEntry* e = EntryOf(s, i);
    if (strcmp(e->name, item) == 0) return e->quote;
  }
  return -1;
}

TEST(IniTypedStores, TextsAndQuotes) {
  IniDoc doc;
  EXPECT_EQ(IniPutInt(doc, "S", "i", -5), 1);
  EXPECT_EQ(IniPutUInt(doc, "S", "u", 4294967295u), 1);
  EXPECT_EQ(IniPutDouble(doc, "S", "d", 3.5), 1);
  EXPECT_EQ(IniPutDouble(doc, "S", "inf", -HUGE_VAL), 1);
  // Any nonzero number is stored as "True".
  EXPECT_EQ(IniPutBoolean(doc, "S", "t", 7), 1);
  EXPECT_EQ(IniPutBoolean(doc, "S", "f", 0), 1);
  EXPECT_EQ(IniPutRawString(doc, "S", "raw", "a\\tb"), 1);
  EXPECT_EQ(IniPutRawString(doc, "S", "rawnull", nullptr), 1);
  // The last two arguments decide on escaping and quoting. With both 0 the tab stays a real tab
  // and no quote is recorded; with both 1 the null value becomes an empty quoted one. The quote 34
  // in the table is the code of the double quote character.
  EXPECT_EQ(IniPutStringWithOptions(doc, "S", "plain", "a\tb", 0, 0), 1);
  EXPECT_EQ(IniPutStringWithOptions(doc, "S", "nullval", nullptr, 1, 1), 1);
  EXPECT_EQ(IniPut(doc, "S", "trim", "   spaced value  ", '"'), 1);
  struct Row {
    const char* item;
    const char* text;
    int quote;
  } rows[] = {
      {"i", "-5", 0},
      {"u", "4294967295", 0},
      {"d", "3.50000000000000e+00", 0},
      {"inf", "-inf", 0},
      {"t", "True", 0},
      {"f", "False", 0},
      {"raw", "a\\tb", 34},
      {"rawnull", "", 34},
      {"plain", "a\tb", 0},
      {"nullval", "", 34},
      {"trim", "spaced value", 34},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Raw(doc, "S", r.item), r.text) << r.item;
    EXPECT_EQ(QuoteOf(doc, "S", r.item), r.quote) << r.item;
  }
}

TEST(IniTypedStores, PutRulesForNamesSectionsAndDuplicates) {
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, "[A]\nx=1\n"), 0);
  // An empty item name and an empty or blank section name are refused before anything is created,
  // so the counts below stay at 1.
  EXPECT_EQ(IniPut(doc, "A", "", "v", 0), -6);
  EXPECT_EQ(IniPut(doc, "", "k", "v", 0), -6);
  EXPECT_EQ(IniPut(doc, "  ", "k", "v", 0), -6);
  EXPECT_EQ(IniNumberOfSections(doc), 1);
  EXPECT_EQ(IniNumberOfItems(doc, "A"), 1);

  EXPECT_EQ(IniPut(doc, " B ", "k", "v", 0), 1);
  const char* name = nullptr;
  ASSERT_EQ(IniNthSectionName(doc, 2, &name), 1);
  EXPECT_STREQ(name, "B");
  // A section made in memory has no line in a text, which -1 stands for.
  EXPECT_EQ(IniLineOfSection(doc, "B"), -1);

  EXPECT_EQ(IniPut(doc, "A", "Port", "1", 0), 1);
  // Section and item are found without regard to case, so this is an update. The item takes the
  // new value but keeps its first spelling, "Port".
  EXPECT_EQ(IniPut(doc, "a", "PORT", "2", '"'), 1);
  EXPECT_EQ(IniNumberOfItems(doc, "A"), 2);
  ASSERT_EQ(IniNthItemName(doc, "A", 2, &name), 1);
  EXPECT_STREQ(name, "Port");
  EXPECT_EQ(Raw(doc, "A", "port"), "2");
  EXPECT_EQ(IniLineOfItem(doc, "A", "x"), 2);
  EXPECT_EQ(IniPut(doc, "A", "x", "9", 0), 1);
  EXPECT_EQ(IniLineOfItem(doc, "A", "x"), 2) << "an update keeps the item's line";

  // Without the duplicate check a Put appends even when the name exists. The section then holds x,
  // Port and x again, and the second x cannot be reached by name.
  IniSetDuplicateChecking(doc, 0);
  EXPECT_EQ(IniPut(doc, "A", "x", "10", 0), 1);
  EXPECT_EQ(IniNumberOfItems(doc, "A"), 3);
  EXPECT_EQ(Raw(doc, "A", "x"), "9") << "lookups find the first";
}

// Names are stored trimmed, so exact matching must not let a padded name
// create a second section or item that the stored names cannot tell apart.
TEST(IniTypedStores, PaddedNamesUnderExactMatchingUpdateInsteadOfDuplicating) {
  IniDoc doc;
  IniSetCaseAndWhitespaceSensitiveChecking(doc, 1);
  ASSERT_EQ(IniPut(doc, "S", "k", "1", 0), 1);
  ASSERT_EQ(IniPut(doc, " S ", "k", "2", 0), 1);
  ASSERT_EQ(IniPut(doc, "S", "\tk ", "3", 0), 1);
  ASSERT_EQ(IniPut(doc, "s", "K", "4", 0), 1) << "case still tells names apart";
  // The first three stores all land in k of section S, leaving 3. The fourth differs in case and
  // so makes a section and an item of its own.
  EXPECT_EQ(DescribeIni(doc), "[S@-1] k=3|0@-1[s@-1] K=4|0@-1");
}

TEST(IniTypedEscapes, StoredFormAndRoundTrip) {
  IniDoc doc;
  ASSERT_EQ(IniPutString(doc, "S", "n", "a\tb\"c"), 1);
  // Tab and double quote have short escapes. A carriage return has none and is stored as a
  // hexadecimal escape, \x0d.
  EXPECT_EQ(Raw(doc, "S", "n"), "a\\tb\\\"c");
  EXPECT_EQ(QuoteOf(doc, "S", "n"), 34);
  ASSERT_EQ(IniPutString(doc, "S", "cr", "\r"), 1);
  EXPECT_EQ(Raw(doc, "S", "cr"), "\\x0d");

  std::string every;
  // Zero is left out because it would end the C string; the other 255 byte values must all
  // survive.
  for (int c = 1; c < 256; c++) every += (char)c;
  const std::string samples[] = {"a\tb\"c",      "line1\nline2", "back\\slash",
                                 "\x7f\x01\x1f", "x = y ; z",    every};
  for (const std::string& s : samples) {
    ASSERT_EQ(IniPutString(doc, "S", "k", s.c_str()), 1);
    const char* text = nullptr;
    ASSERT_EQ(IniGetPointerToString(doc, "S", "k", &text), 1);
    EXPECT_EQ(std::string(text), s);
    // The second document gets the value through written text, so quoting, escaping and any
    // splitting of long lines must undo each other. The text pointer then refers to this document
    // and is used before it goes away.
    IniDoc again;  // and through the text format
    ASSERT_EQ(ReadIniText(again, WriteIniText(doc)), 0);
    ASSERT_EQ(IniGetPointerToString(again, "S", "k", &text), 1);
    EXPECT_EQ(std::string(text), s);
  }
}

TEST(IniTypedEscapes, ResolvingStoredValues) {
  // An unknown escape loses its backslash and a lone backslash at the end disappears. The odd
  // hexadecimal rows fit a bad or absent digit counting as -1: "\x4" gives 4 * 16 - 1 = 63, which
  // is '?', and two such digits give -16 - 1 = -17, the byte 0xEF.
  struct Row {
    const char* stored;
    std::string resolved;
  } rows[] = {
      {"\\x41", "A"},      {"\\x4a\\x4A", "JJ"}, {"\\q", "q"},       {"end\\", "end"},
      {"\\\\n", "\\n"},    {"\\n\\t", "\n\t"},   {"\\\"", "\""},     {"\\x4", "?"},
      {"\\xzz!", "\xef!"}, {"\\x", "\xef"},      {"plain", "plain"},
  };
  IniDoc doc;
  for (const Row& r : rows) {
    ASSERT_EQ(IniPutRawString(doc, "S", "k", r.stored), 1);
    const char* text = nullptr;
    ASSERT_EQ(IniGetPointerToString(doc, "S", "k", &text), 1);
    EXPECT_EQ(std::string(text), r.resolved) << r.stored;
  }
}

TEST(IniTypedFetches, StringVariantsAndScratchReuse) {
  IniDoc doc;
  ASSERT_EQ(IniPutRawString(doc, "S", "a", "abcdef"), 1);
  ASSERT_EQ(IniPutRawString(doc, "S", "b", "x\\ty"), 1);
  char buf[4] = "zzz";
  // The size includes the terminator, so 4 leaves three characters. The raw form of b is cut the
  // same way, to x, backslash and t.
  EXPECT_EQ(IniGetStringIntoBuffer(doc, "S", "a", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(IniGetRawStringIntoBuffer(doc, "S", "b", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "x\\t");
  // A failed fetch empties the buffer, so no text from the previous call is left to be mistaken
  // for a value.
  EXPECT_EQ(IniGetStringIntoBuffer(doc, "S", "missing", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "");

  char* copy = nullptr;
  EXPECT_EQ(IniGetStringCopy(doc, "S", "b", &copy), 1);
  EXPECT_STREQ(copy, "x\ty");
  free(copy);
  EXPECT_EQ(IniGetRawStringCopy(doc, "S", "b", &copy), 1);
  EXPECT_STREQ(copy, "x\\ty");
  free(copy);
  // This literal must not be freed; it is there to show that a failed fetch overwrites the pointer
  // with null.
  copy = (char*)"sentinel";
  EXPECT_EQ(IniGetStringCopy(doc, "T", "b", &copy), 0);
  EXPECT_EQ(copy, nullptr);

  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(IniGetPointerToString(doc, "S", "a", &first), 1);
  ASSERT_EQ(IniGetPointerToString(doc, "S", "b", &second), 1);
  // The second fetch has replaced the text seen through first. A caller who needs two strings at
  // once must copy the first one or use the copying functions.
  EXPECT_EQ(first, second) << "both live in the scratch buffer";
  EXPECT_STREQ(first, "x\ty");
  // Far longer than the values before, so the scratch buffer has to take 5000 characters and the
  // terminator. The short fetch afterwards must not show a remainder of the long text.
  const std::string big(5000, 'q');
  ASSERT_EQ(IniPutRawString(doc, "S", "big", big.c_str()), 1);
  ASSERT_EQ(IniGetPointerToString(doc, "S", "big", &first), 1);
  EXPECT_EQ(std::string(first), big);
  ASSERT_EQ(IniGetPointerToString(doc, "S", "a", &first), 1);
  EXPECT_STREQ(first, "abcdef");
  EXPECT_EQ(IniGetPointerToString(doc, "S", "none", &first), 0);
  EXPECT_EQ(first, nullptr);
}

TEST(IniTypedFetches, NumberAndBooleanTables) {
  // Every kind of fetch has its own code for a text that does not convert, from -5021 for int to
  // -5024 for Boolean. Only the words true and false, in any case, are Booleans here; 1 and 0 are
  // not. A quoted empty value gives 0 for all four, the same result as a missing item.
  struct Row {
    const char* text;
    int intResult, uintResult, doubleResult, boolResult;
  } rows[] = {
      {"-5", 1, -5022, 1, -5024},
      {"3580", 1, 1, 1, -5024},
      {"4294967295", -5021, 1, 1, -5024},
      {" true ", -5021, -5022, -5023, 1},
      {"FALSE", -5021, -5022, -5023, 1},
      {"1", 1, 1, 1, -5024},
      {"0", 1, 1, 1, -5024},
      {"yes", -5021, -5022, -5023, -5024},
      {"no", -5021, -5022, -5023, -5024},
      {"2.5", -5021, -5022, 1, -5024},
      {"2.5x", -5021, -5022, -5023, -5024},
      {"1e999", -5021, -5022, -5023, -5024},
      {"-inf", -5021, -5022, 1, -5024},
      {"Inf", -5021, -5022, 1, -5024},
      {"+INF", -5021, -5022, 1, -5024},
      {"0x1p3", -5021, -5022, 1, -5024},
      {"\"\"", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, std::string("[S]\nk = ") + r.text + "\n"), 0) << r.text;
    int i = 0, b = 0;
    unsigned u = 0;
    double d = 0;
    EXPECT_EQ(IniGetInt(doc, "S", "k", &i), r.intResult) << r.text;
    EXPECT_EQ(IniGetUInt(doc, "S", "k", &u), r.uintResult) << r.text;
    EXPECT_EQ(IniGetDouble(doc, "S", "k", &d), r.doubleResult) << r.text;
    EXPECT_EQ(IniGetBoolean(doc, "S", "k", &b), r.boolResult) << r.text;
    EXPECT_EQ(IniLineOfLastAccess(doc), 2) << r.text;
  }
}

TEST(IniTypedFetches, ValuesAndUntouchedOutputs) {
  IniDoc doc;
  ASSERT_EQ(IniPutInt(doc, "S", "n", -5), 1);
  ASSERT_EQ(IniPutDouble(doc, "S", "d", -HUGE_VAL), 1);
  ASSERT_EQ(IniPutDouble(doc, "S", "e", 0.1), 1);
  ASSERT_EQ(IniPutBoolean(doc, "S", "b", 1), 1);
  ASSERT_EQ(IniPutRawString(doc, "S", "x", "2.5x"), 1);
  int i = 0, b = 0;
  // The start value must still be there after -5 is refused as unsigned.
  unsigned u = 77;
  double d = 0;
  EXPECT_EQ(IniGetInt(doc, "S", "n", &i), 1);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(IniGetUInt(doc, "S", "n", &u), -5022);
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(IniGetDouble(doc, "S", "d", &d), 1);
  EXPECT_TRUE(isinf(d) && d < 0);
  EXPECT_EQ(IniGetDouble(doc, "S", "e", &d), 1);
  EXPECT_EQ(d, 0.1) << "%.14e keeps 0.1 exact after rounding";
  EXPECT_EQ(IniGetDouble(doc, "S", "x", &d), -5023);
  EXPECT_EQ(d, 2.5) << "the converted number is stored on -5023";
  EXPECT_EQ(IniGetBoolean(doc, "S", "b", &b), 1);
  EXPECT_EQ(b, 1);
  // Neither a missing item nor a value that is no Boolean may touch the output, so a caller can
  // put a default there beforehand.
  b = 5;
  EXPECT_EQ(IniGetBoolean(doc, "S", "missing", &b), 0);
  EXPECT_EQ(IniGetBoolean(doc, "S", "x", &b), -5024);
  EXPECT_EQ(b, 5);
}

}  // namespace
