// The text reader: line splitting, line kinds, quotes, duplicates,
// continuation runs, the file entry points and hostile input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "IniTestHelpers.h"

namespace {

std::string Dump(IniHandle ini) { return DescribeIni(ini); }

TEST(IniReaderLines, TerminatorsPairAndNumberLines) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
    int unrecognized;
  } rows[] = {
      {"LF", "[V]\nP = 3580\n", "[V@1] P=3580|0@2", -1},
      {"CR LF", "[V]\r\nP = 3580\r\n", "[V@1] P=3580|0@2", -1},
      {"CR", "[V]\rP = 3580\r", "[V@1] P=3580|0@2", -1},
      {"LF CR", "[V]\n\rP = 3580\n\r", "[V@1] P=3580|0@2", -1},
      {"no final terminator", "[V]\nP = 3580", "[V@1] P=3580|0@2", -1},
      {"mixed", "[V]\na=1\r\nb=2\rc=3\n\rd=4", "[V@1] a=1|0@2 b=2|0@3 c=3|0@4 d=4|0@5", -1},
      {"blank LF", "[V]\na=1\n\nb=2\n", "[V@1] a=1|0@2 b=2|0@4", 3},
      {"blank CR LF", "[V]\r\na=1\r\n\r\nb=2\r\n", "[V@1] a=1|0@2 b=2|0@4", 3},
      {"blank CR", "[V]\ra=1\r\rb=2", "[V@1] a=1|0@2 b=2|0@4", 3},
      {"leading single LF", "\n[V]\na=1", "[V@1] a=1|0@2", -1},
      {"leading single CR", "\r[V]\ra=1", "[V@1] a=1|0@2", -1},
      {"leading pair of LF", "\n\n[V]\na=1", "[V@2] a=1|0@3", 1},
      {"NUL terminates", std::string("[V]\0a=1\0", 8), "[V@1] a=1|0@2", -1},
      {"CR NUL pair", std::string("[V]\r\0a=1", 8), "[V@1] a=1|0@2", -1},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, r.text), 0) << r.name;
    EXPECT_EQ(Dump(doc), r.expected) << r.name;
    EXPECT_EQ(IniLineOfFirstUnrecognizedLine(doc), r.unrecognized) << r.name;
  }
}

// The splitter looks at eight bytes at a time: terminators and the control
// bytes below them that are no terminators (tab, vertical tab, form feed)
// at every offset in a word, with every kind of line end.
TEST(IniReaderLines, TerminatorsAndControlBytesAtEveryOffset) {
  // The NUL end is built by count, because a literal holding one NUL would turn into an empty
  // string.
  const std::string ends[] = {"\n", "\r", std::string(1, '\0'), "\r\n"};
  for (const std::string& end : ends) {
    std::string text = "[V]" + end;
    std::string expected = "[V@1]";
    for (int offset = 1; offset <= 20; ++offset) {
      const std::string name = "k" + std::to_string(offset);
      const std::string value = std::string(static_cast<size_t>(offset), 'x') + "\t\v\fy";
      text += name + "=" + value + end;
      expected += " " + name + "=" + value + "|0@" + std::to_string(offset + 1);
    }
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, text), 0);
    EXPECT_EQ(Dump(doc), expected) << "line end " << static_cast<int>(end[0]);
  }
}

// The flags add up: 1 keeps an unquoted empty value, 2 strips double quotes, and 8 makes a colon a
// separator and keeps items before the first header in a section named (null) at line -1. The
// first separator splits the line, so e=f:g has the value f:g. Without flag 8 an item before any
// header is dropped yet not reported as unrecognized, whereas junk in that place is.
TEST(IniReaderLines, KindsOfLine) {
  struct Row {
    const char* text;
    int flags;
    std::string expected;
    int unrecognized;
  } rows[] = {
      {"[S]\n; a=1\n  ;b=2\nc=3 ; note", 2, "[S@1] c=3 ; note|0@4", -1},
      {"[ Main ] trailing\na=1", 2, "[Main@1] a=1|0@2", -1},
      {"[Main\na=1", 2, "", 1},
      {"[ ]\na=1", 2, "", 1},
      {"[]", 2, "", 1},
      {"[S]\nno separator", 2, "[S@1]", 2},
      {"[S]\n = value", 2, "[S@1]", 2},
      {"[S]\n   \t ", 2, "[S@1]", 2},
      {"[S]\nkey=", 2, "[S@1]", 2},
      {"[S]\nkey=  ", 1, "[S@1] key=|0@2", -1},
      {"[S]\nkey=\"\"", 2, "[S@1] key=|34@2", -1},
      {"[S]\nkey=\"\"", 3, "[S@1] key=|34@2", -1},
      {"[S]\n a b = c = d ", 2, "[S@1] a b=c = d|0@2", -1},
      {"[S]\na:b\nc:=d\ne=f:g", 8, "[S@1] a=b|0@2 c=d|0@3 e=f:g|0@4", -1},
      {"[S]\na:b", 2, "[S@1]", 2},
      {"a=b\n[S]\nc=d", 2, "[S@2] c=d|0@3", -1},
      {"a=b\n[S]\nc=d", 8, "[(null)@-1] a=b|0@1[S@2] c=d|0@3", -1},
      {"junk\n[S]", 2, "[S@2]", 1},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    IniSetReadOptions(doc, r.flags);
    ASSERT_EQ(ReadIniText(doc, r.text), 0) << r.text;
    EXPECT_EQ(Dump(doc), r.expected) << r.text;
    EXPECT_EQ(IniLineOfFirstUnrecognizedLine(doc), r.unrecognized) << r.text;
  }
}

// Stripping needs a matching quote at both ends and two separate characters, so a lone quote stays
// in the value. Only the outer layer goes: with flags 6, which is 2 plus 4, a single-quoted a
// inside double quotes keeps its single quotes. The quote field records the character code of what
// was stripped, 34 or 39, or 0 for nothing.
TEST(IniReaderLines, Quotes) {
  struct Row {
    const char* value;
    int flags;
    const char* expected;
    int quote;
  } rows[] = {
      {"\" x \"", 2, " x ", 34}, {"\" x \"", 0, "\" x \"", 0},
      {"' x '", 2, "' x '", 0},  {"' x '", 4, " x ", 39},
      {"\"'a'\"", 6, "'a'", 34}, {"\"", 2, "\"", 0},
      {"\"a", 2, "\"a", 0},      {"a\"", 2, "a\"", 0},
      {"'\"", 6, "'\"", 0},      {"\"a\\\"b\"", 2, "a\\\"b", 34},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    IniSetReadOptions(doc, r.flags);
    ASSERT_EQ(ReadIniText(doc, std::string("[S]\nk = ") + r.value + "\n"), 0);
    const char* v = nullptr;
    ASSERT_EQ(IniGetPointerToRawString(doc, "S", "k", &v), 1) << r.value;
    EXPECT_STREQ(v, r.expected) << r.value << " flags " << r.flags;
    EXPECT_EQ(EntryOf(IniFindSection(doc, "S"), 1)->quote, r.quote) << r.value;
  }
}

TEST(IniReaderLines, DuplicatesUpdateOrAdd) {
  const std::string text = "[S]\na=1\nA=\"2\"\n[T]\nx=1\n[s]\nb=3\n";
  IniDoc on;
  ASSERT_EQ(ReadIniText(on, text), 0);
  EXPECT_EQ(Dump(on), "[S@6] a=2|34@3 b=3|0@7[T@4] x=1|0@5");
  EXPECT_EQ(IniLineOfLastAccess(on), 2) << "the replaced item's earlier line";

  IniDoc off;
  IniSetDuplicateChecking(off, 0);
  ASSERT_EQ(ReadIniText(off, text), 0);
  EXPECT_EQ(Dump(off), "[S@1] a=1|0@2 A=2|34@3[T@4] x=1|0@5[s@6] b=3|0@7");
  EXPECT_EQ(IniLineOfLastAccess(off), -1);
}

// The second text is accepted only if flag 8 survived the first read, and the final -1 shows that
// the junk line of the first text was forgotten.
TEST(IniReaderLines, ReadingReplacesContentButKeepsOptions) {
  IniDoc doc;
  IniSetReadOptions(doc, 8);
  ASSERT_EQ(ReadIniText(doc, "[Old]\nx=1\njunk"), 0);
  ASSERT_EQ(ReadIniText(doc, "a:b"), 0);
  EXPECT_EQ(Dump(doc), "[(null)@-1] a=b|0@1");
  EXPECT_EQ(IniLineOfFirstUnrecognizedLine(doc), -1);
}

// A run starts only at number 1 and takes the name of its first line. The lines directly after it
// join whatever their base name or number, as long as the number is not 1, so a, b and c give
// a=123. An ordinary item such as q ends the run, and a later p Line0003 stays an item of its own.
// A marker without digits, with letters after them or with a number too large is part of the name.
TEST(IniReaderContinuation, RunsAreJoined) {
  struct Row {
    const char* text;
    std::string expected;
  } rows[] = {
      {"v Line0001=\"ab\"\nv Line0002=\"cd\"", "v=abcd|34@2"},
      {"a Line0001=1\nb Line0003=2\nc Line0002=3", "a=123|0@2"},
      {"x Line1=solo", "x=solo|0@2"},
      {"y Line0002=orphan", "y Line0002=orphan|0@2"},
      {"My Line Line0001=kept", "My Line Line0001=kept|0@2"},
      {"p Line0001=a\np Line0002=b\nq=mid\np Line0003=c", "p=ab|0@2 q=mid|0@4 p Line0003=c|0@5"},
      {"r Line0001=a\nr Line0001=b", "r=a|0@2 r=b|0@3"},
      {"s Line0001=a\ns Line0002=b\nt Line0001=c\nt Line0002=d", "s=ab|0@2 t=cd|0@4"},
      {"u Line=x\nw Line12a=y", "u Line=x|0@2 w Line12a=y|0@3"},
      {"z Line99999999999999999999=big", "z Line99999999999999999999=big|0@2"},
  };
  for (const Row& r : rows) {
    IniDoc doc;
    // With checking on, the second r would update the first, and the row could not show that
    // number 1 starts a new run.
    IniSetDuplicateChecking(doc, 0);
    ASSERT_EQ(ReadIniText(doc, std::string("[S]\n") + r.text), 0) << r.text;
    EXPECT_EQ(Dump(doc), "[S@1] " + r.expected) << r.text;
  }
}

TEST(IniReaderContinuation, AnalyzeItemNameOutputs) {
  // The odd starting value 5 makes sure that the flag is really written, not just left alone.
  int is = 5;
  long number = 0;
  char base[32] = "untouched";
  AnalyzeItemName("name Line0042", &is, &number, base);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(base, "name");
  // The marker is case-sensitive, so "line" does not count, and the outputs for number and base
  // may be null.
  AnalyzeItemName("name line0042", &is, nullptr, nullptr);
  EXPECT_EQ(is, 0);
  AnalyzeItemName(" Line7", nullptr, nullptr, nullptr);
}

TEST(IniReaderLength, LongLinesAreReadWhole) {
  for (size_t length : {254u, 255u, 256u, 511u, 512u, 2083u, 2084u, 2085u, 10000u, 3000000u}) {
    const std::string value(length, 'v');
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, "[S]\nk=" + value + "\nnext=1"), 0) << length;
    const char* v = nullptr;
    ASSERT_EQ(IniGetPointerToRawString(doc, "S", "k", &v), 1) << length;
    EXPECT_EQ(strlen(v), length);
    EXPECT_EQ(IniLineOfItem(doc, "S", "next"), 3) << length;
  }
}

TEST(IniReaderLength, LineOfExactlyTheBufferSizeStaysOneLine) {
  for (const char* end : {"\n", "\r\n", ""}) {
    // The second line is 2 + 253 = 255 characters as well, so both lines end exactly where the
    // buffer is full, once with no terminator behind the last one.
    const std::string first = "[S]" + std::string(252, ' ');  // 255 characters
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, first + "\nk=" + std::string(253, 'x') + end), 0);
    EXPECT_EQ(IniLineOfSection(doc, "S"), 1);
    EXPECT_EQ(IniLineOfItem(doc, "S", "k"), 2) << "a 255-character last line must not be lost";
    EXPECT_EQ(IniLineOfFirstUnrecognizedLine(doc), -1);
  }
}

// With room for four characters, abcdef arrives as abcd and ef. The line number moves on only with
// the piece that completes the line, so it is 0 and then 1. End of input is reported by a separate
// empty call after xy, and repeating that call changes nothing.
TEST(IniReaderInput, FileFunctionDeliversPiecesOfALine) {
  const std::string text = "abcdef\r\n\r\nxy";
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  // Zeroed memory lets the line count start at 0.
  IniLineFileContext* ctx = (IniLineFileContext*)calloc(1, sizeof(IniLineFileContext));
  ctx->stream = f;
  ctx->read = LineFileReadFromFile;
  char buf[8];
  int end = 0, complete = 0, line = -1;
  struct Step {
    const char* text;
    int end, complete, line;
  } steps[] = {{"abcd", 0, 0, 0}, {"ef", 0, 1, 1}, {"", 0, 1, 2},
               {"xy", 0, 1, 3},   {"", 1, 0, 3},   {"", 1, 0, 3}};
  for (const Step& s : steps) {
    // Stale Q bytes make a missing terminating NUL show up in the string comparison.
    memset(buf, 'Q', sizeof(buf));
    EXPECT_EQ(IniLineFileInputFunction(ctx, buf, 4, &end, &complete, &line), 0);
    EXPECT_STREQ(buf, s.text);
    EXPECT_EQ(end, s.end) << s.text;
    EXPECT_EQ(complete, s.complete) << s.text;
    EXPECT_EQ(line, s.line) << s.text;
  }
  free(ctx);
  fclose(f);
}

// Delivers one fixed line in slices of at most three bytes, then ends.
struct SliceInput {
  std::string text;
  size_t at = 0;
  int calls = 0;
  // The buffer must hold maxLength characters and a NUL. The call that delivers the last slice
  // sets lineComplete, and only the next one reports the end. Without the test of endOfInput that
  // next call would announce the line as complete a second time.
  static int Next(void* context, char* buffer, int maxLength, int* endOfInput, int* lineComplete,
                  int* lineNumber) {
    SliceInput* in = (SliceInput*)context;
    in->calls++;
    *endOfInput = in->at >= in->text.size();
    size_t n = std::min<size_t>({3, (size_t)maxLength, in->text.size() - in->at});
    memcpy(buffer, in->text.data() + in->at, n);
    buffer[n] = '\0';
    in->at += n;
    *lineComplete = !*endOfInput && in->at == in->text.size();
    *lineNumber = 7;
    return 0;
  }
};

TEST(IniReaderInput, IniReadAppendsWhatShortInputDelivers) {
  IniDoc doc;
  // The item has no header before it, so it is kept only under flag 8.
  IniSetReadOptions(doc, 8);
  SliceInput in{"key = a longer value"};
  ASSERT_EQ(IniRead(doc, SliceInput::Next, &in), 0);
  EXPECT_EQ(Dump(doc), "[(null)@-1] key=a longer value|0@7");
  // Slices of three bring the 20 characters in seven calls, and an eighth reports the end. The
  // generous bound catches a reader that keeps asking for input.
  EXPECT_LT(in.calls, 64);
}

TEST(IniReaderInput, InputErrorsArePassedOn) {
  IniDoc doc;
  auto failing = [](void*, char* buffer, int, int*, int*, int*) -> int {
    buffer[0] = '\0';
    return -5002;
  };
  EXPECT_EQ(IniRead(doc, failing, nullptr), -5002);
}

// A UTF-8 mark is skipped, while UTF-16 and UTF-32 marks in either byte order give -3. The
// document is filled beforehand to show that a refusal comes before the old content is cleared.
TEST(IniReaderFile, ByteOrderMarks) {
  struct Row {
    std::string text;
    int result;
  } rows[] = {
      {"\xEF\xBB\xBF[S]\nk=v", 0},
      {"\xFF\xFE[S]\nk=v", -3},
      {"\xFE\xFF[S]\nk=v", -3},
      {std::string("\xFF\xFE\0\0[S]", 7), -3},
      {std::string("\0\0\xFE\xFF[S]", 7), -3},
      {"\xFF\xFE", -3},
      {"\xEF\xBB", 0},  // too short to be a mark: read as text
  };
  for (const Row& r : rows) {
    IniDoc doc;
    ASSERT_EQ(ReadIniText(doc, "[Before]\nx=1"), 0);
    EXPECT_EQ(ReadIniText(doc, r.text), r.result);
    if (r.result == 0 && r.text.size() > 3) {
      EXPECT_EQ(Dump(doc), "[S@1] k=v|0@2");
    } else if (r.result < 0) {
      EXPECT_EQ(Dump(doc), "[Before@1] x=1|0@2") << "a refused text leaves the document";
    }
  }
}

TEST(IniReaderFile, NamedFileResultsAndRememberedName) {
  ScratchDir dir;
  const std::string path = dir.File("vantreld.ini");
  WriteWholeFile(path, "[VANTRELD]\nServiceLocatorPort = 3580\n");
  IniDoc doc;
  EXPECT_EQ(IniReadFromFile(doc, nullptr), -22);
  EXPECT_EQ(IniReadFromFilePtr(doc, nullptr), -22);
  EXPECT_EQ(IniReadFromFile(doc, dir.File("missing.ini").c_str()), -22);
  EXPECT_EQ(IniIsFileNewer(doc), -4) << "a failed read remembers no name";
  ASSERT_EQ(IniReadFromFile(doc, path.c_str()), 0);
  unsigned port = 0;
  EXPECT_EQ(IniGetUInt(doc, "VANTRELD", "ServiceLocatorPort", &port), 1);
  EXPECT_EQ(port, 3580u);
  EXPECT_EQ(IniIsFileNewer(doc), 0);
  EXPECT_EQ(IniReadFromFile(doc, dir.File("missing.ini").c_str()), -22);
  EXPECT_EQ(IniIsFileNewer(doc), 0) << "the remembered name survives a failed read";
  // Opening a directory for reading succeeds on Linux and only the read fails, hence the code of a
  // read error and not -22.
  ASSERT_EQ(IniReadFromFile(doc, dir.path.c_str()), -5002) << "a directory cannot be read";
}

// Owns its document from creation to disposal, so that only the result code leaves the call made
// through RunUnprivileged.
int ReadIntoNewDocument(const std::string& path) {
  IniHandle ini = IniNew(0);
  int result = IniReadFromFile(ini, path.c_str());
  IniDispose(ini);
  return result;
}

TEST(IniReaderFile, UnreadableFileGives5001) {
  ScratchDir dir;
  const std::string path = dir.File("locked.ini");
  WriteWholeFile(path, "[S]\nk=v\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // The unprivileged reader must be able to search the directory. Otherwise the locked and the
  // absent file could not be told apart.
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  EXPECT_EQ(RunUnprivileged(ReadIntoNewDocument, path), -5001);
  EXPECT_EQ(RunUnprivileged(ReadIntoNewDocument, dir.File("absent.ini")), -22);
}

TEST(IniReaderFile, PathTooLongForTheNameFieldIsRefusedUntouched) {
  ScratchDir dir;
  std::string path = dir.path + "/";
  while (path.size() < 250) path += "d";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // One path component may have at most 255 characters on Linux, so the length is spread over two:
  // 250 for the directory, then a slash and 50 for the file, 301 in all.
  path += "/" + std::string(300 - path.size(), 'f');
  WriteWholeFile(path, "[New]\nk=v\n");
  // Proves that the file exists and can be read, so the -22 below comes from the length of the
  // path.
  ASSERT_EQ(ReadWholeFile(path), "[New]\nk=v\n");
  IniDoc doc;
  ASSERT_EQ(ReadIniText(doc, "[Old]\nx=1"), 0);
  EXPECT_EQ(IniReadFromFile(doc, path.c_str()), -22);
  EXPECT_EQ(Dump(doc), "[Old@1] x=1|0@2");
  EXPECT_EQ(IniReadFromFile(doc, std::string(259, 'a').c_str()), -22) << "missing, fits";
}

TEST(IniReaderHostile, TruncatedConstructsAndArbitraryBytes) {
  const std::string endings[] = {"[S", "[S]\nk=\"abc", "[S]\nk='",  "[",          "[S]\nk=",
                                 "\r", "\0",           "[S]\nk=\\", "[S]\nk=\\x", "[S]\nk=\\x4"};
  for (const std::string& text : endings) {
    IniDoc doc;
    // 15 turns on all four read flags.
    IniSetReadOptions(doc, 15);
    EXPECT_EQ(ReadIniText(doc, text), 0) << text;
    const char* v = nullptr;
    IniGetPointerToString(doc, "S", "k", &v);
  }
  // The fixed seed repeats the same texts in each run, so the printed round number is enough to
  // find a failing one.
  std::mt19937 rng(20261230);
  const char alphabet[] = "[]=:;\"'\\ \t\r\n\0abLine0123x";
  for (int round = 0; round < 300; round++) {
    std::string text;
    size_t length = rng() % 600;
    for (size_t i = 0; i < length; i++) {
      // Odd rounds use arbitrary bytes, even rounds only characters that matter to the syntax.
      // Subtracting 1 leaves out the closing NUL of the literal but keeps the one in its middle.
      text += (round % 2) ? (char)(rng() & 0xFF) : alphabet[rng() % (sizeof(alphabet) - 1)];
    }
    IniDoc doc;
    IniSetReadOptions(doc, round % 16);
    IniSetDuplicateChecking(doc, round % 3 != 0);
    int result = ReadIniText(doc, text);
    // Arbitrary bytes can happen to begin like a refused byte-order mark, so -3 is a valid result
    // too.
    EXPECT_TRUE(result == 0 || result == -3) << round;
    WriteIniText(doc);
  }
}

}  // namespace
