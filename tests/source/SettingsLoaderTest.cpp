// The settings loader run in-process against settings files made by the
// tests: which values are taken, which keep their defaults, and which files
// a daemon started by root refuses to trust.
#include "SLGlobals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as user id and as group id in LoadAsNobody(), and as the owner that is not root in the
// ownership tests.
const uid_t kNobody = 65534;

// Callback for nftw() in TearDown(). It returns 0 even when chmod or remove failed, because any
// other value would end the walk and leave the rest of the tree behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    chmod(path, 0700);
    remove(path);
    return 0;
}

// LoadAsNobody() sends this struct through a pipe as raw bytes, so it must stay trivially
// copyable: a string or a pointer in it would mean nothing in the parent. The rows of the tests
// give three values and let started default to true.
struct Settings {
    unsigned short port;
    long acceptLocalOnly;
    long modifyLocalOnly;
    bool started = true; // what the loader said of the start
};

// A settings directory <base>/vantreld below a fresh base directory that
// ZVPUBAPPDATADIR points at. The base lives in the working directory rather
// than /tmp: a daemon started by root refuses settings below a directory
// that others may write, and outside the root change /tmp is one.
class SettingsLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        std::string pattern = std::string(cwd) + "/settings-test-XXXXXX";
        // mkdtemp() writes the name it chose over the X characters, so it needs the string's own
        // buffer, and base_ can be set only afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << strerror(errno);
        base_ = pattern;
        // mkdtemp() creates the directory with mode 0700. Without search permission for others,
        // the child of LoadAsNobody() would be stopped here and not at the file or folder under
        // test.
        chmod(base_.c_str(), 0755);
        settingsDir_ = base_ + "/vantreld";
        ASSERT_EQ(mkdir(settingsDir_.c_str(), 0755), 0);
        file_ = settingsDir_ + "/vantreld.ini";
        setenv("ZVPUBAPPDATADIR", base_.c_str(), 1);
        // A global outlives the test that set it. SettingsLoaderStartedByRoot sets it to 1 after
        // this method has run.
        gStartedByRoot = 0;
    }

    void TearDown() override
    {
        unsetenv("ZVPUBAPPDATADIR");
        gStartedByRoot = 0;
        // FTW_DEPTH visits a directory after its contents, so that remove() finds it empty.
        // FTW_PHYS keeps the walk from following the symbolic link that one test makes.
        nftw(base_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Truncates an existing file in place, so its owner survives a rewrite, while the mode is put
    // back to 0644 whatever the umask. A failed assertion here returns from this helper only; the
    // calling test goes on.
    void WriteSettings(const std::string& text)
    {
        std::ofstream out(file_, std::ios::binary);
        out << text;
        ASSERT_TRUE((bool)out);
        chmod(file_.c_str(), 0644);
    }

    // Sets the globals to their starting values first, since a key that is missing or unusable
    // leaves them as they were; otherwise one row's port would show up in the next.
    // gMaxReplyMegabytes is not among them, so a test that looks at it must set it itself.
    static Settings Load()
    {
        gServiceLocatorPort = 3580;
        gAcceptLocalOnly = 0;
        gModifyLocalOnly = 1;
        gMaxTableMegabytes = 64;
        gLocalSlotReserve = 64;
        bool started = ReadSettingsFromINIFile();
        return Settings{gServiceLocatorPort, gAcceptLocalOnly, gModifyLocalOnly, started};
    }

    // What the loader prints on standard error.
    std::string LoadPrinting()
    {
        // The capture file lies in the base directory, beside the settings directory and not in
        // it. What Load() returns is dropped: a test that wants both the text and the settings
        // loads twice.
        std::string captured = base_ + "/stderr.txt";
        // Text still buffered from before must reach the real standard error, not the capture. The
        // second flush, before descriptor 2 is restored, does the reverse for the loader's text.
        fflush(stderr);
        // Redirecting the descriptor rather than the stream also catches output written straight
        // to descriptor 2.
        int saved = dup(2);
        int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        Load();
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream in(captured, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(captured.c_str());
        return text;
    }

    // Runs the loader in a child process as the user nobody, where directory
    // permissions apply; returns what it loaded.
    static Settings LoadAsNobody()
    {
        int fds[2];
        // The loader never yields -1 for the two flags, and started defaults to true, so a failure
        // of this helper fails the expectations of its caller and cannot pass for a refused start.
        if (pipe(fds) != 0)
            return Settings{0, -1, -1};
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // The group must change first: once the user id is no longer root's, the process may
            // not change its group.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(2);
            Settings loaded = Load();
            ssize_t n = write(fds[1], &loaded, sizeof loaded);
            // _exit() skips the exit handlers and the stdio buffers inherited from the test
            // program, which would otherwise run and be flushed twice.
            _exit(n == (ssize_t)sizeof loaded ? 0 : 3);
        }
        // With the parent's copy of the write end closed, a child that dies before writing gives
        // end of file; with it open, the read below would block for ever.
        close(fds[1]);
        Settings loaded{0, -1, -1};
        // One read is enough: the struct is far smaller than PIPE_BUF, so it arrives whole.
        // Anything shorter means that the child failed, which is why the exit status is collected
        // below but not examined.
        ssize_t n = read(fds[0], &loaded, sizeof loaded);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (n != (ssize_t)sizeof loaded)
            return Settings{0, -1, -1};
        return loaded;
    }

    std::string base_;
    std::string settingsDir_;
    std::string file_;
};

// Compares the three values only. Whether the start was allowed is left to the callers, which
// check started themselves where it matters.
void ExpectSettings(const Settings& got, const Settings& want, const std::string& label)
{
    EXPECT_EQ(got.port, want.port) << label;
    EXPECT_EQ(got.acceptLocalOnly, want.acceptLocalOnly) << label;
    EXPECT_EQ(got.modifyLocalOnly, want.modifyLocalOnly) << label;
}

TEST_F(SettingsLoader, WithoutAFileTheDefaultsApply)
{
    ExpectSettings(Load(), Settings{3580, 0, 1}, "no file");
}

TEST_F(SettingsLoader, TakesOnlyValidValuesOfItsOwnSection)
{
    // A port above 65535 is cut, not refused: 70000 - 65536 = 4464, and 65536 leaves 0. Text that
    // is no number keeps 3580 instead. In the row with ModifyLocalOnly=0, taking the 0 as a
    // boolean would give 0 where 1 is expected.
    struct Row {
        const char* name;
        const char* text;
        Settings expected;
    } rows[] = {
        {"port", "[VANTRELD]\nServiceLocatorPort=8080\n", {8080, 0, 1}},
        {"port keeps its low 16 bits", "[VANTRELD]\nServiceLocatorPort=70000\n", {4464, 0, 1}},
        {"port 65536 is 0", "[VANTRELD]\nServiceLocatorPort=65536\n", {0, 0, 1}},
        {"invalid port", "[VANTRELD]\nServiceLocatorPort=80x\n", {3580, 0, 1}},
        {"negative port", "[VANTRELD]\nServiceLocatorPort=-1\n", {3580, 0, 1}},
        {"accept local only forces modify local only",
         "[VANTRELD]\nAcceptLocalOnly=True\nModifyLocalOnly=False\n",
         {3580, 1, 1}},
        {"both off", "[VANTRELD]\nAcceptLocalOnly=False\nModifyLocalOnly=False\n", {3580, 0, 0}},
        {"1 is not a boolean", "[VANTRELD]\nModifyLocalOnly=1\n", {3580, 0, 1}},
        {"0 is not a boolean", "[VANTRELD]\nModifyLocalOnly=0\n", {3580, 0, 1}},
        {"yes is not a boolean", "[VANTRELD]\nAcceptLocalOnly=yes\n", {3580, 0, 1}},
        {"names match without regard to case",
         "[vantreld]\nservicelocatorport=81\nmodifylocalonly=false\n",
         {81, 0, 0}},
        {"other sections are ignored",
         "[OTHER]\nServiceLocatorPort=82\nModifyLocalOnly=False\n",
         {3580, 0, 1}},
        {"empty value", "[VANTRELD]\nServiceLocatorPort=\n", {3580, 0, 1}},
    };
    for (const Row& row : rows) {
        WriteSettings(row.text);
        ExpectSettings(Load(), row.expected, row.name);
    }
}

// Both bounds take whole megabytes from 1 to 4096; anything else keeps the
// default (64 for the table, 0 for replies: the table's bound).
TEST_F(SettingsLoader, BoundsTakeWholeMegabytesFrom1To4096)
{
    // An expected 0 stands for "the default is kept", which is unambiguous because 0 is itself out
    // of range. 4294967297 is 2^32 + 1: a parser that wrapped at 32 bits would take it for a valid
    // 1.
    struct Row {
        const char* value;
        unsigned long expected; // over the table's default 64
    } rows[] = {
        {"1", 1},  {"4096", 4096}, {"200", 200}, {"0", 0},          {"4097", 0},
        {"-5", 0}, {"12MB", 0},    {"", 0},      {"4294967297", 0},
    };
    struct Key {
        const char* name;
        unsigned long* variable;
        unsigned long byDefault;
    } keys[] = {{"MaxTableMegabytes", &gMaxTableMegabytes, 64},
                {"MaxReplyMegabytes", &gMaxReplyMegabytes, 0}};
    // The variable is set to its default before each load. For the reply bound this is essential,
    // as Load() does not reset it and the value of the previous row would remain.
    for (const Key& key : keys) {
        for (const Row& row : rows) {
            WriteSettings(std::string("[VANTRELD]\n") + key.name + "=" + row.value + "\n");
            *key.variable = key.byDefault;
            Load();
            EXPECT_EQ(row.expected ? row.expected : key.byDefault, *key.variable)
                << key.name << "=" << row.value;
        }
        // A section without the key must leave the variable alone, just as an unusable value does.
        WriteSettings("[VANTRELD]\nServiceLocatorPort=81\n");
        *key.variable = key.byDefault;
        Load();
        EXPECT_EQ(key.byDefault, *key.variable) << key.name << " missing";
    }
}

// The reserve of slots for local peers takes whole numbers from 0 to 256;
// anything else keeps 64.
TEST_F(SettingsLoader, SlotReserveTakesWholeNumbersFrom0To256)
{
    // Here 0 is a valid value, so it cannot mark a kept default as in the bounds test; the refused
    // rows spell out 64.
    struct Row {
        const char* value;
        unsigned long expected;
    } rows[] = {
        {"0", 0}, {"256", 256}, {"100", 100}, {"257", 64}, {"-1", 64}, {"8x", 64}, {"", 64},
    };
    for (const Row& row : rows) {
        WriteSettings(std::string("[VANTRELD]\nLocalSlotReserve=") + row.value + "\n");
        Load();
        EXPECT_EQ(row.expected, gLocalSlotReserve) << row.value;
    }
    gLocalSlotReserve = 64;
}

// One line for each value not used as written: the file, the key, the
// value and what is used instead. Nothing when all is used as written.
TEST_F(SettingsLoader, SaysWhatItDidWithEachUnusableValue)
{
    // The printed texts leave out the prefix because the path is known only at run time. Their
    // lines follow the loader's order, not the file's: in the last row ModifyLocalOnly is written
    // first, yet the port is reported first.
    struct Row {
        const char* name;
        const char* text;
        const char* printed; // each line after "vantreld: FILE: "
        Settings expected;
    } rows[] = {
        {"everything used",
         "[VANTRELD]\nServiceLocatorPort=81\nAcceptLocalOnly=true\n"
         "ModifyLocalOnly=True\nMaxTableMegabytes=4096\nLocalSlotReserve=0\n",
         "",
         {81, 1, 1}},
        {"yes is no boolean",
         "[VANTRELD]\nAcceptLocalOnly = yes\n",
         "AcceptLocalOnly = yes is not a boolean (True or False); using False\n",
         {3580, 0, 1}},
        {"a letter in the port",
         "[VANTRELD]\nServiceLocatorPort = 22O11\n",
         "ServiceLocatorPort = 22O11 is not a port number; using 3580\n",
         {3580, 0, 1}},
        {"empty port",
         "[VANTRELD]\nServiceLocatorPort = \"\"\n",
         "ServiceLocatorPort has no value; using 3580\n",
         {3580, 0, 1}},
        {"port above 65535",
         "[VANTRELD]\nServiceLocatorPort=70000\n",
         "ServiceLocatorPort = 70000 is above 65535; using its low 16 bits, port 4464\n",
         {4464, 0, 1}},
        {"table bound out of range",
         "[VANTRELD]\nMaxTableMegabytes=0\n",
         "MaxTableMegabytes = 0 is out of range (1 to 4096); using 64\n",
         {3580, 0, 1}},
        {"table bound not a number",
         "[VANTRELD]\nMaxTableMegabytes=12MB\n",
         "MaxTableMegabytes = 12MB is not a whole number; using 64\n",
         {3580, 0, 1}},
        {"slot reserve out of range",
         "[VANTRELD]\nLocalSlotReserve=257\n",
         "LocalSlotReserve = 257 is out of range (0 to 256); using 64\n",
         {3580, 0, 1}},
        {"misspelt key",
         "[VANTRELD]\nAcceptLocalOnlyy = True\n",
         "AcceptLocalOnlyy = True is no setting of [VANTRELD] (a misspelt key?); ignored\n",
         {3580, 0, 1}},
        {"keys that other parts of the daemon read",
         "[VANTRELD]\nMaxReplyMegabytes=1\nChangeLogEntries=1\nChangeLogMegabytes=1\n"
         "OperatorPort=1\nOperatorAddress=127.0.0.1\nOperatorConnections=1\n",
         "",
         {3580, 0, 1}},
        {"modify overridden by accept",
         "[VANTRELD]\nAcceptLocalOnly=True\nModifyLocalOnly=False\n",
         "ModifyLocalOnly = False does not apply with AcceptLocalOnly = True; using True\n",
         {3580, 1, 1}},
        {"other sections are not the daemon's",
         "[OTHER]\nAnything=1\nModifyLocalOnly=1\n",
         "",
         {3580, 0, 1}},
        {"two problems, two lines",
         "[VANTRELD]\nModifyLocalOnly=0\nServiceLocatorPort=-1\n",
         "ServiceLocatorPort = -1 is not a port number; using 3580\n"
         "ModifyLocalOnly = 0 is not a boolean (True or False); using True\n",
         {3580, 0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings(row.text);
        std::string expected;
        // Puts the prefix before each line: two lines give two prefixes, an empty text gives none.
        // Each non-empty text must end in a newline. Without one, find() returns npos, npos + 1 is
        // 0, nothing is erased and the loop never ends.
        for (std::string rest = row.printed; !rest.empty(); rest.erase(0, rest.find('\n') + 1))
            expected += "vantreld: " + file_ + ": " + rest.substr(0, rest.find('\n') + 1);
        EXPECT_EQ(LoadPrinting(), expected);
        ExpectSettings(Load(), row.expected, row.name);
    }
}

TEST_F(SettingsLoader, WithoutAFileNothingIsPrinted)
{
    EXPECT_EQ(LoadPrinting(), "");
}

// What a failed start names as the origin of the port it tried.
TEST_F(SettingsLoader, TellsWhereThePortCameFrom)
{
    // The row without a file has to stay first: the loop writes files but never removes one, so
    // after any other row the previous file would still be there.
    struct Row {
        const char* name;
        const char* text; // null: no file
        std::string origin;
    } rows[] = {
        {"no file", nullptr, "the default"},
        {"the file sets no port", "[VANTRELD]\nModifyLocalOnly=True\n", "the default"},
        {"a port that cannot be used", "[VANTRELD]\nServiceLocatorPort=x\n", "the default"},
        {"the file's port", "[VANTRELD]\nServiceLocatorPort=81\n",
         "ServiceLocatorPort in " + file_},
    };
    for (const Row& row : rows) {
        if (row.text)
            WriteSettings(row.text);
        // Called for its side effect: it loads the settings, which decides the origin asked for
        // next, and keeps the complaint about port x out of the test's output.
        LoadPrinting();
        EXPECT_EQ(ServiceLocatorPortOrigin(), row.origin) << row.name;
    }
}

TEST_F(SettingsLoader, AFileThatIsNotARegularFileIsIgnoredAndSaidSo)
{
    // A directory takes the place of the file, under the very name the loader looks for.
    ASSERT_EQ(mkdir(file_.c_str(), 0755), 0);
    EXPECT_EQ(LoadPrinting(),
              "vantreld: ignoring settings file " + file_ + ": it is not a regular file\n");
    Settings loaded = Load();
    ExpectSettings(loaded, Settings{3580, 0, 1}, "directory");
    EXPECT_TRUE(loaded.started) << "a folder holds no settings";
}

TEST_F(SettingsLoader, UnusableOverrideValuesKeepTheDefaults)
{
    WriteSettings("[VANTRELD]\nServiceLocatorPort=8080\n");
    // A relative path, an empty one, a directory that does not exist, and a path with bytes that
    // are never valid in UTF-8. Only the two restrictions are compared below, not the port.
    const char* values[] = {"relative/dir", "", "/nonexistent/dir", "/\xff\xfe/dir"};
    for (const char* value : values) {
        setenv("ZVPUBAPPDATADIR", value, 1);
        Settings loaded = Load();
        EXPECT_EQ(loaded.acceptLocalOnly, 0) << value;
        EXPECT_EQ(loaded.modifyLocalOnly, 1) << value;
    }
}

// A file that the daemon (run as nobody, say) cannot read may hold
// restrictions the administrator relies on: the daemon does not start
// rather than serve with the defaults.
TEST_F(SettingsLoader, AFileThatCannotBeReadStopsTheStart)
{
    WriteSettings("[VANTRELD]\nServiceLocatorPort=8080\n");
    // Mode 0 on the file denies opening it; mode 0 on the folder denies the search, so the file in
    // it cannot even be examined.
    const struct {
        const char* name;
        std::string path;
    } rows[] = {{"unreadable file", file_}, {"unsearchable folder", settingsDir_}};
    for (const auto& row : rows) {
        ASSERT_EQ(chmod(row.path.c_str(), 0), 0);
        // Root passes over permission bits, so under root the load must happen in a child that has
        // given root up. The child's globals stay its own; only the returned struct tells what it
        // loaded.
        Settings loaded = geteuid() == 0 ? LoadAsNobody() : Load();
        // Restored before the checks, so that the next row meets one obstacle only and the final
        // load meets none.
        chmod(row.path.c_str(), row.path == file_ ? 0644 : 0755);
        ExpectSettings(loaded, Settings{3580, 0, 1}, row.name);
        EXPECT_FALSE(loaded.started) << row.name;
    }
    // The same file loads once its permissions are back, which shows that they alone stopped the
    // start.
    EXPECT_TRUE(Load().started);
}

// A daemon started by root reads its settings below /tmp, where any user can
// create files: only files that root alone can have written count.
class SettingsLoaderStartedByRoot : public SettingsLoader {
protected:
    // The base fixture must run first: it makes base_ and clears gStartedByRoot, which is set here
    // last. GTEST_SKIP() leaves this method at once, and the test body is then not run.
    void SetUp() override
    {
        SettingsLoader::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make root-owned settings";
        // The trusted case needs every directory above the base to be
        // root's and closed to others, as it is on a normal checkout.
        for (std::string dir = base_; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
            // The walk goes upwards from the base itself: for /src/t/settings-test-x it looks at
            // that directory, then /src/t, then /src, and stops there.
            struct stat info;
            if (stat(dir.c_str(), &info) != 0 || info.st_uid != 0 ||
                (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                GTEST_SKIP() << dir << " is open to others; the trusted case cannot be made here";
            if (dir.rfind('/') == 0)
                break;
        }
        WriteSettings("[VANTRELD]\nServiceLocatorPort=8080\n");
        gStartedByRoot = 1;
    }
};

TEST_F(SettingsLoaderStartedByRoot, TrustsARootOwnedFileInRootOwnedDirectories)
{
    // 8080 differs from the default 3580, so this value can only have come from the file.
    EXPECT_EQ(Load().port, 8080);
}

TEST_F(SettingsLoaderStartedByRoot, IgnoresFilesOthersCouldHaveWritten)
{
    const std::string fileReason = "it is not owned by root or others may write it";
    const std::string folderReason = "its folder is not owned by root or others may write it";
    // Each row spoils one thing, the owner or one write bit, and leaves the rest as root's. The
    // last row spoils the directory above the settings directory, which is refused with the same
    // reason as the folder itself.
    struct Row {
        const char* name;
        std::string path;
        int mode;
        uid_t owner;
        std::string reason;
    } rows[] = {
        {"file owned by another user", file_, 0644, kNobody, fileReason},
        {"file writable by group", file_, 0664, 0, fileReason},
        {"file writable by others", file_, 0646, 0, fileReason},
        {"directory owned by another user", settingsDir_, 0755, kNobody, folderReason},
        {"directory writable by others", settingsDir_, 0757, 0, folderReason},
        {"base directory writable by group", base_, 0775, 0, folderReason},
    };
    for (const Row& row : rows) {
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(chown(row.path.c_str(), row.owner, (gid_t)-1), 0) << row.name;
        ASSERT_EQ(chmod(row.path.c_str(), row.mode), 0) << row.name;
        EXPECT_EQ(LoadPrinting(),
                  "vantreld: ignoring settings file " + file_ + ": " + row.reason + "\n")
            << row.name;
        EXPECT_EQ(Load().port, 3580) << row.name;
        ASSERT_EQ(chown(row.path.c_str(), 0, (gid_t)-1), 0);
        ASSERT_EQ(chmod(row.path.c_str(), row.path == file_ ? 0644 : 0755), 0);
        // Putting the owner and mode back must bring 8080 back; this ties the refusal to the row's
        // change and gives the next row a clean start.
        EXPECT_EQ(Load().port, 8080) << row.name << " (restored)";
    }
}

// A file that others could have written is not used; when it asks to keep
// other machines out, serving with the defaults would protect less than
// the administrator wrote, so the daemon does not start.
TEST_F(SettingsLoaderStartedByRoot, AnIgnoredFileThatRestrictsStopsTheStart)
{
    const std::string ignoring = "vantreld: ignoring settings file " + file_ +
                                 ": it is not owned by root or others may write it\n";
    const std::string notStarting =
        "vantreld: not starting: the ignored settings file " + file_ + " asks for ";
    // The key and value are printed in the loader's own spelling, not the file's: "modifylocalonly
    // = true" is reported as "ModifyLocalOnly = True".
    struct Row {
        const char* text;
        std::string printed;
    } rows[] = {
        {"[VANTRELD]\nAcceptLocalOnly=True\nServiceLocatorPort=81\n",
         ignoring + notStarting + "AcceptLocalOnly = True; mend or remove it\n"},
        {"[vantreld]\nmodifylocalonly = true\n",
         ignoring + notStarting + "ModifyLocalOnly = True; mend or remove it\n"},
        {"[VANTRELD]\nAcceptLocalOnly=False\nModifyLocalOnly=False\n", ignoring},
        {"[VANTRELD]\nServiceLocatorPort=81\n", ignoring},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WriteSettings(row.text);
        ASSERT_EQ(chown(file_.c_str(), kNobody, (gid_t)-1), 0);
        EXPECT_EQ(LoadPrinting(), row.printed);
        Settings loaded = Load();
        ExpectSettings(loaded, Settings{3580, 0, 1}, row.text);
        // Text beyond the plain "ignoring" line is the refusal to start, so the expected result
        // follows from the row's text. Port 81 is dropped in either case.
        EXPECT_EQ(loaded.started, row.printed == ignoring);
    }
}

TEST_F(SettingsLoaderStartedByRoot, FollowsALinkOnlyToATrustedFile)
{
    // The rename keeps the file's owner and mode, so the link first leads to a file as acceptable
    // as before. Then only the target is opened to others while the link stays as it was: the fall
    // back to 3580 shows that the target's mode is what counts.
    std::string elsewhere = base_ + "/elsewhere.ini";
    ASSERT_EQ(rename(file_.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), file_.c_str()), 0);
    EXPECT_EQ(Load().port, 8080);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0666), 0);
    EXPECT_EQ(Load().port, 3580);
}

} // namespace
