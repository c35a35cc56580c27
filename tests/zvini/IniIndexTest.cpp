// The name index beside the section and item lists: on random documents and
// random edits, every lookup through it finds what a search of the list from
// the start finds, under both matching rules, with duplicates, after joining
// continuation items, and when the index cannot get memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "IniTestHelpers.h"
#include "zvini/zviniInternal.h"

namespace {

// Names that collide on purpose: case variants, surrounding and inner white
// space, continuation names, and enough distinct ones to fill lists well past
// the length below which nothing is indexed.
std::string RandomName(std::mt19937& rng) {
  static const char* const kBases[] = {"key", "Key", "a b", "a  b", "x", "X", "(null)", "v"};
  std::string name;
  if (rng() % 3 == 0) {
    name = kBases[rng() % (sizeof(kBases) / sizeof(kBases[0]))];
  } else {
    name = "k" + std::to_string(rng() % 40);
  }
  for (char& c : name) {
    if (rng() % 4 == 0) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  static const char* const kPads[] = {"", "", "", " ", "\t", "  "};
  return kPads[rng() % 6] + name + kPads[rng() % 6];
}

// A text with headers, items and continuation lines in random order.
std::string RandomText(std::mt19937& rng) {
  std::string text;
  const int lines = static_cast<int>(rng() % 120);
  for (int i = 0; i < lines; ++i) {
    switch (rng() % 8) {
      case 0:
        text += "[" + RandomName(rng) + "]\n";
        break;
      case 1:
        text += RandomName(rng) + " Line" + std::to_string(rng() % 3) + " = piece\n";
        break;
      case 2:
        text += "x  Line1 = joined into a name with trailing white space\n";
        break;
      default:
        text += RandomName(rng) + " = " + std::to_string(i) + "\n";
        break;
    }
  }
  return text;
}

int PlainSearch(IniHandle ini, zvini_List list, const std::string& key) {
  return zvini_ListFindItem(
      list, key.c_str(), -1,
      ini->caseAndWhitespaceSensitive != 0 ? IniCompareEntryToName : IniCompareIEntryToName);
}

// Every probe finds through the index what the plain search finds, in the
// section list and in every item list.
void ExpectIndexAgreesWithPlainSearch(IniHandle ini, std::mt19937& rng, const std::string& where) {
  for (int probe = 0; probe < 30; ++probe) {
    const std::string key = RandomName(rng);
    ASSERT_EQ(zvini_FindSectionPosition(ini, key.c_str()), PlainSearch(ini, ini->sections, key))
        << where << ", section '" << key << "'";
    const int sections = IniNumberOfSections(ini);
    for (int s = 1; s <= sections; ++s) {
      IniSection* section = zvini_SectionAt(ini, s);
      ASSERT_EQ(zvini_FindEntryPosition(ini, section, key.c_str()),
                PlainSearch(ini, section->items, key))
          << where << ", item '" << key << "' in section " << s;
    }
  }
}

// The public lookups: the current section first, then the first match.
void ExpectPublicLookups(IniHandle ini, std::mt19937& rng, const std::string& where) {
  const std::string section = RandomName(rng);
  const std::string item = RandomName(rng);
  IniSection* current = ini->currentSection;
  IniSection* expected = nullptr;
  if (current != nullptr && zvini_NamesMatch(ini, section.c_str(), current->name)) {
    expected = current;
  } else {
    const int pos = PlainSearch(ini, ini->sections, section);
    expected = pos > 0 ? zvini_SectionAt(ini, pos) : nullptr;
  }
  ASSERT_EQ(IniFindSection(ini, section.c_str()), expected) << where << ", '" << section << "'";
  int line = -1;
  if (expected != nullptr) {
    const int pos = PlainSearch(ini, expected->items, item);
    if (pos > 0) line = zvini_EntryAt(expected, pos)->line;
  }
  ASSERT_EQ(IniLineOfItem(ini, section.c_str(), item.c_str()), line) << where;
}

// One random edit of the document.
void RandomEdit(IniHandle ini, std::mt19937& rng) {
  const std::string a = RandomName(rng), b = RandomName(rng);
  switch (rng() % 12) {
    case 0:
      IniRemoveItem(ini, a.c_str(), b.c_str());
      break;
    case 1:
      IniRemoveSection(ini, a.c_str());
      break;
    case 2:
      IniRenameSection(ini, a.c_str(), b.c_str());
      break;
    case 3:
      IniSetCaseAndWhitespaceSensitiveChecking(ini, static_cast<int>(rng() % 2));
      break;
    case 4:
      IniSetDuplicateChecking(ini, static_cast<int>(rng() % 2));
      break;
    case 5:
      IniNthSectionName(ini, static_cast<int>(rng() % 8), nullptr);
      break;
    case 6:
      if (rng() % 8 == 0) ReadIniText(ini, RandomText(rng));
      break;
    default:
      IniPut(ini, a.c_str(), b.c_str(), "v", 0);
      break;
  }
}

void RunRandomEdits(unsigned seed, int steps) {
  std::mt19937 rng(seed);
  IniDoc doc;
  IniSetReadOptions(doc, 2 | 8);
  for (int step = 0; step < steps; ++step) {
    RandomEdit(doc, rng);
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
    ExpectIndexAgreesWithPlainSearch(doc, rng, where);
    ExpectPublicLookups(doc, rng, where);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(IniIndex, AgreesWithPlainSearchOnRandomEdits) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RunRandomEdits(seed, 1500);
    if (HasFatalFailure()) return;
  }
}

// Without memory for its tables the index leaves every lookup to the plain
// search; once memory is back it is rebuilt and agrees again.
TEST(IniIndex, WithoutMemoryLookupsSearchTheList) {
  for (long allowed : {0L, 1L, 3L, 10L}) {
    zvini_gIndexTablesBeforeFailure = allowed;
    RunRandomEdits(100 + static_cast<unsigned>(allowed), 600);
    zvini_gIndexTablesBeforeFailure = -1;
    if (HasFatalFailure()) return;
  }
}

// Reading with the duplicate check: the last value wins, the first line
// becomes the line of last access, in a section long enough to be indexed,
// and names differing only in case or surrounding white space are one item.
TEST(IniIndex, DuplicatesInALongSectionUpdateTheFirstItem) {
  std::string text = "[S]\n";
  for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "K7 = last\n";
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, text), 0);
  EXPECT_EQ(IniNumberOfItems(doc, "S"), 200);
  EXPECT_EQ(IniLineOfLastAccess(doc), 9);
  const char* value = nullptr;
  ASSERT_EQ(IniGetPointerToRawString(doc, "s", "  k7 ", &value), 1);
  EXPECT_STREQ(value, "last");
  EXPECT_EQ(IniLineOfItem(doc, "S", "k7"), 202);
  IniSetCaseAndWhitespaceSensitiveChecking(doc, 1);
  EXPECT_EQ(IniItemExists(doc, "S", "K7"), 0);
  EXPECT_EQ(IniItemExists(doc, "S", "k7"), 1);
}

// Joining continuation runs renames and removes items in one pass; lookups
// afterwards see the joined names and the later items at their new places.
TEST(IniIndex, JoiningRunsKeepsLookupsInStep) {
  std::string text = "[S]\n";
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    text += "v" + n + " Line0001 = a" + n + "\nv" + n + " Line0002 = b" + n + "\n";
    text += "plain" + n + " = p" + n + "\n";
  }
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, text), 0);
  ASSERT_EQ(IniNumberOfItems(doc, "S"), 100);
  const char* value = nullptr;
  ASSERT_EQ(IniGetPointerToRawString(doc, "S", "v49", &value), 1);
  EXPECT_STREQ(value, "a49b49");
  ASSERT_EQ(IniGetPointerToRawString(doc, "S", "plain49", &value), 1);
  EXPECT_STREQ(value, "p49");
  EXPECT_EQ(IniItemExists(doc, "S", "v49 Line0002"), 0);
  const char* name = nullptr;
  ASSERT_EQ(IniNthItemName(doc, "S", 100, &name), 1);
  EXPECT_STREQ(name, "plain49");
}

// A section's item list is public: a caller who moves an item with the list
// functions (same count, other order) leaves the index stale, which the next
// lookup sees and repairs instead of naming the wrong position.
TEST(IniIndex, ListChangedThroughTheListFunctionsIsReindexed) {
  std::string text = "[S]\n";
  for (int i = 0; i < 20; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, text), 0);
  IniSection* section = IniFindSection(doc, "S");
  ASSERT_EQ(zvini_FindEntryPosition(doc, section, "k0"), 1);
  IniEntry* moved = nullptr;
  zvini_ListRemoveItem(section->items, &moved, 1);
  ASSERT_EQ(zvini_ListInsertItem(section->items, &moved, 0), 1);
  EXPECT_EQ(zvini_FindEntryPosition(doc, section, "k0"), 20);
  ASSERT_EQ(IniRemoveItem(doc, "S", "k0"), 1);
  const char* name = nullptr;
  ASSERT_EQ(IniNthItemName(doc, "S", 1, &name), 1);
  EXPECT_STREQ(name, "k1");
  EXPECT_EQ(IniNumberOfItems(doc, "S"), 19);
  EXPECT_EQ(IniItemExists(doc, "S", "k0"), 0);
}

// The hash takes a secret of the process: names that share a hash in one
// process do not in another, so nobody can choose names that fill one slot.
// The test program started again with INI_INDEX_PRINT_HASH set prints the
// hash of a name in a fresh process and ends.
const bool kPrintsHash = [] {
  if (getenv("INI_INDEX_PRINT_HASH") == nullptr) return false;
  printf("%u\n", zvini_NameHash("ServiceLocatorPort", 0));
  fflush(stdout);
  _exit(0);
}();

uint32_t HashInAFreshProcess() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 0;
  self[length] = '\0';
  FILE* child = popen(("INI_INDEX_PRINT_HASH=1 '" + std::string(self) + "'").c_str(), "r");
  unsigned hash = 0;
  if (child == nullptr || fscanf(child, "%u", &hash) != 1) hash = 0;
  if (child != nullptr) pclose(child);
  return hash;
}

TEST(IniIndex, HashDiffersBetweenProcesses) {
  const uint32_t first = HashInAFreshProcess(), second = HashInAFreshProcess();
  ASSERT_NE(first, 0u);
  EXPECT_NE(first, second);
}

// Every step below once made the next lookup rebuild the index (a new
// table each time): a rename onto a later section's name, a change of the
// matching rule back and forth, and an item appended through the list
// functions. Now none of them allocates a table, and lookups stay right.
TEST(IniIndex, StepsThatOnceRebuiltTheIndexKeepItInStep) {
  IniDoc doc;
  for (int i = 1; i <= 100; ++i) IniPut(doc, ("s" + std::to_string(i)).c_str(), "k", "v", 0);
  // Both rules' tables exist once each rule was looked up under.
  EXPECT_EQ(IniSectionExists(doc, "s1"), 1);
  IniSetCaseAndWhitespaceSensitiveChecking(doc, 1);
  EXPECT_EQ(IniSectionExists(doc, "s2"), 1);
  IniSetCaseAndWhitespaceSensitiveChecking(doc, 0);
  IniSection* s5 = IniFindSection(doc, "s5");
  IniSection* s90 = IniFindSection(doc, "s90");
  IniSection* section = IniFindSection(doc, "s1");
  for (int i = 1; i <= 20; ++i) IniPut(doc, "s1", ("k" + std::to_string(i)).c_str(), "v", 0);
  EXPECT_EQ(IniItemExists(doc, "s1", "k20"), 1);
  zvini_gIndexTablesBeforeFailure = 1000;

  ASSERT_EQ(IniRenameSection(doc, "s5", "S90"), 1);
  EXPECT_EQ(zvini_FindSectionPosition(doc, "s90"), 5);
  ASSERT_EQ(IniRenameSection(doc, "S90", "s5"), 1);
  EXPECT_EQ(zvini_FindSectionPosition(doc, "s90"), 90);
  EXPECT_EQ(IniFindSection(doc, "s5"), s5);
  EXPECT_EQ(IniFindSection(doc, "s90"), s90);

  for (int step = 0; step < 5; ++step) {
    IniSetCaseAndWhitespaceSensitiveChecking(doc, step % 2);
    EXPECT_EQ(zvini_FindSectionPosition(doc, "s7"), 7);
    EXPECT_EQ(zvini_FindSectionPosition(doc, "S7"), step % 2 ? 0 : 7);
  }

  IniEntry* entry = static_cast<IniEntry*>(malloc(sizeof(IniEntry)));
  *entry = IniEntry{strdup("added"), strdup("v"), -1, 0};
  ASSERT_EQ(zvini_ListInsertItem(section->items, &entry, 0), 1);
  EXPECT_EQ(zvini_FindEntryPosition(doc, section, "added"), 22);
  EXPECT_EQ(IniRemoveItem(doc, "s1", "added"), 1);
  EXPECT_EQ(IniItemExists(doc, "s1", "added"), 0);

  EXPECT_EQ(zvini_gIndexTablesBeforeFailure, 1000);
  zvini_gIndexTablesBeforeFailure = -1;
}

// Items of one name (duplicate checking off) share one slot, so that no
// lookup of another name passes them all; removing the first leaves the
// next one found.
TEST(IniIndex, ItemsOfOneNameShareOneSlot) {
  IniDoc doc;
  IniSetDuplicateChecking(doc, 0);
  for (int i = 0; i < 1000; ++i) IniPut(doc, "S", "same", std::to_string(i).c_str(), 0);
  for (int i = 0; i < 10; ++i) IniPut(doc, "S", ("other" + std::to_string(i)).c_str(), "v", 0);
  IniSection* section = IniFindSection(doc, "S");
  EXPECT_EQ(zvini_FindEntryPosition(doc, section, "SAME"), 1);
  const zvini_NameTable& table = zvini_ItemIndex(section)->tables[0];
  ASSERT_TRUE(table.valid);
  int used = 0;
  for (uint32_t i = 0; i < table.capacity; ++i) used += table.slots[i].pos != 0;
  EXPECT_EQ(used, 11);
  for (int removed = 1; removed <= 3; ++removed) {
    ASSERT_EQ(IniRemoveItem(doc, "S", "same"), 1);
    const char* value = nullptr;
    ASSERT_EQ(IniGetPointerToRawString(doc, "S", "same", &value), 1);
    EXPECT_EQ(std::string(value), std::to_string(removed));
  }
}

}  // namespace
