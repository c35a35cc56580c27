// Run by root, the daemon changes its root to /tmp, where every user may
// create files. These tests plant, as the user nobody, what the C library
// would read or load there (name-service configuration, a hosts file naming
// 127.0.0.2 as this host, resolver settings, a name-service module and
// converter modules), drive every request kind from 127.0.0.1 and 127.0.0.2
// under strace, and check that after the root change the daemon opens
// nothing below the new root but its settings file, that the planted module
// never runs and that the planted hosts entry makes no peer local.
//
// Everything happens in a private mount namespace with a fresh /tmp, so
// nothing is planted on the real file system. The tests skip, saying why,
// when not run by root, when no mount namespace can be made, and in
// sanitizer builds (whose runtime reads /proc and its own files after the
// root change).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <iconv.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DaemonHelpers.h"

using namespace daemontest;

namespace {

const char kMarker[] = "/tmp/planted-module-ran";
const char kRemote[] = "127.0.0.2";

std::string HostName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

bool CopyFile(const std::string& from, const std::string& to)
{
    return access(from.c_str(), R_OK) == 0 && WriteWholeFile(to, ReadWholeFile(from));
}

bool MakeDirectories(const std::string& path)
{
    for (size_t slash = 1; slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string FindProgram(const char* name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

// The files that the C library would read or load below the new root.
// Planted as root; ChownTree hands them to nobody afterwards.
const char* const kPlantedDirectories[] = {
    "/tmp/etc",
    "/tmp/lib/x86_64-linux-gnu",
    "/tmp/usr/lib/x86_64-linux-gnu/gconv",
    "/tmp/usr/lib/gconv",
};

std::string PlantFiles()
{
    for (const char* dir : kPlantedDirectories)
        if (!MakeDirectories(dir))
            return std::string("cannot make ") + dir;
    bool ok =
        WriteWholeFile("/tmp/etc/hosts", "127.0.0.2 " + HostName() + " localhost\n") &&
        WriteWholeFile("/tmp/etc/nsswitch.conf",
                       "passwd: planted files\ngroup: planted files\nhosts: planted files dns\n") &&
        WriteWholeFile("/tmp/etc/resolv.conf", "nameserver 127.0.0.2\n") &&
        WriteWholeFile("/tmp/etc/host.conf", "multi on\n") &&
        WriteWholeFile("/tmp/etc/gai.conf", "\n");
    for (const char* dir :
         {"/tmp/lib/x86_64-linux-gnu", "/tmp/lib", "/tmp/usr/lib/x86_64-linux-gnu", "/tmp/usr/lib"})
        ok = ok && CopyFile(PLANTED_MODULE, std::string(dir) + "/libnss_planted.so.2");
    for (const char* dir : {"/tmp/usr/lib/x86_64-linux-gnu/gconv", "/tmp/usr/lib/gconv"}) {
        std::string gconv = dir;
        // The real module cache names the real module files; each of the
        // converters the daemon uses is then the planted module.
        CopyFile(gconv.substr(4) + "/gconv-modules.cache", gconv + "/gconv-modules.cache");
        ok =
            ok && WriteWholeFile(gconv + "/gconv-modules", "module INTERNAL UTF-32LE// UTF-32 1\n"
                                                           "module UTF-32LE// INTERNAL UTF-32 1\n");
        for (const char* module : {"UTF-32.so", "UNICODE.so", "UTF-16.so"})
            ok = ok && CopyFile(PLANTED_MODULE, gconv + "/" + module);
    }
    return ok ? std::string() : "cannot write the planted files";
}

// Hands a planted tree to nobody, as if that user had written it.
void ChownTree(const std::string& path, uid_t user, gid_t group)
{
    lchown(path.c_str(), user, group);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> entries;
    while (struct dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            entries.push_back(path + "/" + entry->d_name);
    closedir(dir);
    for (const std::string& entry : entries)
        ChownTree(entry, user, group);
}

// Shows that the plant works: a process that changes its root to /tmp and
// then looks the host name up or opens a converter runs the planted module
// and takes 127.0.0.2 for this host. Returns an error text, empty when so.
std::string CheckThatThePlantTakesEffect()
{
    pid_t child = fork();
    if (child == 0) {
        if (chroot("/tmp") != 0 || chdir("/") != 0)
            _exit(10);
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        struct addrinfo* answer = nullptr;
        if (getaddrinfo(HostName().c_str(), nullptr, &hints, &answer) != 0 ||
            ((struct sockaddr_in*)answer->ai_addr)->sin_addr.s_addr != htonl(0x7F000002))
            _exit(11);
        if (unlink("/planted-module-ran") != 0)
            _exit(12);
        iconv_open("UTF-32LE", "UTF-16LE");
        _exit(unlink("/planted-module-ran") == 0 ? 0 : 13);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return "cannot fork the plant check";
    const char* const failures[] = {"the root change", "the planted hosts entry",
                                    "the planted name-service module", "the planted converters"};
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0)
        return std::string("in a process rooted at /tmp, this did not take effect: ") +
               (code >= 10 && code <= 13 ? failures[code - 10] : "the check");
    return std::string();
}

// One line of strace output after the root change that the daemon may
// write: the working-directory change of the root change itself, the
// settings file opened, or stat and realpath calls on the settings file and
// the directories above it (and fstat calls on descriptors).
bool IsAllowedAfterRootChange(const std::string& line, const std::string& settingsFile)
{
    size_t open = line.find('(');
    size_t quote = line.find('"');
    if (open == std::string::npos)
        return true; // exits, signals, resumed halves of calls
    std::string call = line.substr(0, open);
    call = call.substr(call.find_last_of(" ") + 1);
    if (call == "connect")
        return false; // no lookup may go to a name server or cache
    if (quote == std::string::npos || quote < open)
        return true;
    std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    if (path.empty())
        return true; // fstat by descriptor
    if (call == "chdir")
        return path == "/";
    if (call == "open" || call == "openat")
        return path == settingsFile;
    bool looks = call == "stat" || call == "lstat" || call == "newfstatat" || call == "statx" ||
                 call == "readlink" || call == "readlinkat" || call == "access" ||
                 call == "faccessat" || call == "faccessat2";
    bool onThePath =
        path == "/" || (settingsFile.compare(0, path.size(), path) == 0 &&
                        (settingsFile.size() == path.size() || settingsFile[path.size()] == '/'));
    return looks && onThePath;
}

// The lines of the trace after the root change that break the rule; also
// "no root change" when the trace has none.
std::vector<std::string> ViolationsAfterRootChange(const std::string& trace,
                                                   const std::string& settingsFile)
{
    std::istringstream lines(trace);
    std::string line;
    std::vector<std::string> violations;
    bool changed = false;
    while (std::getline(lines, line)) {
        if (!changed) {
            changed = line.find("chroot(\"/tmp\")") != std::string::npos &&
                      line.compare(line.size() - 4, 4, " = 0") == 0;
            continue;
        }
        if (!IsAllowedAfterRootChange(line, settingsFile))
            violations.push_back(line);
    }
    if (!changed)
        violations.push_back("no root change in the trace");
    return violations;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether the trace holds the exit of pid. strace pads its pid column, so
// the blanks after the pid are one or more.
bool TraceShowsExit(const std::string& trace, pid_t pid)
{
    const std::string id = std::to_string(pid);
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        size_t text = line.find_first_not_of(' ', id.size());
        if (StartsWith(line, id) && text > id.size() && text != std::string::npos &&
            line.compare(text, 15, "+++ exited with") == 0)
            return true;
    }
    return false;
}

class PlantedRoot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifdef VANTRELD_TEST_SANITIZED
        s_SkipReason = "sanitizer build: its runtime opens files after the root change";
        return;
#endif
        if (getuid() != 0) {
            s_SkipReason = "needs root: only a daemon run by root changes its root";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0) {
            s_SkipReason = std::string("no private mount namespace: ") + strerror(errno);
            return;
        }
        s_Strace = FindProgram("strace");
        if (s_Strace.empty()) {
            s_SetupError = "strace is missing (scripts/deps installs it)";
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            s_SetupError = std::string("cannot make the mounts private: ") + strerror(errno);
            return;
        }
        s_SetupError = MountPrivateTmp({VANTRELD_BINARY, PLANTED_MODULE, TEST_SOURCE_DIR});
        if (!s_SetupError.empty())
            return;
        s_SetupError = PlantFiles();
        if (s_SetupError.empty())
            s_SetupError = CheckThatThePlantTakesEffect();
        // Looked up after the check, which needs a name service that has
        // not been used yet in this process.
        struct passwd* nobody = getpwnam("nobody");
        for (const char* tree : {"/tmp/etc", "/tmp/lib", "/tmp/usr"})
            ChownTree(tree, nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534);
    }

    void SetUp() override
    {
        if (!s_SkipReason.empty())
            GTEST_SKIP() << s_SkipReason;
        ASSERT_EQ(s_SetupError, "");
    }

    // Starts the daemon under strace with the trace going to m_Trace.
    bool StartTraced(TestDaemon& daemon, DaemonSettings settings)
    {
        m_Trace = "/tmp/planted-trace-" + std::to_string(++s_Runs) + ".txt";
        settings.commandPrefix = {s_Strace, "-D", "-f", "-o", m_Trace, "-e", "trace=%file,connect",
                                  "--"};
        return daemon.Start(settings);
    }

    // Stops the daemon and returns what its trace shows after the root
    // change beyond the settings file.
    std::vector<std::string> StopAndCheckTrace(TestDaemon& daemon)
    {
        pid_t pid = daemon.Pid();
        std::string settingsFile = daemon.Directory().substr(4) + "/vantreld/vantreld.ini";
        ProcessResult result = daemon.Stop();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        // The tracer ends after the daemon; wait for its last line (a loaded
        // machine may take seconds to schedule it).
        std::string trace;
        for (long deadline = NowMs() + 20000; NowMs() < deadline; usleep(20 * 1000)) {
            trace = ReadWholeFile(m_Trace);
            if (TraceShowsExit(trace, pid))
                break;
        }
        EXPECT_TRUE(TraceShowsExit(trace, pid)) << trace;
        EXPECT_NE(trace.find("openat(AT_FDCWD, \"" + settingsFile + "\""), std::string::npos)
            << "the settings file was not read:\n"
            << trace;
        return ViolationsAfterRootChange(trace, settingsFile);
    }

    static std::string s_SkipReason;
    static std::string s_SetupError;
    static std::string s_Strace;
    static int s_Runs;
    std::string m_Trace;
};

std::string PlantedRoot::s_SkipReason;
std::string PlantedRoot::s_SetupError;
std::string PlantedRoot::s_Strace;
int PlantedRoot::s_Runs = 0;

std::string Get(const std::string& target, const std::string& version = "HTTP/1.0")
{
    std::string request = "GET " + target + " " + version + "\r\n";
    if (version != "HTTP/1.0")
        request += "Host: localhost\r\nUser-Agent: planted-root-test\r\n";
    return request + "\r\n";
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// With the default restrictions, every request kind from both peers: a peer
// at 127.0.0.2 may look up, list and dump but not change, although the
// planted hosts file names 127.0.0.2 as this host.
TEST_F(PlantedRoot, DefaultSettingsReadNothingPlantedAndKeepRemotePeersFromChanging)
{
    TestDaemon daemon;
    ASSERT_TRUE(StartTraced(daemon, DaemonSettings())) << daemon.Stop().err;
    unsigned short port = daemon.Port();

    EXPECT_EQ(Exchange(port, Get("/publish?planted/key=local")), kAddedDocument);
    EXPECT_EQ(Exchange(port, Get("/publish?planted/other=local", "HTTP/1.1")), kAddedDocument);
    struct Case {
        const char* name;
        std::string request;
        std::string expectedPrefix; // from 127.0.0.2
    };
    const Case cases[] = {
        {"lookup", Get("/planted/key"), "local"},
        {"lookup with headers", Get("/planted/key", "HTTP/1.1"), "local"},
        {"directory page", Get("/planted"), kOkHeader},
        {"missing key", Get("/planted/none"), kNotFoundDocument},
        {"list", Get("/list?planted"), "HTTP/1.0 200 OK\r\n"},
        {"dump", Get("/dumpinfo"), "HTTP/1.0 200 OK\r\n"},
        {"publish", Get("/publish?planted/key=remote"), kForbiddenDocument},
        {"publish with headers", Get("/publish?planted/key=remote", "HTTP/1.1"),
         kForbiddenDocument},
        {"delete", Get("/delete?planted/key"), kForbiddenDocument},
        {"deletetree", Get("/deletetree?planted"), kForbiddenDocument},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(StartsWith(Exchange(port, c.request, kRemote), c.expectedPrefix)) << c.name;
    EXPECT_EQ(Exchange(port, Get("/planted/key")), "local");
    EXPECT_EQ(Exchange(port, Get("/delete?planted/key")), kDeletedDocument);
    EXPECT_EQ(Exchange(port, Get("/deletetree?planted", "HTTP/1.1")), kTreeDeletedDocument);

    std::vector<std::string> violations = StopAndCheckTrace(daemon);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
    EXPECT_NE(access(kMarker, F_OK), 0) << "the planted module ran";
}

// AcceptLocalOnly with -n: the listener refuses 127.0.0.2 outright, and the
// change to the user nobody looks nothing up after the root change either.
TEST_F(PlantedRoot, AcceptLocalOnlyAsNobodyRefusesThePlantedLocalAddress)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.acceptLocalOnly = "True";
    settings.args = {"-n"};
    ASSERT_TRUE(StartTraced(daemon, settings)) << daemon.Stop().err;
    unsigned short port = daemon.Port();

    for (const std::string& request :
         {Get("/publish?planted/key=remote"), Get("/planted/key"), Get("/list?planted"),
          Get("/dumpinfo"), Get("/delete?planted/key", "HTTP/1.1"), Get("/deletetree?planted")})
        EXPECT_EQ(Exchange(port, request, kRemote), kForbiddenDocument) << request;
    EXPECT_EQ(Exchange(port, Get("/publish?planted/key=local")), kAddedDocument);
    EXPECT_EQ(Exchange(port, Get("/planted/key")), "local");
    EXPECT_TRUE(StartsWith(Exchange(port, Get("/dumpinfo")), "HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(Exchange(port, Get("/deletetree?planted")), kTreeDeletedDocument);

    std::vector<std::string> violations = StopAndCheckTrace(daemon);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
    EXPECT_NE(access(kMarker, F_OK), 0) << "the planted module ran";
}

// Run by root without an override, the daemon reads
// /tmp/Library/Preferences/Tarvenex/vantreld/vantreld.ini unless /tmp/etc is
// a folder that root alone can have made. Here nobody has made /tmp/etc (the
// suite's plant) before the daemon starts with the administrator's file,
// which keeps other machines out: the daemon still reads that file. Had
// nobody made a folder on the file's way, the file could be anyone's; it
// asks for AcceptLocalOnly, so the daemon does not start.
TEST_F(PlantedRoot, AFolderMadeByNobodyNeverDropsTheAdministratorsRestrictions)
{
    struct stat etc;
    ASSERT_EQ(lstat("/tmp/etc", &etc), 0);
    ASSERT_NE(etc.st_uid, 0u) << "the plant should have left /tmp/etc to nobody";
    const std::string folder = "/tmp/Library/Preferences/Tarvenex/vantreld";
    ASSERT_TRUE(MakeDirectories(folder));
    for (std::string dir = folder; dir != "/tmp"; dir = dir.substr(0, dir.rfind('/')))
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.operatorPort = FindFreePort();
    ASSERT_TRUE(WriteWholeFile(folder + "/vantreld.ini",
                               "[VANTRELD]\nServiceLocatorPort=" + std::to_string(settings.port) +
                                   "\nOperatorPort=" + std::to_string(settings.operatorPort) +
                                   "\nAcceptLocalOnly=True\n"));
    ASSERT_EQ(chmod((folder + "/vantreld.ini").c_str(), 0644), 0);
    const std::string env = FindProgram("env");
    ASSERT_FALSE(env.empty());
    settings.commandPrefix = {env, "-u", "ZVPUBAPPDATADIR"};

    {
        TestDaemon daemon;
        ASSERT_TRUE(daemon.Start(settings))
            << "no daemon on the port of the administrator's file:\n"
            << daemon.Stop().err;
        for (const std::string& request :
             {Get("/list?planted"), Get("/publish?planted/key=remote"), Get("/deletetree?planted")})
            EXPECT_EQ(Exchange(daemon.Port(), request, kRemote), kForbiddenDocument) << request;
        EXPECT_EQ(Exchange(daemon.Port(), Get("/publish?planted/key=local")), kAddedDocument);
        ProcessResult result = daemon.Stop();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
    }

    struct passwd* nobody = getpwnam("nobody");
    ASSERT_EQ(chown("/tmp/Library/Preferences", nobody ? nobody->pw_uid : 65534, (gid_t)-1), 0);
    TestDaemon refused;
    EXPECT_FALSE(refused.Start(settings));
    ProcessResult result = refused.WaitForExit(5000);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string file = "/Library/Preferences/Tarvenex/vantreld/vantreld.ini";
    EXPECT_EQ(result.err, "vantreld: ignoring settings file " + file +
                              ": its folder is not owned by root or others may write it\n"
                              "vantreld: not starting: the ignored settings file " +
                              file + " asks for AcceptLocalOnly = True; mend or remove it\n");
    ChownTree("/tmp/Library", 0, 0);
}

} // namespace
