/*
 * Gives tests a real daemon process and raw sockets to talk to it. TestDaemon picks ports, writes
 * a settings file into a temporary directory, forks the binary with its output going to files
 * there, and probes the ports until connections succeed. m_Pid decides what may happen next: it is
 * above 0 only while a started process has not been reaped, and Launch, Signal and _Reap test it.
 * The socket helpers turn a time limit into an absolute deadline from NowMs and wait for it
 * through WaitForFd.
 */
#include "DaemonHelpers.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace daemontest {

namespace {

// The trailing = makes the prefix match cover a whole name: ZVPUBAPPDATADIR=/x matches,
// ZVPUBAPPDATADIR2=/x does not.
const char* const kOwnedVariables[] = {
    "ZVPUBAPPDATADIR=",
    "VANTRELD_TIME_LIMITS=",
};

bool IsOwnedVariable(const char* entry)
{
    for (const char* prefix : kOwnedVariables)
        if (strncmp(entry, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

// An INI boolean text as the interim variables expect it: 1 or 0.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    chmod(path, 0700);
    remove(path);
    // Zero tells nftw to carry on, so one entry that cannot be removed does not stop the removal
    // of the others.
    return 0;
}

// The directory as the daemon sees it: run by root it changes its root to
// /tmp, so /tmp/x is /x there.
std::string PathAsSeenByDaemon(const std::string& dir)
{
    // substr(4) drops "/tmp" but keeps the slash after it: /tmp/vantreld-test-a becomes
    // /vantreld-test-a.
    if (getuid() == 0 && dir.compare(0, 5, "/tmp/") == 0)
        return dir.substr(4);
    return dir;
}

void CloseInheritedDescriptors()
{
    struct rlimit limit;
    // The cap bounds the loop when the soft limit is infinite or very large. With a limit of 1024,
    // descriptors 3 to 1023 are closed.
    long top = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (long)limit.rlim_cur < top)
        top = (long)limit.rlim_cur;
    for (long fd = 3; fd < top; ++fd)
        close((int)fd);
}

// fork + exec of the daemon with stdout/stderr redirected to files. envp and
// argv are prepared before the fork so the child only makes system calls.
pid_t SpawnDaemon(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv, const std::vector<int>& ignoredSignals,
                  const std::string& outPath, const std::string& errPath)
{
    // Inherited values of the owned variables are dropped, so a setting in the tester's own shell
    // cannot reach the daemon; only extraEnv can supply them.
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!IsOwnedVariable(*entry))
            envStrings.push_back(*entry);
    for (const std::string& entry : extraEnv)
        envStrings.push_back(entry);
    // The pointers refer into envStrings, so they are taken only once that vector is complete: a
    // later push_back could move the strings and leave them dangling. argv below follows the same
    // rule.
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    // With a prefix, argv[0] is the prefix's program and the daemon's path is one of its
    // arguments; without one, argv[0] is the daemon itself. execve does not search PATH, so the
    // first entry must be a usable path.
    std::vector<std::string> argStrings(prefix);
    argStrings.push_back(VANTRELD_BINARY);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // If one open fails, those that succeeded are closed and the caller gets -1, the same value a
    // failed fork returns.
    if (outFd < 0 || errFd < 0 || nullFd < 0) {
        if (outFd >= 0)
            close(outFd);
        if (errFd >= 0)
            close(errFd);
        if (nullFd >= 0)
            close(nullFd);
        return -1;
    }

    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive the exec although the
        // originals were opened with O_CLOEXEC.
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        CloseInheritedDescriptors();
        // A blocked signal mask and ignored signals both survive exec, so what the test runner had
        // set is undone here. Defaults come first, so that a signal listed in ignoredSignals ends
        // up ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
            signal(sig, SIG_DFL);
        for (int sig : ignoredSignals)
            signal(sig, SIG_IGN);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the parent sees the failure as exit status 127 when it reaps.
        _exit(127);
    }
    close(outFd);
    close(errFd);
    close(nullFd);
    return pid;
}

// Makes a real connection and closes it without sending anything, so the daemon sees an empty
// connection for each successful probe.
bool CanConnect(unsigned short port)
{
    int fd = ConnectTo(port, nullptr, 200);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Sets only the field that applies and leaves the other at its default: exit code 3 gives
// exitStatus 3 and termSignal 0, death by SIGKILL gives exitStatus -1 and termSignal 9.
void FillResult(ProcessResult& result, int status)
{
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
}

// Polls waitpid until the child ends or timeoutMs passes. True if reaped.
bool WaitReaped(pid_t pid, long timeoutMs, int* status)
{
    // The deadline is tested after waitpid, so even a timeout of 0 checks the child once.
    long deadline = NowMs() + timeoutMs;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return true; // not our child any more: nothing left to reap
        if (NowMs() >= deadline)
            return false;
        usleep(10 * 1000);
    }
}

// Takes an absolute deadline, so callers can loop over it without extending their total time. True
// means poll reported something, which may be an error or a hang-up; the caller's next socket call
// tells which.
bool WaitForFd(int fd, short events, long deadline)
{
    for (;;) {
        long remaining = deadline - NowMs();
        // A negative timeout would make poll wait without limit, so it is caught first. Exactly 0
        // still gives one immediate check.
        if (remaining < 0)
            return false;
        struct pollfd entry = {fd, events, 0};
        int ready = poll(&entry, 1, (int)remaining);
        if (ready > 0)
            return true;
        // An interrupted or expired poll goes round again, and the time left is worked out afresh.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// The status line, the Server and Connection lines, the type lines given
// and the empty line.
std::string HeaderBlock(const std::string& status, const std::string& typeLines)
{
    // Each line in typeLines must bring its own \r\n; the last \r\n here then forms the empty line
    // that ends the headers.
    return "HTTP/1.0 " + status +
           "\r\nServer: ZV Service Locator/1.0.0 (SLServer)\r\nConnection: close\r\n" + typeLines +
           "\r\n";
}

const char kHtmlType[] = "Content-Type: text/html\r\n";

} // namespace

std::string HttpDocument(const std::string& status, const std::string& title,
                         const std::string& body)
{
    // title and body are inserted as they are, without escaping. There is no length header: the
    // end of the connection marks the end of the document.
    return HeaderBlock(status, kHtmlType) + "<html>\r\n<head><title>" + title +
           "</title></head>\r\n<body>" + body + "</body>\r\n</html>\r\n";
}

const std::string kOkHeader = HeaderBlock("200 OK", kHtmlType);
const std::string kListHeader =
    HeaderBlock("200 OK", "Content-Type: text/plain; charset=utf-8\r\n");
const std::string kListHeaderWithoutCharset = HeaderBlock("200 OK", "Content-Type: text/plain\r\n");
const std::string kShownTextHeader = HeaderBlock(
    "200 OK", "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n");
const std::string kShownTextHeaderWithoutCharset =
    HeaderBlock("200 OK", "Content-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\n");
const std::string kAddedDocument =
    HttpDocument("200 Found", "Service Mapping Added", "The service you specified was added.");
const std::string kDeletedDocument =
    HttpDocument("200 Found", "Service Mapping Deleted", "The service you specified was deleted.");
const std::string kTreeDeletedDocument = HttpDocument(
    "200 Found", "Service Mapping Tree Deleted", "The service tree you specified was deleted.");
const std::string kForbiddenDocument =
    HttpDocument("403 Forbidden", "Request Forbidden", "You are not authorized to view this page.");
const std::string kNotFoundDocument =
    HttpDocument("404 Not Found", "URL Not Found", "The specified URL does not exist.");
const std::string kTooLargeDocument = HttpDocument("413 Entity Too Large", "Entity Too Large",
                                                   "The requested URL is too large to return.");
// The status line has ServerError as one word while the title separates the words. Both spellings
// are part of the expected bytes.
const std::string kInternalErrorDocument =
    HttpDocument("500 Internal ServerError", "Internal Server Error",
                 "The server encountered an unexpected condition which prevented it from "
                 "fulfilling the request");
const std::string kUnavailableDocument =
    HttpDocument("503 Service Unavailable", "Service Unavailable",
                 "The server is currently unable to handle the request.");

const std::string kDumpRowStart = "<tr><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";
const std::string kDumpRowMiddle =
    "</font></td><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";

std::string DumpRow(const std::string& key, const std::string& content)
{
    return kDumpRowStart + key + kDumpRowMiddle + content + "</font></td></tr>\r\n";
}

// rows is a run of DumpRow results joined together; an empty string gives a table with just its
// two heading rows.
std::string DumpPage(const std::string& rows)
{
    return kOkHeader +
           "<html>\r\n<table border=1 cellspacing=0 cellpadding=1 width=100%>\r\n"
           "<tr><td colspan=2><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>Service Locator URL "
           "Mappings</b></font></td></tr>\r\n"
           "<tr><td><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>URL</b></font></td>\r\n"
           "    <td><font face=\"ARIAL, HELVETICA\" "
           "size=\"-1\"><b>Content</b></font></td></tr>\r\n" +
           rows + "\r\n</table>\r\n</html>\r\n";
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // If the file did not open, nothing is inserted and the result is empty, so a missing file and
    // an empty one look the same to the caller.
    content << in.rdbuf();
    return content.str();
}

bool WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return (bool)out;
}

// The clock does not follow changes to the wall time, so deadlines hold when that is set. Values
// are only useful compared with each other; 12 s and 345678901 ns give 12345.
long NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Binding to port 0 makes the kernel choose a port, and getsockname reads it back. The socket is
// closed before returning, so the port is not reserved and another process can take it; Start
// retries for that reason. Returns 0 on failure.
unsigned short FindFreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    unsigned short port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
        getsockname(fd, (struct sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

namespace {

// ConnectTo, with the receive buffer set to receiveBuffer bytes before the
// connect when it is not 0 (so that the window offered stays that small).
int OpenConnection(unsigned short port, const char* sourceAddress, long timeoutMs,
                   int receiveBuffer)
{
    // Non-blocking from the start, so that the connect can be bounded by timeoutMs instead of the
    // system's own limit.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (sourceAddress != nullptr) {
        struct sockaddr_in source;
        memset(&source, 0, sizeof source);
        source.sin_family = AF_INET;
        // Port 0 fixes only the source address and leaves the local port to the kernel.
        source.sin_port = 0;
        if (inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            bind(fd, (struct sockaddr*)&source, sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS and finishes later. The socket also
    // becomes ready when the attempt fails, so SO_ERROR is read to tell a connection from a
    // refusal.
    if (connect(fd, (struct sockaddr*)&target, sizeof target) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || !WaitForFd(fd, POLLOUT, NowMs() + timeoutMs) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    // Callers are promised a blocking descriptor, so the flag used for the timed connect is taken
    // off again.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

int ConnectTo(unsigned short port, const char* sourceAddress, long timeoutMs)
{
    return OpenConnection(port, sourceAddress, timeoutMs, 0);
}

int ConnectWithSmallWindow(unsigned short port)
{
    return OpenConnection(port, nullptr, 5000, 4096);
}

bool SendAll(int fd, const std::string& bytes, long timeoutMs)
{
    long deadline = NowMs() + timeoutMs;
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (!WaitForFd(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program. MSG_DONTWAIT is needed because the descriptor is blocking: a large
        // send could otherwise wait past the deadline.
        ssize_t count =
            send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            return false;
        // A send may take only part: if 4000 of 10000 bytes go out, the next round starts at
        // offset 4000 with 6000 left.
        sent += (size_t)count;
    }
    return true;
}

std::string ReadUntilClose(int fd, long timeoutMs, bool* timedOut)
{
    long deadline = NowMs() + timeoutMs;
    std::string reply;
    if (timedOut != nullptr)
        *timedOut = false;
    char buffer[4096];
    for (;;) {
        if (!WaitForFd(fd, POLLIN, deadline)) {
            if (timedOut != nullptr)
                *timedOut = true;
            // What arrived before the limit is still returned, so a caller that needs a complete
            // reply has to look at timedOut.
            return reply;
        }
        ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero is the peer's orderly close. A receive error such as a reset ends the read the same
        // way, with the bytes so far and timedOut left false.
        if (count <= 0)
            return reply;
        reply.append(buffer, (size_t)count);
    }
}

std::string Exchange(unsigned short port, const std::string& request, const char* sourceAddress,
                     long timeoutMs)
{
    int fd = ConnectTo(port, sourceAddress, timeoutMs);
    if (fd < 0)
        return std::string();
    // The result is not checked: the reply is read even if the request was not fully sent, since a
    // peer can answer and close early. Connecting, sending and reading each get their own
    // timeoutMs.
    SendAll(fd, request, timeoutMs);
    std::string reply = ReadUntilClose(fd, timeoutMs);
    close(fd);
    return reply;
}

long RaiseDescriptorLimit(long count)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // An infinite limit is reported as count, because RLIM_INFINITY does not fit a long as a
    // meaningful number.
    if (limit.rlim_cur == RLIM_INFINITY || (long)limit.rlim_cur >= count)
        return limit.rlim_cur == RLIM_INFINITY ? count : (long)limit.rlim_cur;
    // Only the soft limit is raised, and no further than the hard one: soft 1024, hard 4096 and
    // count 10000 give 4096.
    rlim_t wanted = (rlim_t)count;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back so that the return value is the limit in force, whether or not setrlimit
    // succeeded.
    getrlimit(RLIMIT_NOFILE, &limit);
    return (long)limit.rlim_cur;
}

TestDaemon::TestDaemon()
    : m_Pid(-1), m_Port(0), m_OperatorPort(0), m_EndedEarly(false), m_EarlyStatus(0)
{
}

namespace {

// The settings text with an OperatorPort line after its [VANTRELD] line,
// unless it has none or names the key itself (then port becomes 0).
std::string WithOperatorPort(const std::string& text, unsigned short* port)
{
    // The search runs on a lower-case copy so that case does not matter. The copy has the same
    // length, so offsets found in it also fit the original text.
    std::string lower = text;
    for (char& c : lower)
        c = (char)tolower((unsigned char)c);
    // The section name must be followed directly by \n. The text operatorport anywhere, even in a
    // comment line, counts as the key being present.
    size_t section = lower.find("[vantreld]\n");
    if (section == std::string::npos || lower.find("operatorport") != std::string::npos) {
        *port = 0;
        return text;
    }
    // For text starting with [VANTRELD] and a newline, section is 0 and after is 11, so the new
    // line lands just below the section line.
    size_t after = section + strlen("[vantreld]\n");
    return text.substr(0, after) + "OperatorPort=" + std::to_string(*port) + "\n" +
           text.substr(after);
}

} // namespace

TestDaemon::~TestDaemon()
{
    // The process is reaped before its directory goes, so the daemon is not left running without
    // its settings and output files.
    if (m_Pid > 0)
        Stop();
    _RemoveDirectory();
}

bool TestDaemon::_PrepareDirectory(const DaemonSettings& settings)
{
    // A new launch discards the previous run's directory, including its out.txt and err.txt, so
    // these must be read before launching again.
    _RemoveDirectory();
    // mkdtemp replaces the X characters in place, so this has to be a writable array. It creates
    // the directory for its owner alone, which is why the mode is widened below.
    char pattern[] = "/tmp/vantreld-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    m_Dir = pattern;
    // The daemon may run as nobody: let it find and read its settings.
    chmod(m_Dir.c_str(), 0755);
    std::string settingsDir = m_Dir + "/vantreld";
    if (mkdir(settingsDir.c_str(), 0755) != 0)
        return false;
    bool written = true;
    {
        // The inner block closes the stream, and so flushes the file, before prepare runs and the
        // daemon starts.
        std::ofstream ini(settingsDir + "/vantreld.ini", std::ios::binary);
        if (!settings.settingsText.empty()) {
            // This may set m_OperatorPort to 0, and _StartOnce then waits for the main port only.
            ini << WithOperatorPort(settings.settingsText, &m_OperatorPort);
        } else {
            ini << "[VANTRELD]\n";
            ini << "ServiceLocatorPort=" << m_Port << "\n";
            if (m_OperatorPort != 0)
                ini << "OperatorPort=" << m_OperatorPort << "\n";
            // Written as given, so it must end with a newline or the next key would be joined to
            // its last line.
            ini << settings.extraSettings;
            if (!settings.acceptLocalOnly.empty())
                ini << "AcceptLocalOnly=" << settings.acceptLocalOnly << "\n";
            if (!settings.modifyLocalOnly.empty())
                ini << "ModifyLocalOnly=" << settings.modifyLocalOnly << "\n";
        }
        written = (bool)ini;
    }
    if (written && settings.prepare)
        settings.prepare(m_Dir);
    return written;
}

// FTW_DEPTH visits the contents before the directory holding them, so each directory can be empty
// when its turn comes. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void TestDaemon::_RemoveDirectory()
{
    if (m_Dir.empty())
        return;
    // Tests may have changed modes, owners or added entries below it.
    nftw(m_Dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    // An empty m_Dir means there is no directory, so a second call returns at once and _Reap does
    // not look for output files.
    m_Dir.clear();
}

bool TestDaemon::Launch(const DaemonSettings& settings)
{
    if (m_Pid > 0)
        return false;
    m_EndedEarly = false;
    m_Port = settings.port != 0 ? settings.port : FindFreePort();
    m_OperatorPort = settings.operatorPort;
    // Looks for a port that differs from m_Port, since FindFreePort could return the same number
    // twice. After 20 failed tries it stays 0 and the key is left out of the file.
    for (int tries = 0; m_OperatorPort == 0 && !settings.defaultOperatorPort && tries < 20;
         ++tries) {
        unsigned short port = FindFreePort();
        if (port != m_Port)
            m_OperatorPort = port;
    }
    if (m_Port == 0 || !_PrepareDirectory(settings))
        return false;
    std::vector<std::string> env;
    // Has to come after _PrepareDirectory, which sets the m_Dir that SettingsOverride is derived
    // from.
    env.push_back("ZVPUBAPPDATADIR=" + SettingsOverride());
    env.insert(env.end(), settings.environment.begin(), settings.environment.end());
    m_Pid = SpawnDaemon(settings.commandPrefix, settings.args, env, settings.ignoredSignals,
                        m_Dir + "/out.txt", m_Dir + "/err.txt");
    // True means only that the fork worked. A failed exec shows up later, as status 127.
    return m_Pid > 0;
}

std::string TestDaemon::SettingsOverride() const
{
    return PathAsSeenByDaemon(m_Dir);
}

bool TestDaemon::Start(const DaemonSettings& settings)
{
    // A port found free may be taken (by another test's connection) before
    // the daemon binds it: with ports of the helper's choosing, try again.
    bool portsChosenHere =
        settings.port == 0 && settings.operatorPort == 0 && settings.settingsText.empty();
    // At most three attempts, numbered 0 to 2. A retry needs a daemon that ended by itself with
    // "bind" in its error output; one that merely never listened is not tried again.
    for (int attempt = 0;; ++attempt) {
        if (_StartOnce(settings))
            return true;
        if (!portsChosenHere || attempt == 2 || !m_EndedEarly)
            return false;
        // Read now because the next Launch deletes the directory. When no retry follows,
        // m_EndedEarly stays set so that Stop can report the early end.
        std::string err = ReadWholeFile(m_Dir + "/err.txt");
        if (err.find("bind") == std::string::npos)
            return false;
        m_EndedEarly = false;
    }
}

bool TestDaemon::_StartOnce(const DaemonSettings& settings)
{
    if (!Launch(settings))
        return false;
    long deadline = NowMs() + 10000;
    while (NowMs() < deadline) {
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            // waitpid has already reaped the process, so its id may be reused and must not be
            // signalled or waited for again. The status is kept for _Reap.
            m_Pid = -1;
            m_EndedEarly = true;
            m_EarlyStatus = status;
            return false;
        }
        if (CanConnect(m_Port) && (m_OperatorPort == 0 || CanConnect(m_OperatorPort)))
            return true;
        usleep(20 * 1000);
    }
    // The outcome is dropped here, but the directory stays: a later Stop returns the captured
    // output with the default status fields.
    Stop();
    return false;
}

bool TestDaemon::Signal(int signalNumber)
{
    // The check on m_Pid matters because kill with -1 would signal every process the caller is
    // allowed to signal.
    return m_Pid > 0 && kill(m_Pid, signalNumber) == 0;
}

// Covers three cases: an early end noted by _StartOnce, a process still to be waited for, and none
// at all. Output is collected in each case while the directory exists.
ProcessResult TestDaemon::_Reap(long timeoutMs, bool terminateFirst)
{
    ProcessResult result;
    if (m_EndedEarly) {
        result.exited = true;
        FillResult(result, m_EarlyStatus);
        m_EndedEarly = false;
    }
    if (m_Pid > 0) {
        if (terminateFirst)
            kill(m_Pid, SIGTERM);
        int status = 0;
        // exited reports that the process ended within the limit, by SIGTERM too: that gives
        // exited true with termSignal 15, while a forced kill gives exited false with termSignal
        // 9.
        result.exited = WaitReaped(m_Pid, timeoutMs, &status);
        if (!result.exited) {
            kill(m_Pid, SIGKILL);
            WaitReaped(m_Pid, 10000, &status);
        }
        FillResult(result, status);
        m_Pid = -1;
    }
    // Read after the process is reaped, so whatever it wrote before ending is included.
    if (!m_Dir.empty()) {
        result.out = ReadWholeFile(m_Dir + "/out.txt");
        result.err = ReadWholeFile(m_Dir + "/err.txt");
    }
    return result;
}

ProcessResult TestDaemon::WaitForExit(long timeoutMs)
{
    return _Reap(timeoutMs, false);
}

ProcessResult TestDaemon::Stop(long timeoutMs)
{
    return _Reap(timeoutMs, true);
}

ProcessResult RunDaemonToEnd(const std::vector<std::string>& args, long timeoutMs)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.args = args;
    // A failed launch returns the default result, with exited false and exitStatus -1. Launch
    // still writes a settings file from the default fields.
    if (!daemon.Launch(settings))
        return ProcessResult();
    return daemon.WaitForExit(timeoutMs);
}

long ProcessStatusFigure(pid_t pid, const char* format)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long figure = 0;
        // format is tried on each line until its literal start matches. It must hold a single %ld,
        // as one long is passed: "VmRSS: %ld kB" on a line with 2048 kB returns 2048.
        if (sscanf(line.c_str(), format, &figure) == 1)
            return figure;
    }
    return -1;
}

std::string MountPrivateTmp(const std::vector<std::string>& keep)
{
    // Opened before the mount hides the old /tmp: the descriptor keeps the old tree reachable
    // through /proc/self/fd.
    int oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (oldTmp < 0)
        return std::string("cannot open /tmp: ") + strerror(errno);
    std::string error;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        error = std::string("cannot mount a private /tmp: ") + strerror(errno);
    for (const std::string& path : keep) {
        if (!error.empty() || path.compare(0, 5, "/tmp/") != 0)
            continue;
        // Takes the first name below /tmp: for /tmp/build/x the slash is found at 10, so 5
        // characters give build. For /tmp/build nothing is found, and the huge count simply takes
        // the rest.
        const std::string top = path.substr(5, path.find('/', 5) - 5);
        const std::string target = "/tmp/" + top;
        const std::string source = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + top;
        struct stat info;
        if (stat(target.c_str(), &info) == 0)
            continue; // kept for an earlier path
        // A bind mount needs an existing target, so an empty directory is made in the new tmpfs
        // first. MS_REC also brings along whatever is mounted below the source.
        if (mkdir(target.c_str(), 0755) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            error = "cannot keep " + target + " visible in the private /tmp: " + strerror(errno);
    }
    close(oldTmp);
    return error;
}

bool BringLoopbackUp()
{
    // The socket carries no traffic; it only serves as the handle for the interface ioctls.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are fetched first so that IFF_UP is added and the others are kept. The
    // comma expression sets the bit and then writes it back, and runs only if the fetch succeeded.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
              (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    close(fd);
    return up;
}

} // namespace daemontest
