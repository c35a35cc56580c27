// Reading a text, writing the document and reading it back gives the same
// document: the faults once found, then random documents with continuation
// lines, comments, duplicates and odd spacing under both matching rules.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "IniRoundTrip.h"

namespace {

using ini_round_trip::Options;
using ini_round_trip::Outcome;
using ini_round_trip::RoundTrip;

// Sends texts through RoundTrip and expects the document to come back unchanged. Fixed tables
// cover names, quotes and blanks that interfere with continuation lines, and one test looks at the
// first read alone to see how joined items merge. After that RandomText and RandomOptions draw
// whole cases from one generator that is passed by reference through all the helpers, so an added
// or removed draw changes the documents that follow. These defaults check duplicates, ignore case
// in names and limit written lines to 80 characters.
const Options kDefaults = {kIniReadDefaultFlags, 1, 0, kIniWriteSpacedSeparator, 80};

// The default of 90 exceeds the line limit of 80 in kDefaults, which forces the writer to split
// the value into continuation lines.
std::string Long(char c, size_t n = 90) { return std::string(n, c); }

TEST(IniRoundTrip, FaultsOnceFound) {
  struct Row {
    const char* name;
    std::string text;
    Options options;
  } rows[] = {
      // Pieces of a name holding " Line" were never joined again.
      {"name holding Line", "[s]\nCommand Line Options = " + Long('o') + "\n", kDefaults},
      {"continuation name outside a run", "[s]\nAddress Line2 = " + Long('a') + "\n", kDefaults},
      // A piece name matched another item, ignoring case, which took its
      // value or was lost.
      {"piece name of another item", "[s]\nUrl = " + Long('u') + "\nurl line0001 = y\n", kDefaults},
      {"piece name of an earlier item", "[s]\nurl LINE0002 = y\nUrl = " + Long('u') + "\n",
       kDefaults},
      // Blanks at the end of a joined value's last piece were trimmed.
      {"blanks at the end of a joined value", "[s]\nk Line1 = a\nk Line2 = \" b \"\n", kDefaults},
      {"joined value in quotes", "[s]\nk Line1 = \"\nk Line2 = x\"\n", kDefaults},
      {"joined value starting with blanks",
       "[s]\nk Line1 =\nk Line2 = \"  b\"\n",
       {kIniReadDefaultFlags | kIniReadAcceptEmptyValues, 1, 0, 0, -1}},
      {"joined value with single quotes",
       "[s]\nk Line1 = a\nk Line2 = ' b '\n",
       {kIniReadStripSingleQuotes, 0, 1, 0, 20}},
      // A joined item beside an item of its name: with duplicate checking
      // they were two items of one name.
      {"joined item after its name", "[s]\nUrl = a\nUrl Line1 = b\n", kDefaults},
      {"joined item before its name", "[s]\nUrl Line1 = b\nUrl = a\n", kDefaults},
      {"two joined items of one name", "[s]\nUrl Line1 = a\nx = 1\nURL Line01 = b\n", kDefaults},
      // The name of a joined item kept the blanks before " Line".
      {"blanks before the marker",
       "[s]\nv  Line1 = a\nv\t Line2 = b\n",
       {kIniReadDefaultFlags, 0, 1, 0, 80}},
  };
  for (const Row& r : rows) {
    const Outcome out = RoundTrip(r.text, r.options);
    // An outcome that was not compared also has an empty difference, so without this check a row
    // could pass untested.
    EXPECT_TRUE(out.compared) << r.name << "\n" << out.written;
    EXPECT_EQ(out.difference, "") << r.name << "\n" << out.written;
  }
}

// With duplicate checking, a joined item and an item of the same name are one, whichever comes
// first. The first spelling and place stay and the last value wins: Url Line1 = b, x = 1, url
// Line1 = c gives Url=c before x. Without checking both items remain.
TEST(IniRoundTrip, JoinedItemUpdatesTheItemOfItsName) {
  struct Row {
    const char* text;
    int duplicates;
    const char* expected;
  } rows[] = {
      {"[s]\nUrl = a\nUrl Line1 = b\nz = 1\n", 1, "[s] Url=b|0 z=1|0"},
      {"[s]\nUrl Line1 = b\nUrl = a\n", 1, "[s] Url=b|0"},
      {"[s]\nUrl Line1 = b\nx = 1\nurl Line1 = c\n", 1, "[s] Url=c|0 x=1|0"},
      {"[s]\nUrl Line1 = a\nx = 1\nURL Line01 = b\n", 1, "[s] Url=b|0 x=1|0"},
      {"[s]\nUrl = a\nUrl Line1 = b\n", 0, "[s] Url=a|0 Url=b|0"},
  };
  for (const auto& r : rows) {
    IniHandle ini = IniNew(0);
    IniSetDuplicateChecking(ini, r.duplicates);
    ASSERT_EQ(ini_round_trip::ReadText(ini, r.text), 0);
    std::string description;
    for (const auto& section : ini_round_trip::Snapshot(ini)) {
      description += "[" + section.name + "]";
      for (const auto& item : section.items)
        description += " " + item.name + "=" + item.value + "|" + std::to_string(item.quote);
    }
    IniDispose(ini);
    EXPECT_EQ(description, r.expected) << r.text;
  }
}

// Random documents ----------------------------------------------------------

const char* const kSectionNames[] = {"S", "s", " S ", "Main", "MAIN", "(null)", "a b", "T"};
// The names are picked to collide: spellings that differ only in case, names that start or
// continue a run, names holding " Line" without digits, and markers after two blanks or a tab.
// Unrelated names would hardly ever reach the joining and matching rules together.
const char* const kItemNames[] = {"Url",
                                  "url",
                                  "URL",
                                  "k",
                                  "K",
                                  "a",
                                  "Command Line Options",
                                  "Address Line2",
                                  "k Line1",
                                  "k Line2",
                                  "k Line0001",
                                  "Url Line1",
                                  "url line0001",
                                  "x Line3",
                                  "My Line Line0001",
                                  "Line",
                                  "b Line",
                                  "Url Line0002",
                                  "v  Line1",
                                  "v\t Line2"};
// A colon alone separates only under read flag 8. Without it such a line becomes an item only if
// an equals sign follows in the value.
const char* const kSeparators[] = {"=", " = ", "\t=  ", ":", " := ", "=="};

// One value in six is empty, one is short and plain, and the rest mix letters with characters that
// have a meaning in the syntax. Afterwards two in five are wrapped in double or single quotes,
// which also yields quoted empty values.
std::string RandomValue(std::mt19937& rng) {
  static const char kAlphabet[] = "abcxyz0189 ;=:\"'\t[]#\\";
  std::string value;
  switch (rng() % 6) {
    case 0:
      break;
    case 1:
      value = "v" + std::to_string(rng() % 100);
      break;
    default: {
      // A third of these values have 40 to 139 characters, enough to need splitting under the
      // shorter line limits, and the others have 1 to 12.
      const size_t length = rng() % 3 == 0 ? 40 + rng() % 100 : 1 + rng() % 12;
      for (size_t i = 0; i < length; ++i) value += kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    }
  }
  switch (rng() % 5) {
    case 0:
      return "\"" + value + "\"";
    case 1:
      return "'" + value + "'";
    default:
      return value;
  }
}

std::string RandomSpace(std::mt19937& rng) {
  static const char* const kSpaces[] = {"", "", " ", "  ", "\t"};
  // The 5 must match the number of entries above. The two empty ones make no space the likeliest
  // choice.
  return kSpaces[rng() % 5];
}

// The array length is deduced, so the name tables can grow without a count to adjust.
template <size_t N>
const char* Pick(std::mt19937& rng, const char* const (&names)[N]) {
  return names[rng() % N];
}

// Of ten lines, about one is a header, one a comment, one blank and seven are items. No header is
// forced at the start, so items often come before the first section.
std::string RandomText(std::mt19937& rng) {
  std::string text;
  const int lines = 1 + static_cast<int>(rng() % 16);
  for (int line = 0; line < lines; ++line) {
    const unsigned kind = rng() % 10;
    if (kind == 0) {
      text += RandomSpace(rng) + "[" + RandomSpace(rng) + Pick(rng, kSectionNames) +
              RandomSpace(rng) + "]";
    } else if (kind == 1) {
      text += RandomSpace(rng) + "; comment";
    } else if (kind == 2) {
      text += RandomSpace(rng);
    } else {
      std::string name = Pick(rng, kItemNames);
      // Numbers 0 to 3 both start runs and continue them, and a name that already has a marker can
      // get a second one.
      if (rng() % 4 == 0) name += " Line" + std::to_string(rng() % 4);
      text +=
          RandomSpace(rng) + name + Pick(rng, kSeparators) + RandomValue(rng) + RandomSpace(rng);
    }
    text += rng() % 8 == 0 ? "\r\n" : "\n";
  }
  return text;
}

Options RandomOptions(std::mt19937& rng) {
  static const int kWriteFlags[] = {0, kIniWriteSpacedSeparator, kIniWriteLayoutMode,
                                    kIniWriteSpacedSeparator | kIniWriteLayoutMode};
  // With limit 24, a ten-character name leaves 24 - 10 - 14 = 0 characters for a quoted piece, so
  // CarriedByTheFormat excludes a value that needs one. A negative limit skips that check.
  static const int kMaxLineLengths[] = {80, 40, 24, -1};
  Options o;
  // Covers all 16 combinations of the four read flags.
  o.readFlags = static_cast<int>(rng() % 16);
  o.duplicates = static_cast<int>(rng() % 2);
  o.exactNames = static_cast<int>(rng() % 2);
  o.writeFlags = kWriteFlags[rng() % 4];
  o.maxLineLength = kMaxLineLengths[rng() % 4];
  return o;
}

std::string Describe(const Options& o) {
  return "read flags " + std::to_string(o.readFlags) + ", duplicates " +
         std::to_string(o.duplicates) + ", exact names " + std::to_string(o.exactNames) +
         ", write flags " + std::to_string(o.writeFlags) + ", max line " +
         std::to_string(o.maxLineLength);
}

// Skipped documents count neither as compared nor as different. The last check demands more than
// 7500 compared out of 10000, so that an exclusion rule that grows too wide cannot make the test
// pass by skipping.
TEST(IniRoundTrip, RandomDocumentsComeBack) {
  std::mt19937 rng(22);
  int compared = 0, differences = 0;
  const int documents = 10000;
  for (int d = 0; d < documents; ++d) {
    const std::string text = RandomText(rng);
    const Options o = RandomOptions(rng);
    const Outcome out = RoundTrip(text, o);
    if (!out.compared) continue;
    ++compared;
    if (out.difference.empty()) continue;
    // Only the first five differences are printed in full, but the counter goes on, so the total
    // below is complete.
    if (++differences <= 5)
      ADD_FAILURE() << out.difference << " (" << Describe(o) << ")\n--- text:\n"
                    << text << "--- written:\n"
                    << out.written;
  }
  EXPECT_EQ(differences, 0) << "of " << compared << " documents compared";
  // Stated limits and refused writes are rare: most documents are compared.
  EXPECT_GT(compared, documents * 3 / 4);
}

}  // namespace
