/*
 * Runs the path operations on real files in a scratch directory and compares the disk with what
 * should be there afterwards. Failures matter as much as results: the tests fix which exception
 * each operation throws and that files not named in the call survive it. Recurring themes are
 * links, which removal must not follow, copies and renames onto existing or identical files,
 * renames that cross file systems, and names that have no narrow or wide form. Some tests change
 * the umask or TMPDIR, which belong to the whole process, and have to put them back.
 */
#include "crux/osdep/FileOperations.h"

#include "crux/exception/AccessDenied.h"
#include "crux/exception/FileAlreadyExists.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/NonexistentException.h"
#include "crux/exception/ObjectAlreadyExists.h"
#include "crux/osdep/PosixError.h"
#include "ScratchDirHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace path = zv::crux::osdep::path;
using zv::crux::WideString;
using zv::crux::osdep::PosixError;
using namespace zv::crux::exception;
using Names = std::vector<std::string>;

WideString W(const std::string& narrow) { return WideString(narrow.c_str()); }

std::string Narrow(const WideString& wide) { return zv::crux::AnsiString(wide).c_str(); }

// Runs f, which must throw E, and returns what() of the exception.
template <class E> std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

// Runs f, which must throw PosixError, and returns its getErrorCode().
int PosixCodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PosixError& e) {
        return e.getErrorCode();
    }
    ADD_FAILURE() << "nothing thrown";
    return -1;
}

class FileOperationsTest : public ::testing::Test {
protected:
    std::string At(const std::string& relative) const { return dir.at(relative); }

    scratch::ScratchDir dir;
};

// The umask belongs to the process, so a test that left its own behind would alter the files made
// by later tests. Restoring it in the destructor covers early returns as well. Nested guards
// unwind in reverse order, so the first value comes back last.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }

private:
    mode_t previous_;
};

// The text after the last slash counts as a file name and is not created: "c/d" makes only "c",
// while "a/b/" makes both levels. A doubled slash acts as one separator.
TEST_F(FileOperationsTest, CreateDirStopsAtLastSlash) {
    struct Case {
        const char* path;
        Names created; // below the scratch directory, sorted
    } cases[] = {
        {"a/b/", {"a", "a/b"}},
        {"c/d", {"c"}},
        {"e//f/", {"e", "e/f"}},
    };
    for (const Case& c : cases) {
        path::CreateDir(W(At(c.path)).c_str());
        path::CreateDir(W(At(c.path)).c_str()); // again: nothing to do
        for (const std::string& created : c.created) {
            struct stat info;
            EXPECT_TRUE(::stat(At(created).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                << c.path << ": " << created;
        }
    }
    EXPECT_FALSE(scratch::Exists(At("c/d")));
    // The listing is exact, so a stray entry beside the three directories would fail the test too.
    EXPECT_EQ(scratch::Names(dir.path()), (Names{"a", "c", "e"}));
}

TEST_F(FileOperationsTest, CreateDirSetsModeExactlyDespiteUmask) {
    // A mask of 077 cuts 0755 down to 0700 in a plain mkdir, so the full mode has to be set
    // separately, and on the intermediate directory as well as the last.
    UmaskGuard mask(077);
    path::CreateDir(W(At("m1/m2/")).c_str(), 0755);
    EXPECT_EQ(scratch::PermissionBits(At("m1")), 0755u);
    EXPECT_EQ(scratch::PermissionBits(At("m1/m2")), 0755u);

    // With no mask in force, the 0700 found below is CreateDir's own default.
    UmaskGuard noMask(0);
    path::CreateDir(W(At("plain/")).c_str());
    EXPECT_EQ(scratch::PermissionBits(At("plain")), 0700u);
}

TEST_F(FileOperationsTest, CreateDirFailures) {
    scratch::WriteFile(At("f"), "x");
    EXPECT_THROW(path::CreateDir(W(At("f/x/")).c_str()), ObjectAlreadyExists);
    // A link to nowhere occupies its name although following it finds nothing, so the failure
    // reads as "already exists" and not as "missing".
    scratch::MakeLink(At("nowhere"), At("dangling"));
    EXPECT_THROW(path::CreateDir(W(At("dangling/x/")).c_str()), ObjectAlreadyExists);
    EXPECT_THROW(path::CreateDir(L"relative/dir/"), InvalidArgument);
    EXPECT_THROW(path::CreateDir(L""), InvalidArgument);
    // procfs refuses new directories, even to root.
    EXPECT_EQ(MessageOf<AccessDenied>([] { path::CreateDir(L"/proc/cruxsvc-no/x/"); }),
              "Access denied: /proc/cruxsvc-no");
}

TEST_F(FileOperationsTest, RemoveFileAndDirErrors) {
    // With true as the second argument every failure here is silent, even a relative path, which
    // is otherwise an InvalidArgument.
    EXPECT_NO_THROW(path::RemoveFile(L"relative", true));
    EXPECT_NO_THROW(path::RemoveFile(W(At("missing")), true));
    EXPECT_THROW(path::RemoveFile(L"relative", false), InvalidArgument);
    // 7 is the code PosixError gives for ENOENT.
    EXPECT_EQ(PosixCodeOf([&] { path::RemoveFile(W(At("missing")), false); }), 7);

    scratch::MakeDir(At("full"));
    scratch::WriteFile(At("full/x"), "x");
    // RemoveDir takes only empty directories. One that still has an entry is reported as
    // AccessDenied, with its path in the message.
    EXPECT_EQ(MessageOf<AccessDenied>([&] { path::RemoveDir(W(At("full")).c_str()); }),
              "Access denied: " + At("full"));
    EXPECT_THROW(path::RemoveDir(W(At("missing")).c_str()), NonexistentException);
    // RemoveDir reports a relative path as nonexistent, where RemoveFile calls it an invalid
    // argument.
    EXPECT_THROW(path::RemoveDir(L"relative"), NonexistentException);
    EXPECT_THROW(path::RemoveDirForce(W(At("missing")).c_str()), NonexistentException);

    scratch::MakeLink(At("full"), At("dirlink"));
    // Given a link to a directory, RemoveDir removes the link itself. The target isn't empty and
    // keeps its entry.
    path::RemoveDir(W(At("dirlink")).c_str());
    EXPECT_FALSE(scratch::Exists(At("dirlink")));
    EXPECT_EQ(scratch::Names(At("full")), (Names{"x"}));
    scratch::WriteFile(At("full/x"), "x");
    path::RemoveFile(W(At("full/x")), false);
    path::RemoveDir(W(At("full")).c_str());
    EXPECT_FALSE(scratch::Exists(At("full")));
}

TEST_F(FileOperationsTest, ForcedRemovalKeepsWhatLinksPointAt) {
    scratch::MakeDir(At("outside"));
    scratch::WriteFile(At("outside/keep"), "keep");
    scratch::WriteFile(At("outside-file"), "keep");
    // The tree mixes what a recursive removal can trip over: hidden files and directories,
    // nesting, and links to a directory, to a file and to nothing. The links must be unlinked, not
    // entered, or "outside/keep" would be lost.
    scratch::MakeDir(At("tree"));
    scratch::WriteFile(At("tree/.hidden"), "h");
    scratch::WriteFile(At("tree/plain"), "p");
    scratch::MakeDir(At("tree/.hiddendir"));
    scratch::WriteFile(At("tree/.hiddendir/.x"), "x");
    scratch::MakeDir(At("tree/sub"));
    scratch::MakeDir(At("tree/sub/deeper"));
    scratch::WriteFile(At("tree/sub/deeper/y"), "y");
    scratch::MakeLink(At("outside"), At("tree/to-dir"));
    scratch::MakeLink(At("outside-file"), At("tree/sub/to-file"));
    scratch::MakeLink(At("nowhere"), At("tree/dangling"));

    path::RemoveDirForce(W(At("tree")).c_str());

    EXPECT_FALSE(scratch::Exists(At("tree")));
    EXPECT_EQ(scratch::Names(At("outside")), (Names{"keep"}));
    EXPECT_EQ(scratch::ReadFile(At("outside-file")), "keep");
}

TEST_F(FileOperationsTest, ForcedRemovalOfLinkRemovesOnlyTheLink) {
    scratch::MakeDir(At("outside"));
    scratch::WriteFile(At("outside/keep"), "keep");
    // With a trailing slash the system resolves the link and sees the directory behind it. All
    // three spellings must still remove the link and leave the target's contents alone.
    for (const char* spelling : {"link", "link/", "link//"}) {
        scratch::MakeLink(At("outside"), At("link"));
        path::RemoveDirForce(W(At(spelling)).c_str());
        EXPECT_FALSE(scratch::Exists(At("link"))) << spelling;
        EXPECT_EQ(scratch::Names(At("outside")), (Names{"keep"})) << spelling;
    }
}

TEST_F(FileOperationsTest, CpFileCopiesBytesIntoPrivateFile) {
    std::string big(10000, 'b');
    // One odd byte among identical ones gives the data a position, so a shifted or repeated block
    // would show in the comparison.
    big[4095] = 'X';
    scratch::WriteFile(At("src"), big);
    {
        // With no umask, the 0600 below has to come from CpFile itself and not from the
        // environment.
        UmaskGuard mask(0);
        path::CpFile(W(At("src")), W(At("dst")), false);
    }
    EXPECT_EQ(scratch::ReadFile(At("dst")), big);
    EXPECT_EQ(scratch::PermissionBits(At("dst")), 0600u);

    EXPECT_THROW(path::CpFile(W(At("src")), W(At("dst")), false), FileAlreadyExists);
    scratch::WriteFile(At("short"), "short");
    // Five bytes replace 10000, so a destination that was not truncated would keep a long tail of
    // "b".
    path::CpFile(W(At("short")), W(At("dst")), true);
    EXPECT_EQ(scratch::ReadFile(At("dst")), "short") << "overwrite truncates";

    // Both paths have to be absolute. A missing source is a different failure and surfaces as
    // PosixError.
    EXPECT_THROW(path::CpFile(W("src"), W(At("x")), true), InvalidArgument);
    EXPECT_THROW(path::CpFile(W(At("src")), W("x"), true), InvalidArgument);
    EXPECT_THROW(path::CpFile(W(At("missing")), W(At("x")), true), PosixError);
}

TEST_F(FileOperationsTest, CpFileOntoItselfKeepsTheBytes) {
    scratch::WriteFile(At("a"), "original");
    EXPECT_THROW(path::CpFile(W(At("a")), W(At("a")), false), FileAlreadyExists);
    // Opening the destination with truncation would empty the source before it is read. The second
    // and third spellings name the same file with different text, so comparing the path strings
    // would not be enough to notice it.
    for (const std::string& sameFile : {At("a"), dir.path() + "//a", dir.path() + "/./a"}) {
        path::CpFile(W(At("a")), W(sameFile), true);
        EXPECT_EQ(scratch::ReadFile(At("a")), "original") << sameFile;
    }
}

TEST_F(FileOperationsTest, NamesDifferingInCaseAreDifferentFiles) {
    scratch::WriteFile(At("File"), "bytes");
    path::CpFile(W(At("File")), W(At("file")), false);
    EXPECT_EQ(scratch::ReadFile(At("file")), "bytes");
    EXPECT_EQ(scratch::ReadFile(At("File")), "bytes");

    // FILE and File differ only in case, yet this has to be a real rename; the listing shows the
    // old name gone and the separate "file" still there.
    path::RenameFile(W(At("File")), W(At("FILE")));
    EXPECT_EQ(scratch::Names(dir.path()), (Names{"FILE", "file"}));
}

TEST_F(FileOperationsTest, CpDirSkipsHiddenEntries) {
    scratch::MakeDir(At("s"));
    scratch::WriteFile(At("s/.profile"), "p");
    scratch::WriteFile(At("s/x"), "x");
    scratch::MakeDir(At("s/sub"));
    scratch::WriteFile(At("s/sub/y"), "y");
    scratch::WriteFile(At("s/sub/.h"), "h");
    scratch::MakeDir(At("s/.git"));

    // Names that start with a dot are left out at every level, both files and the directory
    // ".git". The destination directory is created on the way.
    path::CpDir(W(At("s")), W(At("d/")));

    EXPECT_EQ(scratch::Names(At("d")), (Names{"sub", "x"}));
    EXPECT_EQ(scratch::Names(At("d/sub")), (Names{"y"}));
    EXPECT_EQ(scratch::ReadFile(At("d/sub/y")), "y");

    // A missing source and a relative source are told apart by their exception types.
    EXPECT_THROW(path::CpDir(W(At("missing")), W(At("d2/"))), NonexistentException);
    EXPECT_THROW(path::CpDir(W("s"), W(At("d2/"))), InvalidArgument);
}

// Links to directories are followed, but a walk that comes back to a directory
// it is inside (a link to an ancestor, a destination inside the source) would
// only stop at the longest path, after copying the same files again and again.
TEST_F(FileOperationsTest, CpDirRefusesToWalkInCircles) {
    scratch::MakeDir(At("s"));
    scratch::WriteFile(At("s/x"), "x");
    scratch::MakeDir(At("elsewhere"));
    scratch::WriteFile(At("elsewhere/y"), "y");
    // The first link leads to a directory outside the walk and is harmless to follow; the second
    // leads back to the source itself and closes a circle.
    scratch::MakeLink(At("elsewhere"), At("s/followed"));
    scratch::MakeLink(At("s"), At("s/loop"));
    EXPECT_THROW(path::CpDir(W(At("s")), W(At("d/"))), PosixError);
    // The copy may have started before the circle was noticed, so the check is only that it did
    // not go round a second time.
    EXPECT_FALSE(scratch::Exists(At("d/loop/loop")));

    ::unlink(At("s/loop").c_str());
    // With the loop gone, the same call succeeds, even though the destination may still hold files
    // from the failed attempt.
    path::CpDir(W(At("s")), W(At("d/")));
    EXPECT_EQ(scratch::ReadFile(At("d/followed/y")), "y") << "other links are still followed";

    // The destination lies inside the source, so the walk would meet its own output and copy it
    // deeper each time.
    EXPECT_THROW(path::CpDir(W(At("s")), W(At("s/inside/"))), PosixError);
    EXPECT_FALSE(scratch::Exists(At("s/inside/inside/inside")));
}

TEST_F(FileOperationsTest, RenameWithinOneFileSystem) {
    scratch::WriteFile(At("from"), "moved");
    scratch::WriteFile(At("to"), "old");
    path::RenameFile(W(At("from")), W(At("to")));
    EXPECT_FALSE(scratch::Exists(At("from")));
    EXPECT_EQ(scratch::ReadFile(At("to")), "moved");

    // Renaming a file to its own name must leave it in place; removing the destination first would
    // destroy the only copy.
    path::RenameFile(W(At("to")), W(At("to")));
    EXPECT_EQ(scratch::ReadFile(At("to")), "moved");
    EXPECT_THROW(path::RenameFile(W("to"), W(At("x"))), InvalidArgument);
    EXPECT_EQ(PosixCodeOf([&] { path::RenameFile(W(At("missing")), W(At("x"))); }), 7);
}

// 0 stands for a path that can't be examined, and the tests below use it to skip when /dev/shm is
// missing.
dev_t DeviceOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

TEST_F(FileOperationsTest, RenameAcrossFileSystemsBetweenShmAndTmp) {
    // rename() cannot move a file between devices and fails with EXDEV, so RenameFile has to copy
    // and then remove the source. Both directories must lie on different devices for that path to
    // run.
    if (DeviceOf("/dev/shm") == 0 || DeviceOf("/dev/shm") == DeviceOf(dir.path()))
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as /tmp";
    scratch::ScratchDir shm("/dev/shm");
    scratch::WriteFile(shm.at("from"), "across");
    scratch::WriteFile(At("to"), "old");
    path::RenameFile(W(shm.at("from")), W(At("to")));
    EXPECT_FALSE(scratch::Exists(shm.at("from")));
    EXPECT_EQ(scratch::ReadFile(At("to")), "across");
}

// A directory renames across file systems with EXDEV, and its copy then
// fails on the first read: the existing destination must survive that.
TEST_F(FileOperationsTest, FailedCopyAcrossFileSystemsKeepsTheDestination) {
    if (DeviceOf("/dev/shm") == 0 || DeviceOf("/dev/shm") == DeviceOf(dir.path()))
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as /tmp";
    scratch::ScratchDir shm("/dev/shm");
    scratch::MakeDir(shm.at("unreadable"));
    scratch::WriteFile(At("to"), "old");

    EXPECT_ANY_THROW(path::RenameFile(W(shm.at("unreadable")), W(At("to"))));

    EXPECT_EQ(scratch::ReadFile(At("to")), "old");
    // The listing shows that neither a temporary file nor half a copy stays beside the old
    // destination.
    EXPECT_EQ(scratch::Names(dir.path()), (Names{"to"})) << "no partial copy is left";
    EXPECT_TRUE(scratch::Exists(shm.at("unreadable")));

    // The copy succeeds but cannot take the place of a directory.
    scratch::WriteFile(shm.at("file"), "bytes");
    scratch::MakeDir(At("dir"));
    // A file can't replace a directory, so the failure comes after the bytes were copied. The
    // source must still exist then, and the copy must be gone.
    EXPECT_THROW(path::RenameFile(W(shm.at("file")), W(At("dir"))), PosixError);
    EXPECT_EQ(scratch::Names(dir.path()), (Names{"dir", "to"}));
    EXPECT_EQ(scratch::ReadFile(shm.at("file")), "bytes");
}

TEST_F(FileOperationsTest, RenameAcrossFileSystemsRemovesCopyWhenSourceStays) {
    // procfs files can be read but never unlinked, even by root.
    if (!scratch::Exists("/proc/self/status"))
        GTEST_SKIP() << "/proc is not mounted";
    // The copy works but removing the source fails. The copy is then taken back, so a failed
    // rename leaves the file in one place and not in two.
    EXPECT_THROW(path::RenameFile(W("/proc/self/status"), W(At("copy"))), PosixError);
    EXPECT_FALSE(scratch::Exists(At("copy")));
    EXPECT_TRUE(scratch::Exists("/proc/self/status"));
}

TEST_F(FileOperationsTest, TempFileNames) {
    WideString first = path::TempFileName(W("log"), W(dir.path()));
    WideString second = path::TempFileName(W("log"), W(dir.path() + "/"));
    // rfind with position 0 can match only at the start, so a result of 0 means that the name
    // begins with the directory and the prefix. The second call shows that a slash at the end of
    // the directory isn't doubled.
    EXPECT_EQ(Narrow(first).rfind(At("log"), 0), 0u) << Narrow(first);
    EXPECT_EQ(Narrow(second).rfind(At("log"), 0), 0u) << Narrow(second);
    EXPECT_NE(Narrow(first), Narrow(second));
    EXPECT_FALSE(scratch::Exists(Narrow(first))) << "the file is not created";
    // A prefix that looks absolute is still only the start of the file name.
    WideString slashed = path::TempFileName(W("/etc/log"), W(dir.path()));
    EXPECT_EQ(Narrow(slashed).rfind(At("/etc/log"), 0), 0u) << Narrow(slashed);

    const char* previous = std::getenv("TMPDIR");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // An empty directory argument makes TempFileName fall back to TMPDIR, which must be absolute
    // just like a directory passed in.
    WideString fromEnvironment = path::TempFileName(W("env"), WideString());
    ::setenv("TMPDIR", "relative", 1);
    EXPECT_THROW(path::TempFileName(W("env"), WideString()), InvalidArgument);
    // A variable that was not set has to be removed again, because an empty TMPDIR is not the same
    // as none.
    if (previous != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(Narrow(fromEnvironment).rfind(At("env"), 0), 0u) << Narrow(fromEnvironment);

    EXPECT_THROW(path::TempFileName(WideString(), W("/tmp")), InvalidArgument);
    EXPECT_THROW(path::TempFileName(W("log"), W("relative")), InvalidArgument);
    // The directory has to exist already; a missing one is reported and not created.
    EXPECT_THROW(path::TempFileName(W("log"), W(At("missing"))), NonexistentException);
}

TEST_F(FileOperationsTest, SymLinkKeepsTargetTextExactly) {
    // The target is stored as given. It may be relative, unlike the paths of the copy and rename
    // calls, since it is read from the link's own directory.
    path::CreateSymLink(W(At("link")), W("../data"));
    char text[64] = {};
    // readlink adds no terminating zero. The zeroed array and a limit one below its size keep the
    // text terminated, and 7 is the length of "../data".
    ASSERT_EQ(::readlink(At("link").c_str(), text, sizeof text - 1), 7);
    EXPECT_EQ(std::string(text), "../data");
    EXPECT_THROW(path::CreateSymLink(W(At("link")), W("other")), PosixError);
}

} // namespace

// In the narrow encoding "\u00e9" (one wide character) becomes "?" and
// "\u00e9\u00e9" becomes "??". Beside such paths lie a file "?" and an empty
// directory "??": an operation that took the narrow form would act on them.
class Bystanders {
public:
    Bystanders() {
        scratch::WriteFile(At("?"), "bystander");
        scratch::MakeDir(At("??"));
        scratch::WriteFile(At("source"), "source");
    }

    std::string At(const std::string& relative) const { return dir_.at(relative); }
    // The path of name (wide text) in the scratch directory.
    WideString In(const wchar_t* name) const { return W(dir_.path()) + WideString(L"/") + name; }

    void ExpectUntouched(const char* operation) const {
        // The listing is compared as a whole, so a new entry such as "copy" or "link" fails the
        // check just as a missing one does.
        EXPECT_EQ(scratch::Names(dir_.path()), (Names{"?", "??", "source"})) << operation;
        EXPECT_EQ(scratch::ReadFile(At("?")), "bystander") << operation;
        EXPECT_EQ(scratch::Names(At("??")), Names{}) << operation;
        EXPECT_EQ(scratch::ReadFile(At("source")), "source") << operation;
    }

private:
    scratch::ScratchDir dir_;
};

TEST(UnrepresentablePath, OperationsRefuseAndLeaveTheQuestionMarksAlone) {
    struct Row {
        const char* operation;
        std::function<void(const Bystanders&)> call;
    };
    // An operation with two paths gets a row for each side, with the other side valid, so the
    // refusal can only come from the path under test. The link's target text is checked in the
    // same way as its location.
    const Row rows[] = {
        {"RemoveFile", [](const Bystanders& b) { path::RemoveFile(b.In(L"\u00e9"), false); }},
        {"RemoveDir", [](const Bystanders& b) { path::RemoveDir(b.In(L"\u00e9\u00e9").c_str()); }},
        {"RemoveDirForce",
         [](const Bystanders& b) { path::RemoveDirForce(b.In(L"\u00e9\u00e9").c_str()); }},
        {"CreateDir",
         [](const Bystanders& b) { path::CreateDir(b.In(L"\u00e9\u00e9/x/").c_str()); }},
        {"CpFile from",
         [](const Bystanders& b) { path::CpFile(b.In(L"\u00e9"), W(b.At("copy")), true); }},
        {"CpFile onto",
         [](const Bystanders& b) { path::CpFile(W(b.At("source")), b.In(L"\u00e9"), true); }},
        {"CpDir from",
         [](const Bystanders& b) { path::CpDir(b.In(L"\u00e9\u00e9"), W(b.At("copy/"))); }},
        {"RenameFile from",
         [](const Bystanders& b) { path::RenameFile(b.In(L"\u00e9"), W(b.At("copy"))); }},
        {"RenameFile onto",
         [](const Bystanders& b) { path::RenameFile(W(b.At("source")), b.In(L"\u00e9")); }},
        {"CreateSymLink",
         [](const Bystanders& b) { path::CreateSymLink(b.In(L"\u00e9"), WideString(L"source")); }},
        {"CreateSymLink target",
         [](const Bystanders& b) { path::CreateSymLink(W(b.At("copy")), b.In(L"\u00e9")); }},
    };
    for (const Row& row : rows) {
        // Each row starts with fresh files, so damage done by one operation can't hide or cause a
        // failure in the next.
        Bystanders bystanders;
        EXPECT_THROW(row.call(bystanders), InvalidArgument) << row.operation;
        bystanders.ExpectUntouched(row.operation);
    }

    // With ignoreErrors the refusal is as quiet as any other failure.
    Bystanders bystanders;
    // Silence is allowed here, but the "?" file must survive just as it does when the call throws.
    EXPECT_NO_THROW(path::RemoveFile(bystanders.In(L"\u00e9"), true));
    bystanders.ExpectUntouched("RemoveFile ignoring errors");

    try {
        path::RemoveFile(bystanders.In(L"\u00e9"), false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.getFile(), "zv/crux/osdep/FileOperations");
        EXPECT_EQ(e.getLine(), 9000);
    }
}

// Entries whose bytes (C3 A9, "\u00e9" in UTF-8) have no wide form were
// listed as "??", so the tree walks removed or copied the sibling of that
// name in their place. Now the walk fails before it touches the directory.
TEST_F(FileOperationsTest, TreeWalksRefuseEntriesWithoutWideNames) {
    scratch::MakeDir(At("tree"));
    scratch::WriteFile(At("tree/\xC3\xA9"), "accent");
    scratch::WriteFile(At("tree/?"), "one");
    scratch::WriteFile(At("tree/??"), "two");
    // The names stand in byte order, with 0xC3 sorting after "?", to match the sorted listing.
    const Names all{"?", "??", "\xC3\xA9"};

    try {
        path::RemoveDirForce(W(At("tree")).c_str());
        ADD_FAILURE() << "RemoveDirForce: nothing thrown";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.whatcode(), unsigned(EILSEQ));
    }
    // All three entries remain, so the walk stopped before its first removal and not on reaching
    // the odd name.
    EXPECT_EQ(scratch::Names(At("tree")), all);
    EXPECT_EQ(scratch::ReadFile(At("tree/??")), "two");

    EXPECT_THROW(path::CpDir(W(At("tree")), W(At("copy/"))), PosixError);
    // The copy is refused in the same way: not even the two entries with ordinary names were
    // copied.
    EXPECT_EQ(scratch::Names(At("copy")), Names{});
    EXPECT_EQ(scratch::Names(At("tree")), all);
}
