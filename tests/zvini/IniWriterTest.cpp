// The text writer, continuation splitting, stream writing and safe file
// replacement.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "IniTestHelpers.h"
#include "zvini/zviniInternal.h"

namespace {

// Line numbers are left out because writing lays the text out anew, and items made in memory have
// no line at all.
std::string Content(IniHandle ini) { return DescribeIni(ini, false); }

TEST(IniWriterText, SeparatorsQuotesAndImplicitSection) {
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
  EXPECT_EQ(WriteIniText(doc), "[S]\nk = v\n\n");
  // Without flag 8 the equals sign is written with no blanks around it.
  IniSetWriteOptions(doc, 80, 0, 0);
  EXPECT_EQ(WriteIniText(doc), "[S]\nk=v\n\n");

  IniDoc quoted;
  ASSERT_EQ(IniPutString(quoted, "S", "name", "a\tb"), 1);
  ASSERT_EQ(IniPut(quoted, "S", "single", "x", '\''), 1);
  EXPECT_EQ(WriteIniText(quoted), "[S]\nname = \"a\\tb\"\nsingle = 'x'\n\n");

  IniDoc implicit;
  // With read option 8 the items before the first header are kept, in a section that is written
  // back without a header.
  IniSetReadOptions(implicit, 8);
  ASSERT_EQ(ReadIniText(implicit, "a=1\n[T]\nb=2\n"), 0);
  EXPECT_EQ(WriteIniText(implicit), "a = 1\n\n[T]\nb = 2\n\n");
  // Flag 16 leaves out the blank line after a section that was read from text.
  IniSetWriteOptions(implicit, 80, 0, 8 | 16);
  EXPECT_EQ(WriteIniText(implicit), "a = 1\n[T]\nb = 2\n");

  IniDoc empty;
  int result = 1;
  EXPECT_EQ(WriteIniText(empty, &result), "");
  EXPECT_EQ(result, 0);
}

// A and B come from text and stay close together. New and Newer were made by IniPut, so a blank
// line goes before New and after each of the two, without doubling up between them.
TEST(IniWriterText, LayoutModeSeparatesOnlySectionsMadeInMemory) {
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, "[A]\nx=1\n[B]\ny=2\n"), 0);
  ASSERT_EQ(IniPut(doc, "New", "k", "v", 0), 1);
  ASSERT_EQ(IniPut(doc, "Newer", "k", "v", 0), 1);
  IniSetWriteOptions(doc, 80, 0, 8 | 16);
  EXPECT_EQ(WriteIniText(doc), "[A]\nx = 1\n[B]\ny = 2\n\n[New]\nk = v\n\n[Newer]\nk = v\n\n");
}

TEST(IniWriterSplit, PiecesAtMaximumLineLength) {
  // The prefix "name Line0001 = " takes 4 + 9 + 3 = 16 characters, so a limit of 20 leaves 4 for
  // each piece, and 30 characters make seven full pieces and one of 2. Three characters are
  // reckoned for the separator even when it is written as a bare "=". Quotes take two more: 22 -
  // 16 - 2 = 4.
  struct Row {
    const char* name;
    // With a break character a piece ends after the last one that fits. A limit of 26 leaves 10:
    // "a;bbbbb;cc" is cut back to "a;bbbbb;". With a limit of 19 there is room for 3, and "aaa"
    // holds no break character, so it is cut at full length.
    int maxLength, breakChar, flags, quote;
    const char* value;
    const char* expected;
    // A limit of 15 is below the 16 characters of the prefix, so no piece can be written and the
    // result is -2. A value whose whole line fits is not split: "name = abcdefg" has exactly 14
    // characters.
    int result;
  } rows[] = {
      {"no break, 20", 20, 0, 8, 0, "abcdefghijklmnopqrstuvwxyz0123",
       "name Line0001 = abcd\nname Line0002 = efgh\nname Line0003 = ijkl\n"
       "name Line0004 = mnop\nname Line0005 = qrst\nname Line0006 = uvwx\n"
       "name Line0007 = yz01\nname Line0008 = 23\n\n",
       0},
      {"plain separator", 20, 0, 0, 0, "abcdefghijklmnopqrstuvwxyz0123",
       "name Line0001=abcd\nname Line0002=efgh\nname Line0003=ijkl\nname Line0004=mnop\n"
       "name Line0005=qrst\nname Line0006=uvwx\nname Line0007=yz01\nname Line0008=23\n\n",
       0},
      {"quoted", 22, 0, 8, '"', "abcdefghijklmn",
       "name Line0001 = \"abcd\"\nname Line0002 = \"efgh\"\nname Line0003 = \"ijkl\"\n"
       "name Line0004 = \"mn\"\n\n",
       0},
      {"break char", 26, ';', 8, 0, "a;bbbbb;cccccccccccc",
       "name Line0001 = a;bbbbb;\nname Line0002 = cccccccccc\nname Line0003 = cc\n\n", 0},
      {"break char, none in room", 19, ';', 8, 0, "aaaaaaa;bbbbbbbb",
       "name Line0001 = aaa\nname Line0002 = aaa\nname Line0003 = a;\nname Line0004 = bbb\n"
       "name Line0005 = bbb\nname Line0006 = bb\n\n",
       0},
      {"fits exactly", 14, 0, 8, 0, "abcdefg", "name = abcdefg\n\n", 0},
      {"no room", 15, 0, 8, 0, "abcdefghijklmnopqrstuvwxyz0123", "", -2},
      {"no limit", -1, 0, 8, 0, "abcdefghijklmnopqrstuvwxyz0123",
       "name = abcdefghijklmnopqrstuvwxyz0123\n\n", 0},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    ASSERT_EQ(IniPut(doc, "S", "name", r.value, r.quote), 1);
    ASSERT_EQ(IniSetWriteOptions(doc, r.maxLength, r.breakChar, r.flags), 1);
    int result = 1;
    std::string text = WriteIniText(doc, &result);
    EXPECT_EQ(result, r.result) << r.name;
    // The section header is already out when the item fails, so text remains even with -2.
    EXPECT_EQ(text, std::string("[S]\n") + r.expected) << r.name;
    // Reading must join the pieces into the one item they came from, with the same quote.
    if (result == 0) {
      IniDoc back;
      ASSERT_EQ(ReadIniText(back, text), 0);
      EXPECT_EQ(Content(back), Content(doc)) << r.name;
    }
  }
}

// Found by fuzzing: an unquoted value cut where a piece begins or ends with
// white space, or where a piece is enclosed in quotes, read back changed
// (the reader trims and unquotes each piece). Such a value stays whole.
TEST(IniWriterSplit, UnquotedValueThatASplitWouldChangeStaysWhole) {
  // The limit of 20 leaves 4 characters for a piece. The first value would be cut into "abcd", "
  // efg" and "h", the second into "abc ", "defg" and "h", and the third would have a middle piece
  // of "ef" in its quotes.
  struct Row {
    const char* name;
    const char* value;
  } rows[] = {
      {"blank at a piece start", "abcd efgh"},
      {"blank at a piece end", "abc defgh"},
      {"quoted piece", "abcd\"ef\"gh"},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    // The value comes in through the reader so that it is stored without a quote, as it would be
    // from a real text.
    ASSERT_EQ(ReadIniText(doc, std::string("[S]\nname = ") + r.value + "\n"), 0);
    ASSERT_EQ(IniSetWriteOptions(doc, 20, 0, 8), 1);
    int result = 1;
    const std::string text = WriteIniText(doc, &result);
    ASSERT_EQ(result, 0) << r.name;
    // Keeping the value intact wins over the maximum line length, so this line is longer than 20.
    EXPECT_EQ(text, std::string("[S]\nname = ") + r.value + "\n\n") << r.name;
    IniDoc back;
    ASSERT_EQ(ReadIniText(back, text), 0);
    EXPECT_EQ(Content(back), Content(doc)) << r.name;
  }
}

// A split value followed by an item named like a later continuation line
// ("Address Line2") read back as one item: the follower's value was appended
// to the split value and the follower was gone. Such a value stays whole,
// quoted or not; an ordinary follower leaves the split as it was.
TEST(IniWriterSplit, ValueFollowedByAContinuationNameStaysWhole) {
  const std::string value = "abcdefghijklmnopqrstuvwxyz0123";
  // The text before " Line" does not matter, and neither does the number or its count of digits.
  // "Address" lacks the ending and "Address Line2x" has a letter after the digit, so neither is
  // taken for a continuation.
  struct Row {
    const char* follower;
    int quote;
    const char* expected;  // the line of the value, or null for a split
  } rows[] = {
      {"Address Line2", 0, "Url = abcdefghijklmnopqrstuvwxyz0123\n"},
      {"Address Line0", 0, "Url = abcdefghijklmnopqrstuvwxyz0123\n"},
      {"Address Line0003", '"', "Url = \"abcdefghijklmnopqrstuvwxyz0123\"\n"},
      {"Address", 0, nullptr},
      {"Address Line2x", 0, nullptr},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    ASSERT_EQ(IniPut(doc, "S", "Url", value.c_str(), r.quote), 1);
    ASSERT_EQ(IniPut(doc, "S", r.follower, "x", 0), 1);
    // "Url Line0001 = " takes 15 of the 22 characters, so the value of 30 would need several
    // pieces.
    ASSERT_EQ(IniSetWriteOptions(doc, 22, 0, 8), 1);
    int result = 1;
    const std::string text = WriteIniText(doc, &result);
    ASSERT_EQ(result, 0) << r.follower;
    if (r.expected != nullptr) {
      EXPECT_EQ(text, std::string("[S]\n") + r.expected + r.follower + " = x\n\n") << r.follower;
    } else {
      // The 17 characters are the header line with 4 and "Url Line0001 " with 13. They are enough
      // to show that the split took place.
      EXPECT_EQ(text.compare(0, 17, "[S]\nUrl Line0001 "), 0) << r.follower << "\n" << text;
    }
    IniDoc back;
    ASSERT_EQ(ReadIniText(back, text), 0);
    EXPECT_EQ(Content(back), Content(doc)) << r.follower << "\n" << text;
  }
}

// A representative document: implicit section, quotes of both kinds,
// escapes, a long value, a section made in memory.
void FillRepresentative(IniHandle ini) {
  // The options must be set before reading, since the first item stands above any header. A failed
  // ASSERT leaves this function but not the test that called it.
  IniSetReadOptions(ini, 2 | 4 | 8);
  ASSERT_EQ(ReadIniText(ini,
                        "top = level\n"
                        "[VANTRELD]\r\nServiceLocatorPort = 3580\r\nAcceptLocalOnly=True\r\n"
                        "; comment\r\n[Strings]\nsq = ' padded '\nempty = \"\"\n"),
            0);
  ASSERT_EQ(IniPutString(ini, "Strings", "escaped", "tab\there \"quoted\" back\\slash\n"), 1);
  // At 80 characters the prefix and quotes take 18, so this value is split into pieces of 62, five
  // in all.
  ASSERT_EQ(IniPutString(ini, "Strings", "long", std::string(300, 'L').c_str()), 1);
  ASSERT_EQ(IniPutDouble(ini, "Numbers", "pi", 3.14159265358979), 1);
  ASSERT_EQ(IniPutInt(ini, "Numbers", "neg", -42), 1);
}

TEST(IniWriterRoundTrip, ReadWriteReadUnderWriteFlags) {
  // The flags change only the form of the text, such as blanks, empty lines and the leading byte
  // order mark of flag 1. The content read back must be equal under each of them.
  for (int flags : {46, 0, 16, 1 | 8 | 16}) {
    IniDoc doc;
    FillRepresentative(doc);
    IniSetWriteOptions(doc, 80, 0, flags);
    int result = 1;
    const std::string text = WriteIniText(doc, &result);
    ASSERT_EQ(result, 0) << flags;
    IniDoc back;
    IniSetReadOptions(back, 2 | 4 | 8);
    ASSERT_EQ(ReadIniText(back, text), 0) << flags;
    EXPECT_EQ(Content(back), Content(doc)) << "flags " << flags << "\n" << text;
    const char* s = nullptr;
    ASSERT_EQ(IniGetPointerToString(back, "Strings", "escaped", &s), 1);
    EXPECT_STREQ(s, "tab\there \"quoted\" back\\slash\n");
  }
}

TEST(IniWriterStream, FilePtrRefusesSafeModeThenRewrites) {
  ScratchDir dir;
  const std::string path = dir.File("s.ini");
  // The old content is much longer than the new document, so any of it left after the rewrite
  // would show.
  WriteWholeFile(path, std::string(500, '#'));
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(IniWriteToFilePtr(doc, nullptr, 0), -22);
  // The options of a new document ask for safe replacement, flag 2. That needs a file name to
  // replace, and a stream has none, so the write is refused until the flag is taken out.
  EXPECT_EQ(IniWriteToFilePtr(doc, f, 0), -5);
  IniSetWriteOptions(doc, 80, 0, 46 & ~2);
  EXPECT_EQ(IniWriteToFilePtr(doc, f, 0), 0);
  // The file is read through a second stream while f is still open, so the write must have flushed
  // its output.
  EXPECT_EQ(ReadWholeFile(path), "[S]\nk = v\n\n");
  // A last argument of 1 adds to the end, while 0 starts the file afresh.
  EXPECT_EQ(IniWriteToFilePtr(doc, f, 1), 0);
  EXPECT_EQ(ReadWholeFile(path), "[S]\nk = v\n\n[S]\nk = v\n\n");
  IniSetWriteOptions(doc, 80, 0, 1 | 8);
  EXPECT_EQ(IniWriteToFilePtr(doc, f, 0), 0);
  EXPECT_EQ(ReadWholeFile(path), "\xEF\xBB\xBF[S]\nk = v\n\n");
  fclose(f);
  EXPECT_EQ(IniIsFileNewer(doc), -4) << "stream writes remember no name";

  FILE* readOnly = fopen(path.c_str(), "rb");
  EXPECT_EQ(IniWriteToFilePtr(doc, readOnly, 0), -13);
  fclose(readOnly);
}

TEST(IniWriterFile, TemporaryNameRules) {
  // The fixed name puts .TMP in place of the last extension. A name that already ends in .TMP gets
  // a second one, so that the temporary file differs from its target. A dot in a directory name is
  // no extension, and a path without a directory is only added to.
  struct Row {
    const char* path;
    const char* temp;
  } rows[] = {
      {"/dir/a.ini", "/dir/a.TMP"},   {"/dir/a.TMP", "/dir/a.TMP.TMP"}, {"a.ini", "a.ini.TMP"},
      {"/d.x/file", "/d.x/file.TMP"}, {"/dir/a.b.ini", "/dir/a.b.TMP"},
  };
  for (const Row& r : rows) {
    char out[kIniMaxWritePathLength + 1];
    ASSERT_EQ(zvini_BuildTempName(r.path, 0, out, sizeof(out)), 1) << r.path;
    EXPECT_STREQ(out, r.temp);
  }
  char out[kIniMaxWritePathLength + 1];
  // The unique name drops the target's own name but keeps its directory, so that both files are on
  // one file system, as a rename requires.
  ASSERT_EQ(zvini_BuildTempName("/dir/settings.ini", 1, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/dir/ini$$.TMPXXXXXX");
  ASSERT_EQ(zvini_BuildTempName("settings.ini", 1, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "ini$$.TMPXXXXXX");
  // This name has no extension to replace, so the four characters of .TMP bring it exactly to the
  // maximum. One more character no longer fits and is refused.
  const std::string longest(kIniMaxWritePathLength - 4, 'a');
  EXPECT_EQ(zvini_BuildTempName(longest.c_str(), 0, out, sizeof(out)), 1);
  EXPECT_EQ(zvini_BuildTempName((longest + "b").c_str(), 0, out, sizeof(out)), 0);
}

TEST(IniWriterFile, SafeReplacementKeepsModeAndLeavesNoTemporary) {
  // Flags 46 work with a unique temporary name, 2 | 8 with the fixed one. Both ways must give the
  // same outcome.
  for (int flags : {46, 2 | 8, 2 | 4 | 8 | 32}) {
    ScratchDir dir;
    const std::string path = dir.File("settings.ini");
    WriteWholeFile(path, "old");
    // 0604 is neither the 0600 of a temporary file nor the 0644 of a new one, so it can only have
    // been taken over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    IniDoc doc;
    ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
    IniSetWriteOptions(doc, 80, 0, flags);
    EXPECT_EQ(IniWriteToFile(doc, path.c_str()), 0) << flags;
    EXPECT_EQ(ReadWholeFile(path), "[S]\nk = v\n\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << flags;
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(dir.Listing(), "settings.ini") << flags;
    EXPECT_EQ(IniIsFileNewer(doc), 0);

    // With no old file there is nothing to take rights from, and the write must still succeed and
    // clean up.
    const std::string fresh = dir.File("fresh.ini");
    EXPECT_EQ(IniWriteToFile(doc, fresh.c_str()), 0);
    EXPECT_EQ(dir.Listing(), "fresh.ini settings.ini") << flags;
  }
}

TEST(IniWriterFile, SafeReplacementKeepsAnotherUsersOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  for (int flags : {46, 2 | 8}) {
    ScratchDir dir;
    const std::string path = dir.File("settings.ini");
    WriteWholeFile(path, "old");
    // A replacement starts out as a new file of the user who writes it, here root. Owner, group
    // and mode therefore have to be carried over one by one.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    IniDoc doc;
    ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
    IniSetWriteOptions(doc, 80, 0, flags);
    ASSERT_EQ(IniWriteToFile(doc, path.c_str()), 0) << flags;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << flags;
    EXPECT_EQ(st.st_gid, 65534u) << flags;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << flags;
  }
}

TEST(IniWriterFile, HardLinkPlantedAtTheFixedTemporaryNameIsNotWrittenThrough) {
  ScratchDir dir;
  const std::string path = dir.File("settings.ini");
  const std::string other = dir.File("other.txt");
  WriteWholeFile(path, "old");
  WriteWholeFile(other, "precious");
  // settings.TMP is the fixed name that flags 2 | 8 lead to. Opening it as it stands and emptying
  // it would destroy other.txt, since both names share one file. The old name must be removed
  // first and a new file created.
  ASSERT_EQ(link(other.c_str(), dir.File("settings.TMP").c_str()), 0);
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
  IniSetWriteOptions(doc, 80, 0, 2 | 8);
  EXPECT_EQ(IniWriteToFile(doc, path.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(path), "[S]\nk = v\n\n");
  EXPECT_EQ(ReadWholeFile(other), "precious");
  EXPECT_EQ(dir.Listing(), "other.txt settings.ini");
}

// A reader who opens the temporary file while it is written keeps reading
// it, so it must not be open to more users than the owner before the old
// file's rights are put on.
TEST(IniWriterFile, TemporaryFileIsOwnerOnlyWhileAnOldFileIsReplaced) {
  ScratchDir dir;
  struct stat old = {};
  old.st_mode = S_IFREG | 0640;
  struct stat st;
  // The path is passed as a writable buffer, because the X characters are replaced by the name
  // actually chosen.
  std::string unique = dir.File("ini$$.TMPXXXXXX");
  ASSERT_EQ(zvini_CreateUniqueTempFile(&unique[0], &old), 0);
  ASSERT_EQ(stat(unique.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string fresh = dir.File("ini$$.TMPXXXXXX");
  ASSERT_EQ(zvini_CreateUniqueTempFile(&fresh[0], nullptr), 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "no old file: the usual rights";

  const std::string fixed = dir.File("settings.TMP");
  WriteWholeFile(fixed, "stale");
  ASSERT_EQ(chmod(fixed.c_str(), 0666), 0);
  FILE* f = zvini_OpenTempForWrite(fixed.c_str(), 0, 0600);
  ASSERT_NE(f, nullptr);
  // Asking the open stream and not the path makes sure that the file checked is the one that will
  // be written.
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a stale file's rights are not taken over";
  EXPECT_EQ(st.st_size, 0);
  fclose(f);
}

TEST(IniWriterFile, FailedWriteLeavesTargetOrRemovesIt) {
  ScratchDir dir;
  const std::string path = dir.File("t.ini");
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "S", "k", std::string(100, 'x').c_str(), 0), 1);
  for (int flags : {46, 2 | 8}) {
    WriteWholeFile(path, "keep me");
    // "k Line0001 = " alone takes 13 characters, so a limit of 10 leaves no room and the write
    // fails halfway, after the header.
    IniSetWriteOptions(doc, 10, 0, flags);
    EXPECT_EQ(IniWriteToFile(doc, path.c_str()), -2);
    EXPECT_EQ(ReadWholeFile(path), "keep me") << flags;
    EXPECT_EQ(dir.Listing(), "t.ini") << flags;
  }
  // Without flag 2 the target itself is opened and emptied, so the old text is lost by the time
  // the item fails.
  IniSetWriteOptions(doc, 10, 0, 8);
  EXPECT_EQ(IniWriteToFile(doc, path.c_str()), -2);
  EXPECT_EQ(dir.Listing(), "") << "without safe replacement the emptied target is removed";
  EXPECT_EQ(IniIsFileNewer(doc), -4);
}

TEST(IniWriterFile, TooLongPathsAreRefusedUntouched) {
  ScratchDir dir;
  std::string deep = dir.path;
  // Builds the depth in steps, as a single name may not be longer than 255 on common file systems.
  // The scratch path has 22 characters; three levels of 61 give 205, and the last one adds 36, for
  // 241.
  while (deep.size() < 230) {
    deep += "/" + std::string(std::min<size_t>(60, 240 - deep.size()), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  // Fits 255 itself, but not with the unique temporary name.
  std::string target = deep + "/" + std::string(254 - deep.size(), 'f');
  // The target has exactly 255 characters. The unique temporary name needs 241 + 1 + 15 = 257, so
  // safe replacement must give up before it touches the file.
  ASSERT_LE(target.size(), 255u);
  WriteWholeFile(target, "original");
  IniDoc doc;
  ASSERT_EQ(IniPut(doc, "S", "k", "v", 0), 1);
  EXPECT_EQ(IniWriteToFile(doc, target.c_str()), -22);
  EXPECT_EQ(ReadWholeFile(target), "original");
  IniSetWriteOptions(doc, 80, 0, 8);
  EXPECT_EQ(IniWriteToFile(doc, target.c_str()), 0) << "no temporary name needed";
  EXPECT_EQ(ReadWholeFile(target), "[S]\nk = v\n\n");

  const std::string tooLong = deep + "/" + std::string(300 - deep.size(), 'g');
  EXPECT_EQ(IniWriteToFile(doc, tooLong.c_str()), -22);
  EXPECT_EQ(IniWriteToFile(doc, nullptr), -22);
  EXPECT_EQ(IniWriteToFile(doc, ""), -22);
  EXPECT_EQ(IniIsFileNewer(doc), 0) << "the name of the last success stays";
}

// Writes a small document to path with the write flags in the WRITE_FLAGS
// environment variable.
int WriteSmallDocument(const std::string& path) {
  IniHandle ini = IniNew(0);
  IniPut(ini, "S", "k", "v", 0);
  // RunUnprivileged passes a plain function one string, so the flags travel through the
  // environment. The variable must be set before the call, since atoi cannot take a null pointer.
  IniSetWriteOptions(ini, 80, 0, atoi(getenv("WRITE_FLAGS")));
  int result = IniWriteToFile(ini, path.c_str());
  IniDispose(ini);
  return result;
}

TEST(IniWriterFile, ReadOnlyDirectoryRefusesAndKeepsOldFile) {
  ScratchDir dir;
  const std::string path = dir.File("settings.ini");
  WriteWholeFile(path, "old text");
  // The file itself is open to everyone, so a refusal can only come from the directory, where a
  // temporary file would have to be created. Mode 0555 also lets the user nobody enter, which the
  // 0700 of mkdtemp would not.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  struct Row {
    int flags;
    int expected;
  } rows[] = {{46, -5003}, {2 | 8, -5004}};  // unique temporary name, or fixed one
  for (const Row& r : rows) {
    // Set before the fork so that the child inherits it.
    setenv("WRITE_FLAGS", std::to_string(r.flags).c_str(), 1);
    int result = RunUnprivileged(WriteSmallDocument, path);
    ASSERT_NE(result, -200) << "cannot become nobody";
    EXPECT_EQ(result, r.expected) << r.flags;
    EXPECT_EQ(ReadWholeFile(path), "old text");
    EXPECT_EQ(dir.Listing(), "settings.ini");
  }
}

TEST(IniWriterFile, IsFileNewerAndRemoveFile) {
  ScratchDir dir;
  const std::string path = dir.File("n.ini");
  WriteWholeFile(path, "[S]\nk=v\n");
  IniDoc doc;
  ASSERT_EQ(IniReadFromFile(doc, path.c_str()), 0);
  EXPECT_EQ(IniIsFileNewer(doc), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Moves the file's time one second past the one remembered at reading, which saves the test from
  // waiting.
  utimbuf later = {st.st_atime, st.st_mtime + 1};
  ASSERT_EQ(utime(path.c_str(), &later), 0);
  EXPECT_EQ(IniIsFileNewer(doc), 1);
  EXPECT_EQ(zvini_RemoveFileIfExists(path.c_str()), 0);
  // The second call finds nothing to remove and says so with -1. The document still remembers the
  // name, so asking about the vanished file gives an error and not "unchanged".
  EXPECT_EQ(zvini_RemoveFileIfExists(path.c_str()), -1);
  EXPECT_EQ(IniIsFileNewer(doc), -22);
}

}  // namespace
