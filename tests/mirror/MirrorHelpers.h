// Test helpers for the fleet mirror: real etcd members on loopback ports,
// vantreld-mirror processes, and waits bounded in time.
//
// EtcdCluster starts one or three members, each with its own data directory
// below a temporary folder, on free ports of 127.0.0.1; a member can be
// stopped and started again on the same ports and data. MirrorProcess runs
// the program with its standard error in a file. Every process started is
// stopped and reaped, at the latest by the destructor.
#ifndef VANTRELD_TESTS_MIRRORHELPERS_H
#define VANTRELD_TESTS_MIRRORHELPERS_H

#include "DaemonHelpers.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mirrortest {

// A child process with standard output and error in files.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // environment: "NAME=value" entries added to the child's.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath,
               const std::vector<std::string>& environment = {});
    // SIGTERM (or the given signal), then SIGKILL after timeoutMs; reaps.
    // Returns the wait status, or -1 when nothing ran.
    int Stop(int signalNumber = 15, long timeoutMs = 5000);
    // Waits up to timeoutMs for the process to end by itself; -1 if it did not.
    int WaitForExit(long timeoutMs);
    bool IsRunning();
    pid_t Pid() const { return m_Pid; }
    std::string Log() const;

private:
    pid_t m_Pid = -1;
    std::string m_LogPath;
};

class EtcdCluster {
public:
    explicit EtcdCluster(int members);
    ~EtcdCluster();

    // Before Start: the members serve their clients over TLS only, with
    // the PEM files given, and ask each client for a certificate that ca
    // signed. The endpoints are then https:// and the cluster's own probes
    // use clientCert and clientKey.
    void UseTls(const std::string& ca, const std::string& cert, const std::string& key,
                const std::string& clientCert, const std::string& clientKey);
    // Before Start: more options for every member.
    void AddMemberOptions(const std::vector<std::string>& options);

    // Starts every member and waits (up to 30 s) until the cluster answers;
    // a member that exits meanwhile makes it start again on fresh ports
    // (three attempts at most).
    bool Start();
    void StopMember(int index);
    // SIGKILL: no leadership handed over, the others must elect.
    void KillMember(int index);
    bool StartMember(int index);
    // SIGSTOP, then SIGCONT after ms: a member too slow to answer, its
    // connections open.
    void PauseMember(int index, long ms);
    void StopAll();
    // Waits until a member answers a read through the gateway.
    bool WaitHealthy(long timeoutMs);

    // The index of the member that leads, or -1 when none answers so.
    int LeaderIndex() const;

    // Runs etcdctl (Debian's etcd-client) against every member with the
    // arguments, as an operator would; true when it succeeded (bounded in
    // time). Its output goes to *output when given.
    bool Etcdctl(const std::vector<std::string>& args, std::string* output = nullptr);

    // "http://127.0.0.1:P,..." in member order, or starting with first.
    std::string Endpoints(int first = 0) const;
    std::vector<std::string> EndpointList() const;
    int Members() const { return int(m_ClientPorts.size()); }

private:
    // WaitHealthy while every member runs: false at once when one exits.
    bool WaitHealthyWhileRunning(long timeoutMs);
    // Stops every member and gives each new ports and an empty data folder.
    void TakeFreshPorts();

    std::string m_Dir;
    std::string m_Scheme = "http";
    std::vector<std::string> m_MemberOptions;
    std::vector<std::string> m_ProbeCredentials; // ca, cert, key
    std::vector<unsigned short> m_ClientPorts;
    std::vector<unsigned short> m_PeerPorts;
    std::vector<ChildProcess*> m_Processes;
};

class MirrorProcess {
public:
    MirrorProcess() = default;
    ~MirrorProcess();

    bool Start(const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
    int Stop(int signalNumber = 15) { return m_Child.Stop(signalNumber); }
    int WaitForExit(long timeoutMs) { return m_Child.WaitForExit(timeoutMs); }
    bool IsRunning() { return m_Child.IsRunning(); }
    pid_t Pid() const { return m_Child.Pid(); }
    std::string Err() const { return m_Child.Log(); }

private:
    std::string m_Dir;
    ChildProcess m_Child;
};

// The mirror's arguments for a host whose daemon is daemon: its port and
// operator port (the mirror follows the daemon's change feed).
std::vector<std::string> MirrorArgs(const std::string& endpoints, const std::string& name,
                                    const daemontest::TestDaemon& daemon, int ttlSeconds);

// Raw daemon requests from 127.0.0.1 (keys and contents percent-encoded
// here, byte for byte; the query of a lookup is sent as given).
bool Publish(unsigned short port, const std::string& key, const std::string& content);
bool Delete(unsigned short port, const std::string& key);
bool DeleteTree(unsigned short port, const std::string& key);
// The raw reply of a lookup; empty string and found=false on 404 or an
// HTML page.
std::string Lookup(unsigned short port, const std::string& key, const std::string& query,
                   bool* found = nullptr);
bool Exists(unsigned short port, const std::string& key);
std::string PercentEncode(const std::string& bytes);

// Polls predicate every 50 ms until it holds or timeoutMs passes.
bool WaitFor(const std::function<bool()>& predicate, long timeoutMs);

// How often text occurs in haystack.
int CountOccurrences(const std::string& haystack, const std::string& text);

} // namespace mirrortest

#endif
