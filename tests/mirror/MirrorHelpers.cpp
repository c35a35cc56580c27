/*
 * Drives real etcd members and the mirror binary as child processes on the loopback address, and
 * talks HTTP to a daemon's port to publish, delete and look up keys. ChildProcess owns one pid and
 * the log its output goes to; EtcdCluster and MirrorProcess build command lines, hand them to
 * ChildProcess and keep their files in a temporary folder that goes away with them. TLS and extra
 * member options have to be set before a cluster starts, because they are read while the command
 * lines are built. Waiting is done by polling, and failures come back as false, -1 or an empty
 * string.
 */
#include "MirrorHelpers.h"

#include "DaemonHelpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "EtcdGateway.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace mirrortest {

namespace {

// mkdtemp writes the chosen name over the X characters, so it needs a writable, null-terminated
// copy. On failure the result is empty, which RemoveTree takes as nothing to remove.
std::string MakeTempDir(const char* pattern)
{
    std::string path = std::string("/tmp/") + pattern + ".XXXXXX";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
}

// Returning 0 keeps nftw walking even when an entry can't be removed, so cleanup is best effort.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

// FTW_DEPTH visits the contents before their folder, which remove needs because it only deletes
// empty folders. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void RemoveTree(const std::string& dir)
{
    if (!dir.empty())
        nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Waits up to timeoutMs for pid; true with its status when it ended.
bool WaitReaped(pid_t pid, long timeoutMs, int* status)
{
    long end = daemontest::NowMs() + timeoutMs;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        // A negative result means there is no such child to wait for, for instance because it was
        // reaped earlier; status is then not filled in.
        if (done < 0)
            return false;
        if (daemontest::NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the status line without its version: "HTTP/1.0 200 OK" yields "200 OK". A reply that
// doesn't begin with that version yields an empty string.
std::string Status(const std::string& reply)
{
    size_t end = reply.find("\r\n");
    return reply.compare(0, 9, "HTTP/1.0 ") == 0 ? reply.substr(9, end - 9) : std::string();
}

// The target goes into the request line as it stands, so callers must have percent-encoded keys
// and content already.
std::string Request(unsigned short port, const std::string& target)
{
    return daemontest::Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

} // namespace

ChildProcess::~ChildProcess()
{
    Stop(SIGKILL, 1000);
}

// True means only that fork succeeded. A program that can't be executed shows up later, as exit
// code 127. An earlier child must be stopped first, since its pid is overwritten here.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath,
                         const std::vector<std::string>& environment)
{
    std::vector<std::string> entries = environment;
    m_LogPath = logPath;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // O_TRUNC starts the log afresh, so Log returns the output of the latest run only.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (null >= 0)
            dup2(null, 0);
        // The signal mask survives exec. Without clearing it, a signal blocked in the test process
        // would stay blocked in the child, and SIGTERM might not end it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // putenv keeps the pointer instead of copying the text, so the loop takes references into
        // entries, which stays alive until exec.
        for (std::string& entry : entries)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process; exit would run them a second time.
        _exit(127);
    }
    m_Pid = pid;
    return true;
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 when there is no
// child. A child that outlasts timeoutMs gets SIGKILL and up to ten more seconds to be reaped.
int ChildProcess::Stop(int signalNumber, long timeoutMs)
{
    if (m_Pid <= 0)
        return -1;
    kill(m_Pid, signalNumber);
    int status = 0;
    if (!WaitReaped(m_Pid, timeoutMs, &status)) {
        kill(m_Pid, SIGKILL);
        WaitReaped(m_Pid, 10000, &status);
    }
    // Once reaped, the pid may be given to another process, so it is forgotten before a later call
    // could signal it.
    m_Pid = -1;
    return status;
}

// On a timeout the result is -1 but the pid is kept, so the caller can still follow with Stop, as
// Etcdctl does.
int ChildProcess::WaitForExit(long timeoutMs)
{
    if (m_Pid <= 0)
        return -1;
    int status = 0;
    if (!WaitReaped(m_Pid, timeoutMs, &status))
        return -1;
    m_Pid = -1;
    return status;
}

// Asking also reaps: the call that finds the child ended drops its exit status, and a later Stop
// or WaitForExit returns -1.
bool ChildProcess::IsRunning()
{
    if (m_Pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return false;
    }
    return true;
}

std::string ChildProcess::Log() const
{
    std::ifstream in(m_LogPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only picks ports and creates idle ChildProcess objects. Index i means the same member in all
// three vectors.
EtcdCluster::EtcdCluster(int members)
{
    m_Dir = MakeTempDir("vantreld-etcd");
    for (int i = 0; i < members; ++i) {
        m_ClientPorts.push_back(daemontest::FindFreePort());
        m_PeerPorts.push_back(daemontest::FindFreePort());
        m_Processes.push_back(new ChildProcess());
    }
}

EtcdCluster::~EtcdCluster()
{
    // The members must have ended before their folder is removed, or they could still be writing
    // into it.
    StopAll();
    for (ChildProcess* process : m_Processes)
        delete process;
    RemoveTree(m_Dir);
}

std::vector<std::string> EtcdCluster::EndpointList() const
{
    std::vector<std::string> list;
    for (unsigned short port : m_ClientPorts)
        list.push_back(m_Scheme + "://127.0.0.1:" + std::to_string(port));
    return list;
}

// Rotates the list so that it begins at member first: with three members, first = 1 gives the
// order 1, 2, 0.
std::string EtcdCluster::Endpoints(int first) const
{
    std::vector<std::string> list = EndpointList();
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
        text += (text.empty() ? "" : ",") + list[(size_t(first) + i) % list.size()];
    return text;
}

namespace {

// libcurl may deliver a body in several pieces, hence the append, and it aborts the transfer
// unless the full byte count is returned.
size_t AppendReply(char* data, size_t size, size_t count, void* reply)
{
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

// A member's status: its own id and the id of the leader it follows.
bool MemberStatus(const std::string& url, std::string& self, std::string& leader)
{
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, (url + "/v3/maintenance/status").c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    bool done = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    // With exceptions turned off, unreadable text gives a discarded value, which is not an object,
    // so an empty or broken reply ends in false below.
    nlohmann::json status = nlohmann::json::parse(reply, nullptr, false);
    if (!done || !status.is_object() || !status.contains("header") || !status.contains("leader"))
        return false;
    self = status["header"].value("member_id", "");
    leader = status.value("leader", "");
    return !self.empty() && !leader.empty();
}

} // namespace

// The leader is the member whose own id equals the leader id it reports. The result is -1 when no
// member says so, as can happen during an election, and it may be out of date soon after.
int EtcdCluster::LeaderIndex() const
{
    std::vector<std::string> list = EndpointList();
    for (size_t i = 0; i < list.size(); ++i) {
        std::string self, leader;
        if (MemberStatus(list[i], self, leader) && self == leader)
            return int(i);
    }
    return -1;
}

// True only when etcdctl exits with code 0 within 20 seconds. The output holds both stdout and
// stderr, as both go to one log, which the next call overwrites.
bool EtcdCluster::Etcdctl(const std::vector<std::string>& args, std::string* output)
{
    std::vector<std::string> argv = {"etcdctl", "--endpoints=" + Endpoints()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool;
    const std::string log = m_Dir + "/etcdctl.log";
    if (!tool.Start(argv, log, {"ETCDCTL_API=3"}))
        return false;
    int status = tool.WaitForExit(20000);
    if (status == -1)
        tool.Stop(SIGKILL, 1000);
    if (output != nullptr)
        *output = tool.Log();
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EtcdCluster::StartMember(int index)
{
    std::string initial;
    for (size_t i = 0; i < m_PeerPorts.size(); ++i)
        initial += (i == 0 ? "" : ",") + std::string("m") + std::to_string(i) +
                   "=http://127.0.0.1:" + std::to_string(m_PeerPorts[i]);
    const std::string name = "m" + std::to_string(index);
    const std::string client = m_Scheme + "://127.0.0.1:" + std::to_string(m_ClientPorts[index]);
    const std::string peer = "http://127.0.0.1:" + std::to_string(m_PeerPorts[index]);
    // etcd uses the initial-cluster settings only while the data folder is new; a member started
    // again after a stop resumes from its folder. The token is the cluster's own temporary path,
    // which sets it apart from clusters of other tests. The timings are below etcd's defaults, so
    // a new leader is elected sooner.
    std::vector<std::string> argv = {"etcd",
                                     "--name=" + name,
                                     "--data-dir=" + m_Dir + "/" + name,
                                     "--listen-client-urls=" + client,
                                     "--advertise-client-urls=" + client,
                                     "--listen-peer-urls=" + peer,
                                     "--initial-advertise-peer-urls=" + peer,
                                     "--initial-cluster=" + initial,
                                     "--initial-cluster-state=new",
                                     "--initial-cluster-token=" + m_Dir,
                                     "--heartbeat-interval=50",
                                     "--election-timeout=500"};
    argv.insert(argv.end(), m_MemberOptions.begin(), m_MemberOptions.end());
    return m_Processes[index]->Start(argv, m_Dir + "/" + name + ".log");
}

bool EtcdCluster::Start()
{
    // A free port found at construction can be taken by another test before
    // the member binds it; that member then exits. Such a start is begun
    // again on fresh ports, with fresh data folders.
    const int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            TakeFreshPorts();
        bool started = true;
        for (int i = 0; i < Members() && started; ++i)
            started = StartMember(i);
        if (started && WaitHealthyWhileRunning(30000))
            return true;
    }
    return false;
}

// Gives up as soon as one member has exited instead of using up the whole timeout, so Start can
// move on to fresh ports quickly.
bool EtcdCluster::WaitHealthyWhileRunning(long timeoutMs)
{
    bool allRunning = true;
    bool healthy = false;
    WaitFor(
        [&] {
            // Once false, allRunning stays false, and the health probe is skipped from then on.
            for (ChildProcess* process : m_Processes)
                allRunning = allRunning && process->IsRunning();
            healthy = allRunning && WaitHealthy(0);
            return !allRunning || healthy;
        },
        timeoutMs);
    // WaitFor also returns true when a member exited, so its result can't stand for health.
    return healthy;
}

// The old data folders have to go along with the old ports, because etcd stores the peer addresses
// in them.
void EtcdCluster::TakeFreshPorts()
{
    StopAll();
    for (int i = 0; i < Members(); ++i) {
        RemoveTree(m_Dir + "/m" + std::to_string(i));
        m_ClientPorts[size_t(i)] = daemontest::FindFreePort();
        m_PeerPorts[size_t(i)] = daemontest::FindFreePort();
    }
}

void EtcdCluster::StopMember(int index)
{
    m_Processes[index]->Stop(SIGTERM, 10000);
}

// SIGKILL gives etcd no chance to shut down in order, unlike StopMember. The data folder remains,
// so StartMember can bring the member back.
void EtcdCluster::KillMember(int index)
{
    m_Processes[index]->Stop(SIGKILL, 10000);
}

// Blocks the caller for ms. A stopped process keeps its connections open but doesn't answer, and a
// pause well beyond the 500 ms election timeout gives the others time to choose a new leader.
void EtcdCluster::PauseMember(int index, long ms)
{
    pid_t pid = m_Processes[index]->Pid();
    if (pid <= 0)
        return;
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGCONT);
}

void EtcdCluster::StopAll()
{
    for (int i = 0; i < Members(); ++i)
        StopMember(i);
}

// Affects client URLs only; peers go on using plain http. Members already running keep their old
// settings.
void EtcdCluster::UseTls(const std::string& ca, const std::string& cert, const std::string& key,
                         const std::string& clientCert, const std::string& clientKey)
{
    m_Scheme = "https";
    AddMemberOptions({"--cert-file=" + cert, "--key-file=" + key, "--trusted-ca-file=" + ca,
                      "--client-cert-auth"});
    // WaitHealthy reads these by position: CA, certificate, key.
    m_ProbeCredentials = {ca, clientCert, clientKey};
}

void EtcdCluster::AddMemberOptions(const std::vector<std::string>& options)
{
    m_MemberOptions.insert(m_MemberOptions.end(), options.begin(), options.end());
}

// Only the status of the read counts; the keys found are ignored. A timeout of 0 makes a single
// probe.
bool EtcdCluster::WaitHealthy(long timeoutMs)
{
    mirror::EtcdCredentials credentials;
    if (!m_ProbeCredentials.empty()) {
        credentials.caFile = m_ProbeCredentials[0];
        credentials.certFile = m_ProbeCredentials[1];
        credentials.keyFile = m_ProbeCredentials[2];
    }
    mirror::EtcdGateway gateway(mirror::EtcdAccess(EndpointList(), credentials));
    return WaitFor(
        [&] {
            std::vector<mirror::EtcdKeyValue> kvs;
            int64_t revision = 0;
            return gateway.rangePrefix("/health-probe/", kvs, revision) == mirror::EtcdStatus::Ok;
        },
        timeoutMs);
}

MirrorProcess::~MirrorProcess()
{
    // Stopped here explicitly because the member's own destructor runs only after this body, which
    // would be after the folder is removed.
    m_Child.Stop(SIGKILL, 1000);
    RemoveTree(m_Dir);
}

bool MirrorProcess::Start(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment)
{
    // The folder is created once and reused when the mirror is started again.
    if (m_Dir.empty())
        m_Dir = MakeTempDir("vantreld-mirror");
    std::vector<std::string> argv = {VANTRELD_MIRROR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return m_Child.Start(argv, m_Dir + "/err.txt", environment);
}

std::vector<std::string> MirrorArgs(const std::string& endpoints, const std::string& name,
                                    const daemontest::TestDaemon& daemon, int ttlSeconds)
{
    return {"--etcd",          endpoints,
            "--name",          name,
            "--port",          std::to_string(daemon.Port()),
            "--operator-port", std::to_string(daemon.OperatorPort()),
            "--ttl",           std::to_string(ttlSeconds)};
}

std::string PercentEncode(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    // The bytes must be unsigned: a negative char would give a wrong index into kHex and isn't
    // valid for isalnum. For example '=' is 0x3D and becomes "%3D", while '/' is kept so that key
    // paths stay readable.
    for (unsigned char c : bytes) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            text += char(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    return text;
}

// Both parts are encoded, so an '=' inside the key can't be mistaken for the one that separates it
// from the content.
bool Publish(unsigned short port, const std::string& key, const std::string& content)
{
    return Status(Request(port, "/publish?" + PercentEncode(key) + "=" + PercentEncode(content)))
               .compare(0, 3, "200") == 0;
}

bool Delete(unsigned short port, const std::string& key)
{
    return Status(Request(port, "/delete?" + PercentEncode(key))).compare(0, 3, "200") == 0;
}

bool DeleteTree(unsigned short port, const std::string& key)
{
    return Status(Request(port, "/deletetree?" + PercentEncode(key))).compare(0, 3, "200") == 0;
}

// A reply that begins with an HTTP status line is taken as not found; otherwise the whole reply is
// the content. Pass found to tell a key with empty content from a missing one. The query is sent
// unencoded.
std::string Lookup(unsigned short port, const std::string& key, const std::string& query,
                   bool* found)
{
    // The first byte escaped, so that a key beginning with a command word
    // is looked up all the same.
    std::string encoded = PercentEncode(key);
    // The key "delete" becomes "%64elete", as 'd' is 0x64. A first byte that is already escaped is
    // left alone, so substr(1) drops exactly one plain character.
    if (!key.empty() && encoded[0] != '%') {
        static const char kHex[] = "0123456789ABCDEF";
        unsigned char c = static_cast<unsigned char>(key[0]);
        encoded = std::string("%") + kHex[c >> 4] + kHex[c & 15] + encoded.substr(1);
    }
    std::string reply = Request(port, "/" + encoded + (query.empty() ? "" : "?" + query));
    bool isDocument = reply.compare(0, 9, "HTTP/1.0 ") == 0;
    if (found != nullptr)
        *found = !isDocument;
    return isDocument ? std::string() : reply;
}

bool Exists(unsigned short port, const std::string& key)
{
    bool found = false;
    Lookup(port, key, "", &found);
    return found;
}

// The predicate runs before the clock is checked, so it is called at least once even with a
// timeout of 0. A slow predicate isn't interrupted and can run past the limit.
bool WaitFor(const std::function<bool()>& predicate, long timeoutMs)
{
    long end = daemontest::NowMs() + timeoutMs;
    for (;;) {
        if (predicate())
            return true;
        if (daemontest::NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The text must not be empty,
// since the search would then stay at the same position forever.
int CountOccurrences(const std::string& haystack, const std::string& text)
{
    int count = 0;
    for (size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + text.size()))
        ++count;
    return count;
}

} // namespace mirrortest
