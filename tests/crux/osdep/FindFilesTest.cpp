/*
 * Exercises wildcardfit on plain strings, then FindFiles against a real scratch directory. Each
 * fixture test builds a wide pattern from the scratch path, passes it to getFilenames and turns
 * the result back into narrow strings, sorted unless the order itself is under test. The calls
 * come in two forms, with and without flags. The two agree on which names match but differ on
 * failure: a directory that can't be listed gives an empty result without flags and a PosixError
 * with them. Names or patterns that can't be converted make both forms throw.
 */
#include "crux/osdep/FindFiles.h"

#include "crux/exception/InvalidArgument.h"
#include "crux/osdep/PosixError.h"
#include "ScratchDirHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zv::crux::Vector;
using zv::crux::WideString;
using zv::crux::osdep::FindFiles;
using zv::crux::osdep::wildcardfit;

// The result is copied into a std::string before the temporary AnsiString that owns the characters
// is destroyed.
std::string Narrow(const WideString& wide) { return zv::crux::AnsiString(wide).c_str(); }

// Keeps the order of the listing, which the dot entry test depends on.
std::vector<std::string> InOrder(const Vector<WideString>& found) {
    std::vector<std::string> paths;
    for (const WideString& path : found)
        paths.push_back(Narrow(path));
    return paths;
}

// Sorting is by byte value, so '.' comes before capitals and capitals before small letters.
// Expected lists must be written that way: ".hidden.txt", "B.Txt", "a.txt".
std::vector<std::string> Sorted(const Vector<WideString>& found) {
    std::vector<std::string> paths = InOrder(found);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A star may stand for nothing, a question mark for exactly one character, and brackets and
// backslashes only for themselves. The row "*b?d" against "abxdbcd" needs a second try: stopping
// at the first 'b' matches "bxd" but leaves "bcd" over, so the star has to grow to "abxd" before
// the rest fits.
TEST(WildcardTest, MatchesWholeNamesIgnoringCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},    {"*", ".x", true},          {"a?c", "abc", true},
        {"a?c", "ac", false},       {"a?c", "abcd", false},     {"*a", "aa", true},
        {"*a", "ab", false},        {"a*", "a", true},          {"", "a", false},
        {"*.TXT", "b.txt", true},   {"*.txt", "B.Txt", true},   {"*.txt", "a.txt.bak", false},
        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"*b?d", "abxdbcd", true},
        {"**x", "x", true},         {"*?", "ab", true},         {"[a]", "[a]", true},
        {"[a]", "a", false},        {"a\\b", "a\\b", true},     {"abc", "ABC", true},
        {"ab", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcardfit(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// Found by fuzzing: a pattern of many stars against a long name that almost
// matches took exponential time (one recursion per star and position).
TEST(WildcardTest, ManyStarsAgainstALongNameAnswerAtOnce) {
    // Builds "*a" thirty times, so the pattern needs at least thirty letters 'a' and can spread
    // them over the name in a huge number of ways.
    std::string stars;
    for (int i = 0; i < 30; ++i)
        stars += "*a";
    const std::string name(200, 'a');
    // The name has no 'b', so no way of sharing out the 200 letters can succeed. This is the case
    // in which a matcher that tries them all would not finish.
    EXPECT_FALSE(wildcardfit((stars + "*b").c_str(), name.c_str()));
    // The last star takes the 170 letters left over once each "*a" has used one.
    EXPECT_TRUE(wildcardfit((stars + "*").c_str(), name.c_str()));
    EXPECT_TRUE(wildcardfit((stars + "*b").c_str(), (name + "b").c_str()));
}

// Holds two visible text files whose names differ in case, a hidden file, a directory and a link.
// Tests add further entries themselves, so a new entry here changes the lists and the count they
// expect.
class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"a.txt", "B.Txt", ".hidden.txt", "notes.md"})
            scratch::WriteFile(dir.at(file), "x");
        scratch::MakeDir(dir.at("sub"));
        // The link stores the bare text "notes.md", which is what the ResolveSymLinks case expects
        // back, without the scratch path.
        scratch::MakeLink("notes.md", dir.at("link"));
    }

    WideString Pattern(const std::string& relative) const {
        return WideString(dir.at(relative).c_str());
    }
    std::string At(const std::string& relative) const { return dir.at(relative); }

    scratch::ScratchDir dir;
    FindFiles finder;
};

TEST_F(FindFilesTest, HiddenNamesOnlyOnRequest) {
    // The pattern is in capitals, yet finds "a.txt" and "B.Txt", so case is ignored in listings
    // too. The hidden file fits the pattern as well and is held back only because the flag is
    // absent.
    EXPECT_EQ(Sorted(finder.getFilenames(Pattern("*.TXT"))),
              (std::vector<std::string>{At("B.Txt"), At("a.txt")}));
    EXPECT_EQ(Sorted(finder.getFilenames(Pattern("*.TXT"), FindFiles::IncludeHidden)),
              (std::vector<std::string>{At(".hidden.txt"), At("B.Txt"), At("a.txt")}));
}

// DirectoriesOnly also adds a slash to each path, and ResolveSymLinks replaces the path by the
// text of the link. The ".*" row shows that IncludeHidden alone does not bring in "." and "..",
// although both fit the pattern.
TEST_F(FindFilesTest, FlagsShapeTheListing) {
    struct Case {
        const char* name;
        const char* pattern;
        FindFiles::FindFlags flags;
        std::vector<std::string> expected; // sorted
    } cases[] = {
        {"no flags",
         "*",
         FindFiles::NoFlags,
         {At("B.Txt"), At("a.txt"), At("link"), At("notes.md"), At("sub")}},
        {"directories only", "*", FindFiles::DirectoriesOnly, {At("sub/")}},
        {"links resolved to their text", "l*", FindFiles::ResolveSymLinks, {"notes.md"}},
        {"links kept", "l*", FindFiles::NoFlags, {At("link")}},
        {"hidden", ".*", FindFiles::IncludeHidden, {At(".hidden.txt")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(finder.getFilenames(Pattern(c.pattern), c.flags)), c.expected) << c.name;
}

// Directories are told by the type readdir gives, links and entries of
// unknown type by stat: a link to a directory is one, a link to a file, a
// dangling link, a pipe and a file are not.
TEST_F(FindFilesTest, DirectoriesOnlyByTypeAndThroughLinks) {
    scratch::MakeDir(dir.at("sub/deeper"));
    scratch::MakeLink("sub", dir.at("dirlink"));
    scratch::MakeLink("nowhere", dir.at("dangling"));
    ASSERT_EQ(::mkfifo(dir.at("pipe").c_str(), 0600), 0);
    // Of the matching entries only "sub" and the link to it remain. The link is listed under its
    // own name, not that of its target.
    EXPECT_EQ(Sorted(finder.getFilenames(Pattern("*"), FindFiles::DirectoriesOnly)),
              (std::vector<std::string>{At("dirlink/"), At("sub/")}));
    EXPECT_EQ(Sorted(finder.getFilenames(Pattern("sub/*"), FindFiles::DirectoriesOnly)),
              (std::vector<std::string>{At("sub/deeper/")}));
}

TEST_F(FindFilesTest, DotEntriesComeLastAndOnce) {
    // Nothing fits "zzz*", yet both dot entries are listed: they are added without regard to the
    // pattern.
    std::vector<std::string> none =
        InOrder(finder.getFilenames(Pattern("zzz*"), FindFiles::IncludeDotEntries));
    EXPECT_EQ(none, (std::vector<std::string>{At("."), At("..")}));

    std::vector<std::string> all = InOrder(
        finder.getFilenames(Pattern("*"), FindFiles::IncludeHidden | FindFiles::IncludeDotEntries));
    // The six visible and hidden entries of the fixture plus "." and ".." make eight. The
    // assertion stops the test before the indexing below if the list is shorter.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[6], At("."));
    EXPECT_EQ(all[7], At(".."));
    // "*" fits "." and ".." as well, so they could be listed once as matches and again as the
    // added entries.
    EXPECT_EQ(std::count(all.begin(), all.end(), At(".")), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), At("..")), 1);
}

TEST_F(FindFilesTest, SeparatorRules) {
    // A pattern with nothing after its last separator gives an empty list, not the contents of the
    // directory.
    EXPECT_TRUE(finder.getFilenames(Pattern("")).empty()) << "pattern ending with /";
    EXPECT_TRUE(finder.getFilenames(WideString((dir.path() + "\\").c_str())).empty());
    // A backslash separates directory and name just as a slash does, and the result comes back in
    // the form that At builds.
    EXPECT_EQ(InOrder(finder.getFilenames(WideString((dir.path() + "\\a*").c_str()))),
              (std::vector<std::string>{At("a.txt")}));
    EXPECT_TRUE(finder.getFilenames(WideString(L"/*")).empty());
    EXPECT_THROW(finder.getFilenames(WideString(L"/*"), FindFiles::NoFlags),
                 zv::crux::osdep::PosixError);
}

TEST_F(FindFilesTest, RelativePatternListsFromWorkingDirectory) {
    // With a null buffer getcwd allocates the text itself, so it has to be freed after the way
    // back.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    std::vector<std::string> plain = InOrder(finder.getFilenames(WideString(L"*.md")));
    std::vector<std::string> directories =
        InOrder(finder.getFilenames(WideString(L"*"), FindFiles::DirectoriesOnly));
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    ASSERT_EQ(::chdir(previous), 0);
    ::free(previous);
    // Results for a pattern without a directory part begin with "./".
    EXPECT_EQ(plain, (std::vector<std::string>{"./notes.md"}));
    EXPECT_TRUE(directories.empty()) << "relative paths are never directories";
}

TEST_F(FindFilesTest, MissingDirectoryByOverload) {
    EXPECT_TRUE(finder.getFilenames(Pattern("missing/*")).empty());
    try {
        finder.getFilenames(Pattern("missing/*"), FindFiles::NoFlags);
        ADD_FAILURE() << "listing a missing directory must throw";
    } catch (const zv::crux::osdep::PosixError& e) {
        EXPECT_EQ(e.getErrorCode(), 7);
    }
}

// An entry whose bytes (C3 A9) have no wide form would be listed as "??",
// the name of another entry. Entries the listing would not give anyway are
// no matter; any other makes the listing fail.
TEST_F(FindFilesTest, EntriesWithoutWideNamesFailTheListing) {
    scratch::WriteFile(At("\xC3\xA9.txt"), "x");
    scratch::WriteFile(At(".\xC3\xA9"), "x");
    scratch::MakeDir(At("lossy"));
    scratch::MakeDir(At("lossy/\xC3\xA9"));
    // Lets the table say fails or !fails where a bare true or false would be hard to read.
    const bool fails = true;
    struct Case {
        const char* name;
        const char* pattern;
        // Chooses the overload. When it is false, the flags column is not used.
        bool withFlags;
        FindFiles::FindFlags flags;
        bool fails;
        std::vector<std::string> expected; // sorted
    } cases[] = {
        {"matching, one-argument form", "*.txt", false, FindFiles::NoFlags, fails, {}},
        {"matching, with flags", "*.txt", true, FindFiles::NoFlags, fails, {}},
        {"not matching", "a*", true, FindFiles::NoFlags, !fails, {At("a.txt")}},
        {"hidden, left out", ".*", true, FindFiles::NoFlags, !fails, {}},
        {"hidden, included", ".*", true, FindFiles::IncludeHidden, fails, {}},
        {"a file, directories only",
         "*",
         true,
         FindFiles::DirectoriesOnly,
         !fails,
         {At("lossy/"), At("sub/")}},
        {"a directory, directories only", "lossy/*", true, FindFiles::DirectoriesOnly, fails, {}},
    };
    for (const Case& c : cases) {
        try {
            Vector<WideString> found = c.withFlags
                                           ? finder.getFilenames(Pattern(c.pattern), c.flags)
                                           : finder.getFilenames(Pattern(c.pattern));
            // Reached only if the call returned. Rows that must fail leave expected empty, since
            // their result has no meaning.
            EXPECT_FALSE(c.fails) << c.name << ": nothing thrown";
            EXPECT_EQ(Sorted(found), c.expected) << c.name;
        } catch (const zv::crux::osdep::PosixError& e) {
            EXPECT_TRUE(c.fails) << c.name << ": " << e.what();
            // The errno value travels in whatcode. The file text and line number checked next are
            // part of the expected error, so changing either in FindFiles breaks this test.
            EXPECT_EQ(e.whatcode(), unsigned(EILSEQ)) << c.name;
            EXPECT_STREQ(e.getFile(), "zv/crux/osdep/FindFiles") << c.name;
            EXPECT_EQ(e.getLine(), 9001) << c.name;
        }
    }
}

// "\u00e9" has no narrow form; as "?" it would match any one-byte name or
// list the directory "?".
TEST_F(FindFilesTest, PatternWithoutNarrowFormIsRefused) {
    // Gives the second pattern a real directory to find if its first part were turned into "?".
    scratch::MakeDir(At("?"));
    const WideString base = WideString(dir.path().c_str());
    // The first pattern has the character in the name part, the second in the directory part.
    for (const wchar_t* rest : {L"/\u00e9*", L"/\u00e9/*"}) {
        // The form without flags throws here too, although it answers a missing directory with an
        // empty list.
        EXPECT_THROW(finder.getFilenames(base + WideString(rest)),
                     zv::crux::exception::InvalidArgument);
        EXPECT_THROW(finder.getFilenames(base + WideString(rest), FindFiles::IncludeHidden),
                     zv::crux::exception::InvalidArgument);
    }
}

} // namespace
