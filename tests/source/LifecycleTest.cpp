// The daemon's process shell and listener, driven through the real binary
// (options, messages, signals, refusals, the slot table) and, for the
// listener's resilience, in-process through ServiceLocatorStart.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DaemonHelpers.h"
#include "SeccompHelpers.h"
#include "SLGlobals.h"
#include "SLServer.h"

// Declared outside the unnamed namespace, since inside it the name would mean a different
// function, local to this file.
bool SLNewIsInstalled();

using namespace daemontest;

namespace {

// Compared as a whole with the daemon's standard output, so the empty last line counts as well.
const char kUsage[] = "Usage: vantreld [options]\n"
                      "Options:\n"
                      "  -D  Run in daemon mode\n"
                      "  -n  Run as user 'nobody'\n"
                      "\n";

const char kPublish[] = "GET /publish?lifecycle/key=value HTTP/1.0\r\n\r\n";
// Only the status line; replies are checked against it with StartsWith, whatever headers and body
// follow.
const char kPublished[] = "HTTP/1.0 200 Found\r\n";

// A text shorter than the prefix compares unequal, so an empty reply is simply false.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The two messages of a failed bind, then the line that names the port
// tried and where it came from (the daemon's settings file unless origin is
// given).
std::string ExpectedBindFailure(const TestDaemon& daemon, unsigned short port,
                                const std::string& origin = "")
{
    return "vantreld: bind(): " + std::string(strerror(EADDRINUSE)) +
           "\nvantreld: Failed to start service locator\nvantreld: the port tried was " +
           std::to_string(port) + ", from " +
           (origin.empty()
                ? "ServiceLocatorPort in " + daemon.SettingsOverride() + "/vantreld/vantreld.ini"
                : origin) +
           "\n";
}

// A plain listener on all interfaces, as another program holding the port
// (0: one the system chooses).
class PortHolder {
public:
    // Listens and sets no SO_REUSEADDR, so on Linux another bind to the port fails with EADDRINUSE
    // even if that socket asks for address reuse. A failed step shows only through Ok().
    explicit PortHolder(unsigned short port = 0)
    {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_Ok = m_Fd >= 0 && bind(m_Fd, (struct sockaddr*)&address, sizeof address) == 0 &&
               listen(m_Fd, 4) == 0;
    }
    ~PortHolder()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool Ok() const { return m_Ok; }

    // Asks the kernel, since with port 0 the number is known only after the bind. Returns 0 when
    // the holder failed.
    unsigned short Port() const
    {
        struct sockaddr_in address;
        socklen_t length = sizeof address;
        if (!m_Ok || getsockname(m_Fd, (struct sockaddr*)&address, &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

private:
    int m_Fd;
    bool m_Ok;
};

// Owns a set of client connections and closes them at the end of the scope, also when an assertion
// leaves the test early.
class OpenConnections {
public:
    ~OpenConnections() { CloseAll(); }
    // Adds to the connections already held. When one fails, those opened before it stay and are
    // closed later by CloseAll.
    bool Open(unsigned short port, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = ConnectTo(port);
            if (fd < 0)
                return false;
            m_Fds.push_back(fd);
        }
        return true;
    }
    void CloseOne(size_t index)
    {
        close(m_Fds[index]);
        // The slot stays so that the other indexes keep their meaning, and -1 keeps CloseAll from
        // closing a descriptor number that has since been given to something else.
        m_Fds[index] = -1;
    }
    void CloseAll()
    {
        for (int fd : m_Fds)
            if (fd >= 0)
                close(fd);
        m_Fds.clear();
    }
    int At(size_t index) const { return m_Fds[index]; }

private:
    std::vector<int> m_Fds;
};

// Returns the value without its leading blanks; tabs inside it stay, so "Uid:\t0\t0\t0\t0" gives
// "0\t0\t0\t0". A field that is there but blank gives an empty string, while a missing field or
// process gives "<missing>", so the two cannot be confused.
std::string StatusField(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (StartsWith(line, field + ":")) {
            std::string value = line.substr(field.size() + 1);
            size_t first = value.find_first_not_of(" \t");
            return first == std::string::npos ? std::string() : value.substr(first);
        }
    return "<missing>";
}

// The children of parent (this process unless given) whose command name is
// vantreld.
std::vector<pid_t> DaemonChildren(pid_t parent = getpid())
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (struct dirent* entry = readdir(proc)) {
        // Entries that are not processes, such as "self", turn into 0 and are skipped.
        pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid <= 0)
            continue;
        // A process that ends during the scan reads as "<missing>" and does not match.
        if (StatusField(pid, "PPid") == std::to_string(parent) &&
            StatusField(pid, "Name") == "vantreld")
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Asks with SIGTERM and polls for up to 500 x 10 ms = 5 s, then kills. waitpid works only on
// children of this process, so the orphan must have been adopted first.
void StopOrphan(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- options and messages ------------------------------------------------

TEST(Lifecycle, BadArgumentsPrintUsageAndStartNothing)
{
    // The bad argument comes alone, after a valid option, before one, and as an empty string. A
    // valid -D or -n beside it must not start anything.
    const std::vector<std::vector<std::string>> commandLines = {
        {"-x"}, {"--help"}, {"-D", "-x"}, {"x", "-n"}, {""},
    };
    for (const auto& args : commandLines) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        ProcessResult result = RunDaemonToEnd(args, 5000);
        EXPECT_TRUE(result.exited);
        // Usage is not reported as a failure: it goes to standard output, with status 0 and
        // nothing on standard error.
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Lifecycle, PortInUsePrintsBothMessagesAndExitsWithFailure)
{
    // The holder takes a free port and keeps it for the whole test, so the daemon's bind is
    // certain to collide.
    PortHolder holder;
    ASSERT_TRUE(holder.Ok());
    unsigned short port = holder.Port();
    TestDaemon daemon;
    DaemonSettings settings;
    settings.port = port;
    ASSERT_TRUE(daemon.Launch(settings));
    ProcessResult result = daemon.WaitForExit(5000);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, ExpectedBindFailure(daemon, port));
    EXPECT_EQ(result.out, "");
}

TEST(Lifecycle, RestartsOnItsPortWhileEarlierConnectionsLinger)
{
    TestDaemon first;
    ASSERT_TRUE(first.Start());
    unsigned short port = first.Port();
    // The daemon closes first, so its side of these stays in TIME_WAIT.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(StartsWith(Exchange(port, kPublish), kPublished));
    first.Stop();

    TestDaemon second;
    DaemonSettings settings;
    settings.port = port;
    // On Linux a bind to a port with connections in TIME_WAIT fails unless the socket has
    // SO_REUSEADDR, so this start is the real check. The message after it is evaluated only on
    // failure.
    ASSERT_TRUE(second.Start(settings)) << second.Stop().err;
    EXPECT_TRUE(StartsWith(Exchange(port, kPublish), kPublished));
    ProcessResult result = second.Stop();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
}

// ---- signals --------------------------------------------------------------

TEST(Lifecycle, TerminationSignalsStopPromptlyWithConnectionsOpen)
{
    // Each signal gets a daemon of its own, because the one before has ended.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TestDaemon daemon;
        ASSERT_TRUE(daemon.Start());
        OpenConnections idle;
        ASSERT_TRUE(idle.Open(daemon.Port(), 4));
        // One connection is left in the middle of its request line and the other three send
        // nothing, so the stop meets both kinds of waiting reader.
        ASSERT_TRUE(SendAll(idle.At(0), "GET /unfinished"));
        usleep(200 * 1000); // let the daemon take them

        long start = NowMs();
        ASSERT_TRUE(daemon.Signal(signalNumber));
        ProcessResult result = daemon.WaitForExit(2500);
        EXPECT_TRUE(result.exited);
        EXPECT_LT(NowMs() - start, 2500);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        bool timedOut = true;
        // Reads on a connection that never sent anything: the end of the stream must arrive, not
        // the time limit.
        ReadUntilClose(idle.At(1), 1000, &timedOut);
        EXPECT_FALSE(timedOut); // the connection was closed, not left hanging
    }
}

// An ignored signal stays ignored across exec, as under nohup, and the daemon must not put its own
// handler in its place.
TEST(Lifecycle, InheritedIgnoredSigintStaysIgnored)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.ignoredSignals = {SIGINT};
    ASSERT_TRUE(daemon.Start(settings));
    ASSERT_TRUE(daemon.Signal(SIGINT));
    // Leaves time for a stop to take effect, so that the lookup below would fail if SIGINT had
    // been acted on.
    usleep(1500 * 1000);
    EXPECT_TRUE(StartsWith(Exchange(daemon.Port(), kPublish), kPublished));
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    ProcessResult result = daemon.WaitForExit(2500);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
}

// ---- privilege change and detaching -------------------------------------------

TEST(Lifecycle, RunAsNobodyDropsUserAndGroups)
{
    // Without root the change of user is refused with EPERM. That must end the start with a
    // message and status 1, not go on as the invoking user.
    if (getuid() != 0) {
        ProcessResult result = RunDaemonToEnd({"-n"}, 5000);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err,
                  "vantreld: setting uid to nobody: " + std::string(strerror(EPERM)) + "\n");
        return;
    }
    struct passwd* nobody = getpwnam("nobody");
    std::string uid = std::to_string(nobody != nullptr ? nobody->pw_uid : 65534);
    std::string gid = std::to_string(nobody != nullptr ? nobody->pw_gid : 65534);

    TestDaemon daemon;
    DaemonSettings settings;
    settings.args = {"-nobody"}; // only the first two characters count
    ASSERT_TRUE(daemon.Start(settings)) << daemon.Stop().err;
    // The four figures are the real, effective, saved and file system ids. All of them must
    // change, because a saved id of root could be taken back.
    EXPECT_EQ(StatusField(daemon.Pid(), "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(StatusField(daemon.Pid(), "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    // Empty means that the list of supplementary groups was read and holds nothing; a field that
    // could not be read would give "<missing>".
    EXPECT_EQ(StatusField(daemon.Pid(), "Groups"), "");
    EXPECT_TRUE(StartsWith(Exchange(daemon.Port(), kPublish), kPublished));
    EXPECT_EQ(daemon.Stop().exitStatus, 0);
}

TEST(Lifecycle, DaemonModeParentReturnsAfterTwoSecondsChildServes)
{
    // Become the parent of the orphaned child so that it can be stopped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TestDaemon parent;
    DaemonSettings settings;
    settings.args = {"-Dfoo"};
    long start = NowMs();
    ASSERT_TRUE(parent.Launch(settings));
    ProcessResult result = parent.WaitForExit(6000);
    long elapsed = NowMs() - start;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
    // The parent is expected to wait two seconds; 100 ms are left for differences in timing.
    EXPECT_GE(elapsed, 1900);

    // The invoking process has ended, so its child now belongs to this process, the subreaper, and
    // is found among its direct children.
    std::vector<pid_t> children = DaemonChildren();
    EXPECT_EQ(children.size(), 1u);
    EXPECT_TRUE(StartsWith(Exchange(parent.Port(), kPublish), kPublished));
    for (pid_t child : children)
        StopOrphan(child);
    // Undone so that orphans of later tests are not handed to this process.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A unix datagram socket bound where NOTIFY_SOCKET will name it (a path, or
// "@name" for the abstract namespace), as a service manager holds one.
class NotifyListener {
public:
    // The name must not be empty and must fit in sun_path. Failures show only through Ok().
    explicit NotifyListener(const std::string& name) : m_Name(name)
    {
        m_Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, name.data(), name.size());
        // A leading zero byte is how Linux marks an abstract name; the '@' is only its written
        // form.
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        // The exact length matters: in the abstract namespace every byte counted belongs to the
        // name, so passing the whole structure would bind a different one, padded with zeros.
        socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name.size());
        m_Ok = m_Fd >= 0 && bind(m_Fd, (struct sockaddr*)&address, size) == 0;
    }
    ~NotifyListener()
    {
        if (m_Fd >= 0)
            close(m_Fd);
        // Closing the socket leaves its file behind, and the test's directory can be removed only
        // when empty. An abstract name goes with its socket.
        if (m_Name[0] == '/')
            unlink(m_Name.c_str());
    }
    bool Ok() const { return m_Ok; }

    // The next datagram within timeoutMs, or empty.
    std::string Receive(int timeoutMs)
    {
        // One recv takes one datagram, so two notifications sent close together still come out as
        // separate strings.
        struct pollfd wait = {m_Fd, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) != 1)
            return "";
        char buffer[256];
        ssize_t n = recv(m_Fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }

private:
    std::string m_Name;
    int m_Fd = -1;
    bool m_Ok = false;
};

// Under systemd (Type=notify) the daemon says READY=1 once it listens and
// STOPPING=1 when it stops. Run by root it changes its root to /tmp after
// connecting, so a socket path outside the new root still works.
TEST(Lifecycle, TellsTheServiceManagerWhenItServesAndWhenItStops)
{
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char directory[] = "/var/tmp/vantreld-notify-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    // The process id keeps test runs on the same machine from binding the same abstract name.
    const std::string names[] = {std::string(directory) + "/notify",
                                 "@vantreld-test-notify-" + std::to_string(getpid())};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        NotifyListener listener(name);
        ASSERT_TRUE(listener.Ok()) << strerror(errno);
        TestDaemon daemon;
        DaemonSettings settings;
        settings.environment.push_back("NOTIFY_SOCKET=" + name);
        ASSERT_TRUE(daemon.Launch(settings));
        EXPECT_EQ(listener.Receive(10000), "READY=1");
        // Connects as soon as the message is in: if the daemon announced itself before listening,
        // this would be refused.
        int fd = ConnectTo(daemon.Port(), nullptr, 1000);
        EXPECT_GE(fd, 0) << "READY=1 came before the daemon listened";
        if (fd >= 0)
            close(fd);
        ASSERT_TRUE(daemon.Signal(SIGTERM));
        EXPECT_EQ(listener.Receive(5000), "STOPPING=1");
        EXPECT_EQ(daemon.WaitForExit(5000).exitStatus, 0);
    }
    // Succeeds because the listener's destructor, run at the end of its pass, has removed the
    // socket file.
    rmdir(directory);
}

// The invoking process of -D reports a child that has ended in failure
// within its 2 seconds: by a failed start or by a signal.
TEST(Lifecycle, DaemonModeParentExitsWithFailureWhenTheChildFailsEarly)
{
    PortHolder holder;
    ASSERT_TRUE(holder.Ok());
    unsigned short port = holder.Port();
    {
        SCOPED_TRACE("the child cannot bind its port");
        TestDaemon parent;
        DaemonSettings settings;
        settings.port = port;
        settings.args = {"-D"};
        ASSERT_TRUE(parent.Launch(settings));
        // Taken after the launch, so a little of the parent's wait may already have passed; the
        // bound of 1900 ms below allows for that.
        long start = NowMs();
        ProcessResult result = parent.WaitForExit(6000);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitStatus, 1);
        // The parent sits out its wait even though the child has failed long before.
        EXPECT_GE(NowMs() - start, 1900);
        EXPECT_EQ(result.err, ExpectedBindFailure(parent, port));
    }
    {
        SCOPED_TRACE("the child is killed");
        TestDaemon parent;
        DaemonSettings settings;
        settings.args = {"-D"};
        ASSERT_TRUE(parent.Launch(settings));
        std::vector<pid_t> children;
        // Looks for the child for at most 1.5 s, so that the kill still falls within the 2 seconds
        // in which the parent reports a failure.
        for (long deadline = NowMs() + 1500; children.empty() && NowMs() < deadline;
             usleep(10 * 1000))
            children = DaemonChildren(parent.Pid());
        ASSERT_EQ(children.size(), 1u);
        kill(children[0], SIGKILL);
        ProcessResult result = parent.WaitForExit(6000);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitStatus, 1);
    }
}

// A fork that fails is a failed start: its message, then status 1. The user
// nobody with a process limit of one cannot fork (root ignores the limit).
TEST(Lifecycle, FailedForkPrintsItsMessageAndExitsWithFailure)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon as nobody under a process limit";
#ifdef VANTRELD_TEST_SANITIZED
    GTEST_SKIP() << "sanitizer build: its runtime cannot write its log as nobody";
#endif
    TestDaemon daemon;
    DaemonSettings settings;
    // setpriv switches to user and group 65534, then prlimit lowers the limit and runs the daemon.
    // The daemon itself uses up the one process allowed, so its fork fails with EAGAIN.
    settings.commandPrefix = {"/usr/bin/setpriv", "--reuid=65534",    "--regid=65534",
                              "--clear-groups",   "/usr/bin/prlimit", "--nproc=1"};
    settings.args = {"-D"};
    ASSERT_TRUE(daemon.Launch(settings));
    ProcessResult result = daemon.WaitForExit(5000);
    // The build directory may be closed to that user. Then the daemon never ran, and the test has
    // nothing to judge.
    if (result.err.find("failed to execute") != std::string::npos)
        GTEST_SKIP() << "the user nobody cannot run the build's daemon: " << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "vantreld: fork(): " + std::string(strerror(EAGAIN)) + "\n");
}

// ---- refusals and the slot table ------------------------------------------------

TEST(Lifecycle, AcceptLocalOnlyRefusesOtherMachinesWith403)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.acceptLocalOnly = "True";
    ASSERT_TRUE(daemon.Start(settings));
    EXPECT_EQ(Exchange(daemon.Port(), kPublish, "127.0.0.2"), kForbiddenDocument);
    EXPECT_TRUE(StartsWith(Exchange(daemon.Port(), kPublish, "127.0.0.1"), kPublished));
}

TEST(Lifecycle, RefusedPeerThatStaysOpenDoesNotHoldTheListener)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.acceptLocalOnly = "True";
    ASSERT_TRUE(daemon.Start(settings));
    // This peer sends nothing and does not close, so the daemon cannot count on it to end the
    // connection.
    int refused = ConnectTo(daemon.Port(), "127.0.0.2");
    ASSERT_GE(refused, 0);
    usleep(100 * 1000);
    // Queued behind the refusal; served once the bounded drain ends.
    long start = NowMs();
    // The reply may take 15 s here but must come within 10, so a slow listener shows up as a
    // failed time check and not as an empty reply.
    EXPECT_TRUE(StartsWith(Exchange(daemon.Port(), kPublish, nullptr, 15000), kPublished));
    EXPECT_LT(NowMs() - start, 10000);
    bool timedOut = true;
    // The refused peer must still get its whole document and then the end of the stream, although
    // it never sent a request.
    EXPECT_EQ(ReadUntilClose(refused, 5000, &timedOut), kForbiddenDocument);
    EXPECT_FALSE(timedOut);
    close(refused);
}

TEST(Lifecycle, FullSlotTableAnswers503UntilAConnectionEnds)
{
    // Each connection takes one descriptor here and one in the daemon, and limits pass on to a
    // started process.
    if (RaiseDescriptorLimit(4096) < 1200)
        GTEST_SKIP() << "descriptor limit too low for 512 connections";
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    OpenConnections idle;
    // Fills every slot with connections that send nothing, so none of them ends by itself during
    // the test.
    ASSERT_TRUE(idle.Open(daemon.Port(), 512));

    bool timedOut = true;
    int extra = ConnectTo(daemon.Port());
    ASSERT_GE(extra, 0);
    // The refusal comes without any request having been sent.
    EXPECT_EQ(ReadUntilClose(extra, 10000, &timedOut), kUnavailableDocument);
    EXPECT_FALSE(timedOut);
    close(extra);

    idle.CloseOne(0);
    std::string reply;
    // The daemon needs a moment to notice the closed connection and free its slot, so 503 is
    // accepted for up to 50 tries, 100 ms apart.
    for (int attempt = 0; attempt < 50; ++attempt) {
        reply = Exchange(daemon.Port(), kPublish);
        if (reply != kUnavailableDocument)
            break;
        usleep(100 * 1000);
    }
    EXPECT_TRUE(StartsWith(reply, kPublished));

    long start = NowMs();
    // The other 511 connections are still open, so this also times a stop with a nearly full
    // table.
    ProcessResult result = daemon.Stop(5000);
    EXPECT_TRUE(result.exited);
    EXPECT_LT(NowMs() - start, 2500);
    EXPECT_EQ(result.exitStatus, 0);
}

// ---- in-process: the listener survives failed accepts -----------------------------

void IgnoreSignal(int) {}

// Runs the server inside the test process, set up through its global variables. A stop with
// nothing running just returns 0, so a test may stop the server itself before TearDown does.
class InProcessServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A write to a connection the other side has closed would otherwise end the whole test
        // process.
        signal(SIGPIPE, SIG_IGN);
        gServiceLocatorPort = 0; // the system chooses; ServiceLocatorListenPort tells
    }
    void TearDown() override { ServiceLocatorStop(); }

    // Publishes once and wants both the status line and the end of the connection. A failed send
    // needs no check, as it shows up as a missing reply. Being static, it can be passed to
    // ServeWithoutThreads as a plain function pointer.
    static bool Serves()
    {
        bool timedOut = true;
        int fd = ConnectTo(ServiceLocatorListenPort());
        if (fd < 0)
            return false;
        SendAll(fd, kPublish);
        std::string reply = ReadUntilClose(fd, 5000, &timedOut);
        close(fd);
        return !timedOut && StartsWith(reply, kPublished);
    }
};

TEST_F(InProcessServer, StartTwiceAndRestartGiveFreshServer)
{
    ASSERT_EQ(ServiceLocatorStart(), 1);
    EXPECT_NE(ServiceLocatorListenPort(), 0);
    // A second start is turned down and leaves the running server alone, as the next line shows.
    EXPECT_EQ(ServiceLocatorStart(), 0);
    EXPECT_TRUE(Serves());
    EXPECT_EQ(ServiceLocatorStop(), 1);
    EXPECT_EQ(ServiceLocatorListenPort(), 0);
    EXPECT_EQ(ServiceLocatorStop(), 0);
    ASSERT_EQ(ServiceLocatorStart(), 1);
    // Serves published this key on the first server; the new one must not know it.
    EXPECT_EQ(Exchange(ServiceLocatorListenPort(), "GET /lifecycle/key HTTP/1.0\r\n\r\n"),
              kNotFoundDocument);
}

// A server stopped before it ever accepted ends its listener (and the
// operator port's thread) promptly and leaves no thread behind.
TEST_F(InProcessServer, StopWithNoConnectionEverAcceptedLeavesNoThread)
{
    // A sanitizer's runtime starts a thread of its own at the first thread
    // creation: count after one.
    std::thread([] {}).join();
    const long threadsBefore = ProcessStatusFigure(getpid(), "Threads: %ld");
    ASSERT_EQ(ServiceLocatorStart(), 1);
    EXPECT_GT(ProcessStatusFigure(getpid(), "Threads: %ld"), threadsBefore);
    long start = NowMs();
    EXPECT_EQ(ServiceLocatorStop(), 1);
    EXPECT_LT(NowMs() - start, 5000);
    // An exact match: one thread not joined by the stop would make the count higher.
    EXPECT_EQ(ProcessStatusFigure(getpid(), "Threads: %ld"), threadsBefore);
}

TEST_F(InProcessServer, FailedBindUndoesTheStart)
{
    PortHolder holder;
    ASSERT_TRUE(holder.Ok());
    gServiceLocatorPort = holder.Port();
    // Keeps the expected bind messages out of the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ServiceLocatorStart(), 0);
    testing::internal::GetCapturedStderr();
    // The failed start must leave no registry behind, and the stop below must find nothing to
    // stop.
    EXPECT_EQ(gRegistry, nullptr);
    EXPECT_EQ(ServiceLocatorStop(), 0); // nothing left running
}

TEST_F(InProcessServer, InterruptedAcceptDoesNotEndTheListener)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = IgnoreSignal; // no restart: the listener's wait fails
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    ASSERT_EQ(ServiceLocatorStart(), 1);
    // Only the listener thread (started before the block) takes the signal.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    for (int i = 0; i < 5; ++i) {
        kill(getpid(), SIGUSR1);
        usleep(50 * 1000);
    }
    EXPECT_TRUE(Serves());
    ServiceLocatorStop();
    // Unblocked while the harmless handler is still in place: a signal left pending is delivered
    // now, and under the default action it would end the process.
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    signal(SIGUSR1, SIG_DFL);
}

// Counts the processor time of all threads together. A sleeping thread adds nothing, so what is
// measured over an idle second is busy waiting.
double ProcessCpuSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

TEST_F(InProcessServer, RepeatedAcceptFailureBacksOffAndRecovers)
{
    ASSERT_EQ(ServiceLocatorStart(), 1);
    // Sockets made now, connected after the limit is lowered: the listener
    // then finds connections it cannot accept (no descriptors left).
    int clients[3];
    for (int& fd : clients) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // The limit is one above the highest number allowed. If the clients got 8, 9 and 10, it
    // becomes 11; since sockets take the lowest free number, 0 to 10 are all in use and an accept
    // has none left.
    lowered.rlim_cur = (rlim_t)clients[2] + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons(ServiceLocatorListenPort());
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds without an accept, because the kernel completes the handshake and queues the
    // connection for the listener.
    for (int fd : clients)
        ASSERT_EQ(connect(fd, (struct sockaddr*)&target, sizeof target), 0);

    double cpuBefore = ProcessCpuSeconds();
    usleep(1000 * 1000);
    double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    // Restored before the result is checked, so a failure does not leave later tests short of
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A listener retrying without a pause would use close to the full second of one processor.
    EXPECT_LT(cpuUsed, 0.5) << "the listener spins on a failing accept";

    // The connections that waited through the failures must now be served, not dropped.
    for (int fd : clients) {
        SendAll(fd, kPublish);
        bool timedOut = true;
        EXPECT_TRUE(StartsWith(ReadUntilClose(fd, 5000, &timedOut), kPublished));
        EXPECT_FALSE(timedOut);
        close(fd);
    }
    EXPECT_TRUE(Serves());
}

// ---- allocation -------------------------------------------------------------------

// What the child of NoThreadToBeHadAnswers500AndTheListenerGoesOn checks,
// as its exit status: 0 when every step held.
int ServeWithoutThreads(bool (*serves)())
{
    gOperatorPort = 0; // only the listener and its connection threads
    if (ServiceLocatorStart() != 1)
        return 10;
    // Shows that the server works while threads can still be made, so a failure after the filter
    // is down to the filter.
    if (!serves())
        return 11;
    // From here on no thread can be made, as when the process has reached
    // its limit: glibc tries clone3, then clone.
    if (!seccomptest::DenySystemCalls({{SYS_clone3, ENOSYS}, {SYS_clone, EAGAIN}}, true))
        return 12;
    // The first try shows the 500 document, the second that the listener went on after it. They
    // fail with 13 and 14.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Exchange(ServiceLocatorListenPort(), kPublish, nullptr, 5000) != kInternalErrorDocument)
            return 13 + attempt;
    }
    return ServiceLocatorStop() == 1 ? 0 : 15;
}

// A connection for which no thread can be had gets the 500 document from
// the listener, which goes on accepting; the stop still joins everything.
TEST_F(InProcessServer, NoThreadToBeHadAnswers500AndTheListenerGoesOn)
{
    // A system call filter cannot be taken off a process again, so it is put on a child that ends
    // with the test.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit passes the result on without running the exit handlers and buffered output that the
    // child copied from the test program.
    if (child == 0)
        _exit(ServeWithoutThreads(&Serves));
    int status = 0;
    pid_t ended = 0;
    // waitpid has no time limit of its own, so it is polled 300 times, 50 ms apart, which makes 15
    // s. A stop that hangs then fails the test and does not block the run.
    for (int wait = 0; wait < 300 && ended == 0; ++wait) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            usleep(50 * 1000);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the server without threads did not end within 15 s";
    }
    // A child ended by a signal has no exit status and is reported here.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 start, 11 first lookup, 12 filter, 13/14 no 500, 15 stop";
}

TEST(Allocation, ReplacementNewNeverThrows)
{
    // Without the replacement linked in, the checks below would test the standard library's
    // operator.
    ASSERT_TRUE(SLNewIsInstalled());
    // Through a volatile pointer so the compiler cannot assume a non-null result.
    void* (*volatile allocate)(std::size_t) = &::operator new;
    // The language asks for a non-null pointer even for size 0, and for two different ones while
    // both are held.
    void* first = allocate(0);
    void* second = allocate(0);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
    ::operator delete(first);
    ::operator delete(second);
    ::operator delete(nullptr);

    void* huge = nullptr;
    // Half the address range cannot be had. The standard operator would throw std::bad_alloc; the
    // replacement returns null, so its callers have to test the result.
    EXPECT_NO_THROW(huge = allocate(~(std::size_t)0 / 2));
    EXPECT_EQ(huge, nullptr);
    // The array form with nothrow must also give null. A quarter of the range is still a size that
    // a new expression accepts, so the request does reach the allocator.
    char* none = new (std::nothrow) char[~(std::size_t)0 / 4];
    EXPECT_EQ(none, nullptr);
}

} // namespace
