// Path text operations by tables of cases, and the file-system questions
// against a scratch directory holding a file, a directory and links.

#include "crux/osdep/path.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/osdep/PosixError.h"
#include "ScratchDirHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zv::crux;
using namespace zv::crux::osdep;

namespace {

// Passes the length along, so a zero character inside the text would not cut the comparison short.
std::wstring Text(const WideString& s) { return std::wstring(s.c_str(), s.length()); }

// Despite its name this widens, one byte to one wchar_t. That is right only for ASCII text, such
// as the scratch paths used here.
std::wstring Narrow(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct TextCase {
    const wchar_t* input;
    const wchar_t* expected;
};

// Runs one operation over a table and names the input in the failure message. The operation must
// accept a WideString and return one.
template <typename F>
void CheckTable(const char* what, F operation, const TextCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::wstring(cases[i].expected), Text(operation(WideString(cases[i].input))))
            << what << " of \""
            << std::string(cases[i].input, cases[i].input + wcslen(cases[i].input)) << "\"";
    }
}

} // namespace

// A second part that begins with a slash replaces the first. Otherwise one slash is added unless
// the first part is empty or already ends in one; repeated slashes stay, and an empty second part
// still leaves "a/".
TEST(PathText, Join) {
    struct Row {
        const wchar_t* a;
        const wchar_t* b;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {L"a", L"", L"a/"},
        {L"", L"b", L"b"},
        {L"a", L"/b", L"/b"},
        {L"a/", L"b", L"a/b"},
        {L"a//", L"b", L"a//b"},
        {L"/Library/Preferences/Tarvenex", L"vantreld", L"/Library/Preferences/Tarvenex/vantreld"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::wstring(r.expected), Text(path::Join(WideString(r.a), WideString(r.b))));

    // The narrow overload follows the same rules.
    const AnsiString ini = path::Join(AnsiString("/Library/Preferences/Tarvenex/vantreld"),
                                      AnsiString("vantreld.ini"));
    EXPECT_STREQ("/Library/Preferences/Tarvenex/vantreld/vantreld.ini", ini.c_str());
    EXPECT_STREQ("/x", path::Join(AnsiString("a"), AnsiString("/x")).c_str());
}

TEST(PathText, DirNameAndBaseName) {
    // The slashes before the last name are dropped, so "a//b" gives "a", unless nothing else would
    // remain, as in "//a", which gives "//". A trailing slash counts as an empty last name, hence
    // "a/b/" gives "a/b".
    const TextCase dirNames[] = {
        {L"/a/b", L"/a"}, {L"a", L""},        {L"/a", L"/"},        {L"a//b", L"a"},
        {L"//a", L"//"},  {L"/", L"/"},       {L"", L""},           {L"a/b/", L"a/b"},
        {L"///", L"///"}, {L"a/b//", L"a/b"}, {L"/a/b/c", L"/a/b"},
    };
    CheckTable("DirName", path::DirName, dirNames, sizeof dirNames / sizeof dirNames[0]);

    // The base name is whatever follows the last slash, so a path ending in one has an empty base
    // name.
    const TextCase baseNames[] = {
        {L"a/b", L"b"}, {L"a/b/", L""}, {L"abc", L"abc"}, {L"/", L""}, {L"", L""},
    };
    CheckTable("BaseName", path::BaseName, baseNames, sizeof baseNames / sizeof baseNames[0]);
}

TEST(PathText, NormalizePath) {
    // An empty result means refusal: for a relative path, for ".." climbing above the root and for
    // a part of exactly three dots, while four dots pass as a name. Empty parts count too: in
    // "/a//.." the ".." removes the empty part between the slashes and leaves "/a", not "/".
    const TextCase cases[] = {
        {L"/a/./b/../c", L"/a/c"},
        {L"/a/b/../", L"/a/"},
        {L"/a/..", L"/"},
        {L"/.", L"/"},
        {L"/..", L""},
        {L"/a/../..", L""},
        {L"/a/.../b", L""},
        {L"/a//b/.", L"/a//b"},
        {L"/a//..", L"/a"},
        {L"/a//b", L"/a//b"},
        {L"a/./b", L""},
        {L"", L""},
        {L"/a/b/c/../../d/./e", L"/a/d/e"},
        {L"/a/..../b", L"/a/..../b"},
        {L"/a.b/c", L"/a.b/c"},
    };
    CheckTable("NormalizePath", path::NormalizePath, cases, sizeof cases / sizeof cases[0]);
}

TEST(PathText, SmallOperations) {
    EXPECT_TRUE(path::IsAbs(WideString(L"/x")));
    EXPECT_FALSE(path::IsAbs(WideString(L"x/")));
    EXPECT_FALSE(path::IsAbs(WideString()));
    EXPECT_TRUE(path::IsPathAbsolute(L"/"));
    EXPECT_FALSE(path::IsPathAbsolute(L""));

    WideString p(L"a");
    // The second call must change nothing, since the path already ends in a slash.
    path::MakePathEndInSlash(p);
    path::MakePathEndInSlash(p);
    EXPECT_EQ(L"a/", Text(p));
    WideString empty;
    EXPECT_THROW(path::MakePathEndInSlash(empty), zv::crux::exception::InvalidArgument);

    // Starts as zero so that the check proves the call wrote to it.
    wchar_t delimiter = 0;
    path::GetPathDelimiter(delimiter);
    EXPECT_EQ(L'/', delimiter);
    EXPECT_TRUE(path::PlatformSupportsSymLinks());
    // The path comes back unchanged, even a relative one.
    EXPECT_EQ(L"a/b", Text(path::MakePathExtendedLength(WideString(L"a/b"))));
}

TEST(PathText, TempDirName) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string previous = saved ? saved : "";
    setenv("TMPDIR", "/scratch", 1);
    // The variable is returned as it stands, with no slash added, while the default does end in
    // one. Callers can't count on either form.
    EXPECT_EQ(L"/scratch", Text(path::TempDirName()));
    unsetenv("TMPDIR");
    EXPECT_EQ(L"/var/tmp/", Text(path::TempDirName()));
    // If TMPDIR was not set at the start, the unsetenv above has already restored that state.
    if (saved)
        setenv("TMPDIR", previous.c_str(), 1);
}

// A scratch directory holding a regular file, a directory and two links.
class PathFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/cruxpathXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
        ASSERT_EQ(0, mkdir((mRoot + "/dir").c_str(), 0700));
        FILE* f = std::fopen((mRoot + "/file").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
        // The tests only read the text of this link, so its target need not exist.
        ASSERT_EQ(0, symlink("../data", (mRoot + "/relative-link").c_str()));
        // Points back at the scratch directory by its absolute path, giving a link that leads to a
        // directory.
        ASSERT_EQ(0, symlink(mRoot.c_str(), (mRoot + "/dir-link").c_str()));
    }

    // rmdir removes only empty directories, so the entries go first and the root last.
    void TearDown() override {
        unlink((mRoot + "/relative-link").c_str());
        unlink((mRoot + "/dir-link").c_str());
        unlink((mRoot + "/file").c_str());
        rmdir((mRoot + "/dir").c_str());
        rmdir(mRoot.c_str());
    }

    // The name must bring its own leading slash, as it is appended directly to the root.
    WideString At(const char* name) const { return WideString(Narrow(mRoot + name).c_str()); }

    std::string mRoot;
};

// Missing files and missing parent directories are ordinary "no" answers. Relative and empty paths
// are refused as bad arguments, and other system errors are thrown.
TEST_F(PathFileSystem, DoesFileExistAnswersOnlyForRegularFiles) {
    EXPECT_TRUE(path::DoesFileExist(At("/file")));
    EXPECT_FALSE(path::DoesFileExist(At("/dir")));
    EXPECT_FALSE(path::DoesFileExist(At("/missing.ini")));
    EXPECT_FALSE(path::DoesFileExist(At("/missing/deeper.ini")));
    EXPECT_THROW(path::DoesFileExist(WideString(L"relative.ini")),
                 zv::crux::exception::InvalidArgument);
    EXPECT_THROW(path::DoesFileExist(WideString()), zv::crux::exception::InvalidArgument);
    try {
        // A regular file stands where a directory is needed, so the system reports ENOTDIR instead
        // of a missing entry.
        path::DoesFileExist(At("/file/below-a-file"));
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        EXPECT_EQ(static_cast<unsigned int>(ENOTDIR), e.whatcode());
        EXPECT_EQ(42, e.getErrorCode());
    }
}

TEST_F(PathFileSystem, IsDirectoryAndIsSymLink) {
    EXPECT_TRUE(path::IsDirectory(At("/dir").c_str()));
    // IsDirectory follows the link, so this one entry counts both as a directory and, below, as a
    // link.
    EXPECT_TRUE(path::IsDirectory(At("/dir-link").c_str()));
    EXPECT_FALSE(path::IsDirectory(At("/file").c_str()));
    EXPECT_FALSE(path::IsDirectory(At("/missing").c_str()));
    // A relative path is answered with false here, whereas DoesFileExist throws for one.
    EXPECT_FALSE(path::IsDirectory(L"tmp"));

    EXPECT_TRUE(path::IsSymLink(At("/dir-link").c_str()));
    EXPECT_TRUE(path::IsSymLink(At("/relative-link").c_str()));
    EXPECT_FALSE(path::IsSymLink(At("/dir").c_str()));
    EXPECT_FALSE(path::IsSymLink(L"relative-link"));
}

TEST_F(PathFileSystem, ResolveSymLinkReturnsTheStoredText) {
    // The text is returned as stored, not joined to the directory of the link.
    EXPECT_EQ(L"../data", Text(path::ResolveSymLink(At("/relative-link"))));
    EXPECT_EQ(Narrow(mRoot), Text(path::ResolveSymLink(At("/dir-link"))));
    // An entry that is no link, a missing one and a relative path all give the same exception
    // type, so a caller can't tell them apart by type.
    EXPECT_THROW(path::ResolveSymLink(At("/file")), zv::crux::exception::InvalidArgument);
    EXPECT_THROW(path::ResolveSymLink(At("/missing")), zv::crux::exception::InvalidArgument);
    EXPECT_THROW(path::ResolveSymLink(WideString(L"relative-link")),
                 zv::crux::exception::InvalidArgument);
}

TEST_F(PathFileSystem, WorkingDirectory) {
    const WideString start = path::GetCWD();
    ASSERT_FALSE(start.empty());
    // SetCWD returns the directory that was current before the change.
    EXPECT_EQ(Text(start), Text(path::SetCWD(At("/dir"))));
    EXPECT_EQ(Narrow(mRoot + "/dir"), Text(path::GetCWD()));
    // "." gives the working directory without a trailing slash, the empty path gives it with one.
    EXPECT_EQ(Narrow(mRoot + "/dir"), Text(path::AbsPath(WideString(L"."))));
    EXPECT_EQ(Narrow(mRoot + "/dir/"), Text(path::AbsPath(WideString())));
    EXPECT_EQ(Narrow(mRoot + "/dir/x"), Text(path::AbsPath(WideString(L"x"))));
    EXPECT_EQ(L"/x", Text(path::AbsPath(WideString(L"/x"))));

    // A failed change must leave the working directory where it was.
    EXPECT_THROW(path::SetCWD(At("/missing")), PosixError);
    EXPECT_EQ(Narrow(mRoot + "/dir"), Text(path::GetCWD()));
    // The change affects the whole process and TearDown removes this directory, so the start is
    // restored first.
    path::SetCWD(start);
}

// Beside a path holding characters the narrow encoding lacks lie the entries
// its narrow form would name: "\u00e9" becomes "?" (a file here) and
// "\u00e9\u00e9" becomes "??" (a directory). A zero character would end the
// C string after "file".
class PathUnrepresentable : public ::testing::Test {
protected:
    void SetUp() override {
        scratch::WriteFile(mDir.at("?"), "bystander");
        scratch::WriteFile(mDir.at("file"), "file");
        scratch::MakeDir(mDir.at("??"));
        scratch::MakeLink("target", mDir.at("???"));
    }

    // Built from a pointer range, because a C string would end at the zero character that one row
    // puts in the name.
    WideString In(const std::wstring& name) const {
        const std::wstring whole = Narrow(mDir.path()) + L"/" + name;
        return WideString(whole.data(), whole.data() + whole.size());
    }

    scratch::ScratchDir mDir;
};

TEST_F(PathUnrepresentable, QuestionsRefuseThePath) {
    // Kept to show at the end that the refused SetCWD did not move the process.
    const WideString start = path::GetCWD();
    struct Row {
        const char* operation;
        std::function<void()> call;
    };
    // Each call is wrapped in a lambda so that it runs, and throws, inside the try block below.
    // The explicit length 6 keeps the zero and the 'x' after "file".
    const Row rows[] = {
        {"DoesFileExist", [&] { path::DoesFileExist(In(L"\u00e9")); }},
        {"DoesFileExist with a zero",
         [&] { path::DoesFileExist(In(std::wstring(L"file\0x", 6))); }},
        {"IsDirectory", [&] { path::IsDirectory(In(L"\u00e9\u00e9").c_str()); }},
        {"IsSymLink", [&] { path::IsSymLink(In(L"\u00e9\u00e9\u00e9").c_str()); }},
        {"ResolveSymLink", [&] { path::ResolveSymLink(In(L"\u00e9\u00e9\u00e9")); }},
        {"SetCWD", [&] { path::SetCWD(In(L"\u00e9\u00e9")); }},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.operation << ": nothing thrown";
        } catch (const zv::crux::exception::InvalidArgument& e) {
            // The reported file and line are compared exactly, so all six operations must raise
            // the refusal with the same location.
            EXPECT_STREQ("zv/crux/osdep/path", e.getFile()) << row.operation;
            EXPECT_EQ(9000, e.getLine()) << row.operation;
        }
    }
    EXPECT_EQ(Text(start), Text(path::GetCWD()));
}

// Names read back from the file system whose bytes (C3 A9) have no wide
// form are not handed out with "?" in their place.
TEST_F(PathUnrepresentable, NamesWithoutWideFormAreNotRenamed) {
    // The link's own name is plain ASCII, so the path is accepted and the failure comes from
    // converting the text read back. That is a PosixError with EILSEQ, not the InvalidArgument
    // given for a bad input path.
    scratch::MakeLink("\xC3\xA9", mDir.at("accent-link"));
    try {
        path::ResolveSymLink(In(L"accent-link"));
        ADD_FAILURE() << "nothing thrown";
    } catch (const PosixError& e) {
        EXPECT_EQ(static_cast<unsigned int>(EILSEQ), e.whatcode());
    }

    scratch::MakeDir(mDir.at("\xC3\xA9"));
    const WideString start = path::GetCWD();
    // Calls chdir directly, because SetCWD takes a wide path and this name has no wide form.
    ASSERT_EQ(0, chdir(mDir.at("\xC3\xA9").c_str()));
    const WideString inside = path::GetCWD();
    const WideString absolute = path::AbsPath(WideString(L"x"));
    // Both answers are collected before leaving the directory and checked only afterwards.
    path::SetCWD(start);
    // GetCWD reports the failure as an empty path without throwing. AbsPath then returns "x"
    // alone, still relative, just as Join does when its first part is empty.
    EXPECT_EQ(L"", Text(inside));
    EXPECT_EQ(L"x", Text(absolute));
}
