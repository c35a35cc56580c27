// Documents: creation, options, lookups under both matching rules, edits.
#include <gtest/gtest.h>

#include "IniTestHelpers.h"

namespace {

// A new document has nothing read or looked up yet, so both line queries answer -1 and the section
// count is 0.
TEST(IniDocument, NewRefusesReservedAndStartsEmpty) {
  EXPECT_EQ(IniNew(1), nullptr);
  EXPECT_EQ(IniNew(-1), nullptr);
  IniDoc doc;
  ASSERT_NE(doc.ini, nullptr);
  EXPECT_EQ(IniNumberOfSections(doc), 0);
  EXPECT_EQ(IniLineOfLastAccess(doc), -1);
  EXPECT_EQ(IniLineOfFirstUnrecognizedLine(doc), -1);
  EXPECT_EQ(IniIsFileNewer(doc), -4);
  IniDispose(nullptr);
}

TEST(IniDocument, OptionSettersReturnPreviousValues) {
  IniDoc doc;
  // The setter hands back the value it replaces, so the second identical call returning 0 shows
  // that the first one took effect.
  EXPECT_EQ(IniSetDuplicateChecking(doc, 0), 1);
  EXPECT_EQ(IniSetDuplicateChecking(doc, 0), 0);
  EXPECT_EQ(IniSetCaseAndWhitespaceSensitiveChecking(doc, 1), 0);
  EXPECT_EQ(IniSetCaseAndWhitespaceSensitiveChecking(doc, 0), 1);
  EXPECT_EQ(IniSetReadOptions(doc, 15), 1);
}

TEST(IniDocument, InvalidBreakCharacterChangesNoWriteOption) {
  IniDoc doc;
  // The value has 26 letters, more than the 20 passed below, so accepted options visibly change
  // the written text; the last check relies on this.
  ASSERT_EQ(IniPutString(doc, "S", "k", "abcdefghijklmnopqrstuvwxyz"), 1);
  const std::string defaults = WriteIniText(doc);
  EXPECT_EQ(IniSetWriteOptions(doc, 20, 128, 0), -5021);
  EXPECT_EQ(IniSetWriteOptions(doc, 20, -1, 0), -5021);
  // Equal text shows that a refused break character also keeps the 20 passed with it from being
  // stored.
  EXPECT_EQ(WriteIniText(doc), defaults);
  EXPECT_EQ(IniSetWriteOptions(doc, 20, 59, 0), 1);
  EXPECT_NE(WriteIniText(doc), defaults);
}

TEST(IniDocument, FindSectionUnderBothMatchingRules) {
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, "[Other]\na=1\n[Settings]\nb=2\n"), 0);
  // By default, case and outer white space are ignored, while the section keeps the spelling it
  // was read with.
  for (const char* name : {"settings", "SETTINGS", "settings   ", "  Settings"}) {
    IniSection* s = IniFindSection(doc, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_STREQ(s->name, "Settings");
  }
  IniSetCaseAndWhitespaceSensitiveChecking(doc, 1);
  // Under the exact rule a single trailing or leading space is enough to miss.
  for (const char* name : {"settings", "SETTINGS", "Settings ", " Settings"}) {
    EXPECT_EQ(IniFindSection(doc, name), nullptr) << name;
  }
  EXPECT_NE(IniFindSection(doc, "Settings"), nullptr);
  EXPECT_EQ(IniItemExists(doc, "Settings", "B"), 0);
  EXPECT_EQ(IniItemExists(doc, "Settings", "b"), 1);
}

TEST(IniDocument, CurrentSectionIsTriedFirstAmongDuplicates) {
  IniDoc doc;
  // Checking is off so that both [A] headers stay separate sections.
  IniSetDuplicateChecking(doc, 0);
  ASSERT_EQ(ReadIniText(doc, "[A]\nx=first\n[A]\nx=second\n"), 0);
  ASSERT_EQ(IniNumberOfSections(doc), 2);
  const char* v = nullptr;
  ASSERT_EQ(IniNthItemPointerToString(doc, "A", 1, &v), 1);
  EXPECT_STREQ(v, "first");
  const char* name = nullptr;
  ASSERT_EQ(IniNthSectionName(doc, 2, &name), 1);  // makes the second current
  // The same call now gives another value, because the current section is tried before the list is
  // searched from its start.
  ASSERT_EQ(IniNthItemPointerToString(doc, "A", 1, &v), 1);
  EXPECT_STREQ(v, "second");
}

TEST(IniDocument, IndexedQueriesAndLines) {
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, "[S]\na=1\nb=2\n[T]\n"), 0);
  // This section comes from no text line, which is why its line is -1 further down.
  ASSERT_EQ(IniPut(doc, "New", "k", "v", 0), 1);
  EXPECT_EQ(IniNumberOfSections(doc), 3);
  // Positions run from 1 to 3 here, so 0 and 4 must fail and leave this pointer alone.
  const char* out = "untouched";
  EXPECT_EQ(IniNthSectionName(doc, 0, &out), 0);
  EXPECT_EQ(IniNthSectionName(doc, 4, &out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(IniNthSectionName(doc, 2, &out), 1);
  EXPECT_STREQ(out, "T");
  EXPECT_EQ(IniNumberOfItems(doc, "s"), 2);
  EXPECT_EQ(IniNumberOfItems(doc, "missing"), 0);
  EXPECT_EQ(IniNthItemName(doc, "S", 2, &out), 1);
  EXPECT_STREQ(out, "b");
  EXPECT_EQ(IniNthItemName(doc, "S", 3, &out), 0);
  EXPECT_EQ(IniNthItemName(doc, "missing", 1, &out), 0);

  // Lines count from 1, headers included: [S] is 1, a is 2, b is 3, [T] is 4.
  EXPECT_EQ(IniLineOfSection(doc, "T"), 4);
  EXPECT_EQ(IniLineOfSection(doc, "New"), -1);
  EXPECT_EQ(IniLineOfSection(doc, "missing"), -1);
  EXPECT_EQ(IniLineOfItem(doc, "S", "b"), 3);
  EXPECT_EQ(IniLineOfItem(doc, "S", "zz"), -1);
  EXPECT_EQ(IniLineOfLastAccess(doc), -1) << "IniLineOfItem must not record access";
  // This lookup does record its line, so it has to follow the check for -1.
  EXPECT_EQ(IniItemExists(doc, "S", "a"), 1);
  EXPECT_EQ(IniLineOfLastAccess(doc), 2);
  EXPECT_EQ(IniSectionExists(doc, "t"), 1);
  EXPECT_EQ(IniSectionExists(doc, "u"), 0);
}

TEST(IniDocument, RenameTrimsAndRemoveClearsCurrentSection) {
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "Old", "k", "v", 0), 1);
  EXPECT_EQ(IniRenameSection(doc, "missing", "X"), 0);
  EXPECT_EQ(IniRenameSection(doc, "old", "  New  "), 1);
  const char* name = nullptr;
  ASSERT_EQ(IniNthSectionName(doc, 1, &name), 1);
  EXPECT_STREQ(name, "New");

  ASSERT_NE(IniFindSection(doc, "New"), nullptr);  // now current
  EXPECT_EQ(IniRemoveSection(doc, "new"), 1);
  // A current section still pointing at the removed one would be tried first here and could be
  // returned.
  EXPECT_EQ(IniFindSection(doc, "New"), nullptr);
  EXPECT_EQ(IniRemoveSection(doc, "New"), 0);
  EXPECT_EQ(IniRemoveSection(nullptr, "New"), 0);
  EXPECT_EQ(IniNumberOfSections(doc), 0);
}

TEST(IniDocument, RemoveItemTakesOnlyTheFirstMatch) {
  IniDoc doc;
  IniSetDuplicateChecking(doc, 0);
  ASSERT_EQ(ReadIniText(doc, "[S]\nk=1\nk=2\nj=3\n"), 0);
  // "K" matches both k items; removing the first leaves k=2 at position 1 and j=3 at position 2.
  EXPECT_EQ(IniRemoveItem(doc, "S", "K"), 1);
  EXPECT_EQ(IniNumberOfItems(doc, "S"), 2);
  const char* v = nullptr;
  ASSERT_EQ(IniNthItemPointerToString(doc, "S", 1, &v), 1);
  EXPECT_STREQ(v, "2");
  // A missing item and a missing section both give 0, so the result doesn't tell them apart.
  EXPECT_EQ(IniRemoveItem(doc, "S", "zz"), 0);
  EXPECT_EQ(IniRemoveItem(doc, "T", "k"), 0);
}

TEST(IniDocument, MatchingFunctionsCompareThroughTheListElement) {
  IniEntry entry = {const_cast<char*>("Port"), const_cast<char*>("1"), -1, 0};
  // List elements are themselves pointers, so the comparisons take the address of one, hence the
  // double indirection.
  IniEntry* element = &entry;
  EXPECT_EQ(IniCompareEntryToName("Port", &element), 0);
  EXPECT_NE(IniCompareEntryToName("port", &element), 0);
  EXPECT_EQ(IniCompareIEntryToName(" port ", &element), 0);
  // An IniEntry stands in for a section here, which works only while both types keep their name in
  // the same place.
  EXPECT_EQ(IniCompareSectionToName("Port", &element), 0);
  EXPECT_EQ(IniCompareISectionToName("PORT", &element), 0);
}

}  // namespace
