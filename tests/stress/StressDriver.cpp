// Stress runs against the real daemon, each bounded in count and time.
//
//   stress-driver [--quick] [--asan-daemon PATH] [--only NAME] [--figures FILE]
//
// The daemon binary is the one this driver was built for (see bench/stress);
// --asan-daemon names an AddressSanitizer build for the shutdown run, whose
// leak check at exit must stay silent. Every run starts its own daemon on a
// free port with its own settings and stops it. --quick shrinks the counts
// for CI. Each run prints its figures as "figure <run> <name> <value>" lines
// (also appended to --figures), then PASS or FAIL; the last line is the
// count of passed and failed runs.
//
// Runs:
//   capacity  512 idle connections fill every slot; the next connection gets
//             the 503 document; once one idle connection closes, a new one
//             is served again.
//   mixed     thousands of connections from several threads mixing publish,
//             lookup, delete, deletetree, list and dump with malformed, cut
//             off and reset requests; every reply is checked as it comes, and
//             at the end the table holds exactly what the valid commands left.
//   slow      clients that read nothing, read one byte a second, or reset in
//             the middle of a large dump, while other clients are served; no
//             request of theirs may fail or wait long.
//   shutdown  SIGTERM under full load ends the daemon within 2 seconds, with
//             exit status 0 and (with --asan-daemon) no sanitizer report.
//   memory    the daemon's resident size after 100,000 requests (20,000 with
//             --quick) is back at its idle size, with a change log of 100
//             records.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DaemonHelpers.h"
#include "StressBinary.h"

using namespace daemontest;

const char* gStressDaemonBinary = nullptr;

namespace {

struct Options {
    bool quick = false;
    std::string daemon;
    std::string asanDaemon;
    std::string only;
    std::string figuresPath;
};

Options gOptions;
std::mutex gOutputLock;

void Figure(const std::string& run, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(gOutputLock);
    std::printf("figure %s %s %s\n", run.c_str(), name.c_str(), value.c_str());
    if (!gOptions.figuresPath.empty()) {
        std::ofstream out(gOptions.figuresPath, std::ios::app);
        out << run << " " << name << " " << value << "\n";
    }
}

void Figure(const std::string& run, const std::string& name, long value) {
    Figure(run, name, std::to_string(value));
}

// Collects the failures of one run; a run passes when there are none.
class Verdict {
public:
    explicit Verdict(const std::string& run) : m_Run(run) {}

    void Expect(bool condition, const std::string& what) {
        if (condition)
            return;
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_Failures++ < 10) {
            std::lock_guard<std::mutex> out(gOutputLock);
            std::printf("  %s: FAILED: %s\n", m_Run.c_str(), what.c_str());
        }
    }
    bool Passed() const { return m_Failures == 0; }
    long Failures() const { return m_Failures; }

private:
    std::string m_Run;
    std::mutex m_Lock;
    long m_Failures = 0;
};

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.0\r\n\r\n"; }

std::string RandomText(std::mt19937& rng, size_t length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += letters[rng() % (sizeof letters - 1)];
    return text;
}

// Closes with a reset instead of an orderly end.
void Reset(int fd) {
    struct linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

long Percentile(std::vector<long> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * (values.size() - 1));
    return values[index];
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool StartDaemon(TestDaemon& daemon, Verdict& verdict,
                 const DaemonSettings& settings = DaemonSettings()) {
    const bool started = daemon.Start(settings);
    verdict.Expect(started, "the daemon did not start");
    return started;
}

// The daemon must still run when a run ends; a clean stop is part of it.
void StopDaemon(TestDaemon& daemon, Verdict& verdict) {
    verdict.Expect(daemon.IsRunning(), "the daemon is not running at the end");
    const ProcessResult result = daemon.Stop(10000);
    verdict.Expect(result.exited && result.exitStatus == 0, "the daemon did not stop cleanly");
}

// ---- capacity -------------------------------------------------------------

bool RunCapacity() {
    Verdict verdict("capacity");
    TestDaemon daemon;
    if (!StartDaemon(daemon, verdict))
        return false;
    const unsigned short port = daemon.Port();

    std::vector<int> idle;
    for (int i = 0; i < 512; ++i) {
        const int fd = ConnectTo(port);
        verdict.Expect(fd >= 0, "an idle connection could not be made");
        if (fd >= 0)
            idle.push_back(fd);
    }
    // The listener takes connections in order: the 513th is answered only
    // after all 512 hold a slot.
    const std::string refused = Exchange(port, Get("/"));
    verdict.Expect(refused == kUnavailableDocument,
                   "the 513th connection did not get the 503 document");
    Figure("capacity", "idle_connections", static_cast<long>(idle.size()));

    close(idle.back());
    idle.pop_back();
    const long closedAt = NowMs();
    bool served = false;
    long attempts = 0;
    while (!served && NowMs() - closedAt < 5000) {
        ++attempts;
        const std::string reply = Exchange(port, Get("/"));
        served = reply.compare(0, 15, "HTTP/1.0 200 OK") == 0;
        if (!served)
            usleep(10 * 1000);
    }
    const long recovery = NowMs() - closedAt;
    verdict.Expect(served, "no connection was served after an idle one closed");
    // The slot frees when its thread has seen the close and ended, a few
    // milliseconds later; the listener reaps it at the next connection.
    verdict.Expect(recovery < 1000, "recovery after the close took a second or more");
    Figure("capacity", "recovery_ms", recovery);
    Figure("capacity", "refused_before_recovery", attempts - 1);

    for (int fd : idle)
        close(fd);
    StopDaemon(daemon, verdict);
    return verdict.Passed();
}

// ---- mixed ----------------------------------------------------------------

struct MixedCounts {
    std::atomic<long> connections{0};
    std::atomic<long> valid{0};
    std::atomic<long> malformed{0};
};

// One client thread: its keys live below "s<n>/", so its own model says what
// the table holds for them at every moment.
class MixedClient {
public:
    MixedClient(int number, unsigned short port, Verdict& verdict, MixedCounts& counts)
        : m_Prefix("s" + std::to_string(number)), m_Port(port), m_Rng(number * 7919 + 1),
          m_Verdict(verdict), m_Counts(counts) {}

    void Run(long requests) {
        for (long i = 0; i < requests; ++i) {
            const unsigned pick = m_Rng() % 100;
            if (pick < 30)
                Publish();
            else if (pick < 50)
                Lookup();
            else if (pick < 58)
                Delete();
            else if (pick < 62)
                DeleteTree();
            else if (pick < 68)
                List();
            else if (pick < 70)
                Dump();
            else
                Malformed();
            m_Counts.connections++;
        }
    }

    const std::map<std::string, std::string>& Model() const { return m_Model; }

private:
    std::string PickKey() {
        if (m_Rng() % 3 == 0)
            return m_Prefix + "/d" + std::to_string(m_Rng() % 4) + "/n" +
                   std::to_string(m_Rng() % 5);
        return m_Prefix + "/k" + std::to_string(m_Rng() % 20);
    }

    std::string Ask(const std::string& request) {
        m_Counts.valid++;
        return Exchange(m_Port, request, nullptr, 10000);
    }

    void Publish() {
        const std::string key = PickKey();
        const std::string content = RandomText(m_Rng, 1 + m_Rng() % 200);
        const std::string reply = Ask(Get("/publish?" + key + "=" + content));
        m_Verdict.Expect(reply == kAddedDocument, "publish of " + key + " was not confirmed");
        m_Model[key] = content;
    }

    bool HasChildren(const std::string& key) const {
        const std::string below = key + "/";
        auto it = m_Model.lower_bound(below);
        return it != m_Model.end() && it->first.compare(0, below.size(), below) == 0;
    }

    void Lookup() {
        const std::string key = PickKey();
        const bool withQuery = m_Rng() % 2 == 0;
        const std::string reply = Ask(Get("/" + key + (withQuery ? "?q" : "")));
        auto found = m_Model.find(key);
        if (found != m_Model.end())
            m_Verdict.Expect(reply == found->second, "lookup of " + key + " gave other content");
        else if (!HasChildren(key))
            m_Verdict.Expect(reply == kNotFoundDocument,
                             "lookup of absent " + key + " was not 404");
    }

    void Delete() {
        const std::string key = PickKey();
        const std::string reply = Ask(Get("/delete?" + key));
        const bool present = m_Model.erase(key) == 1;
        m_Verdict.Expect(reply == (present ? kDeletedDocument : kNotFoundDocument),
                         "delete of " + key);
    }

    void DeleteTree() {
        const std::string key = m_Prefix + "/d" + std::to_string(m_Rng() % 4);
        const std::string reply = Ask(Get("/deletetree?" + key));
        bool any = m_Model.erase(key) == 1;
        const std::string below = key + "/";
        for (auto it = m_Model.lower_bound(below);
             it != m_Model.end() && it->first.compare(0, below.size(), below) == 0;) {
            it = m_Model.erase(it);
            any = true;
        }
        m_Verdict.Expect(reply == (any ? kTreeDeletedDocument : kNotFoundDocument),
                         "deletetree of " + key);
    }

    void List() {
        const std::string reply = Ask(Get("/list?" + m_Prefix));
        std::set<std::string> dirs;
        std::vector<std::string> leaves;
        const std::string below = m_Prefix + "/";
        for (const auto& entry : m_Model) {
            const std::string rest = entry.first.substr(below.size());
            const size_t slash = rest.find('/');
            if (slash == std::string::npos)
                leaves.push_back(rest);
            else
                dirs.insert(rest.substr(0, slash));
        }
        // Order follows first publication, which the model does not keep:
        // compare the lines as sets.
        std::multiset<std::string> expected;
        for (const std::string& d : dirs)
            expected.insert("D " + d);
        for (const std::string& l : leaves)
            expected.insert("F " + l);
        m_Verdict.Expect(reply.compare(0, kListHeader.size(), kListHeader) == 0, "list header");
        std::multiset<std::string> got;
        std::string body =
            reply.size() >= kListHeader.size() ? reply.substr(kListHeader.size()) : "";
        size_t start = 0;
        for (;;) {
            const size_t end = body.find("\r\n", start);
            if (end == std::string::npos || end == start)
                break;
            got.insert(body.substr(start, end - start));
            start = end + 2;
        }
        m_Verdict.Expect(got == expected, "list of " + m_Prefix + " differs from the model");
    }

    void Dump() {
        static const std::string footer = "\r\n</table>\r\n</html>\r\n";
        const std::string reply = Ask(Get("/dumpinfo"));
        m_Verdict.Expect(reply.size() > footer.size() && reply.compare(reply.size() - footer.size(),
                                                                       footer.size(), footer) == 0,
                         "dump page incomplete");
    }

    // Requests that must change nothing and get no reply.
    void Malformed() {
        m_Counts.malformed++;
        const std::string key = m_Prefix + "/bad" + std::to_string(m_Rng() % 5);
        std::string bytes;
        bool reset = false;
        switch (m_Rng() % 7) {
        case 0: // not a GET
            bytes = "POST /publish?" + key + "=x HTTP/1.0\r\n\r\n";
            break;
        case 1: // a request line cut off before its end
            bytes = "GET /publish?" + key + "=cut";
            break;
        case 2: // cut off, then reset
            bytes = "GET /publish?" + key + "=reset";
            reset = true;
            break;
        case 3: // longer than 4094 characters
            bytes = "GET /publish?" + key + "=" + std::string(4100, 'x') + " HTTP/1.0\r\n\r\n";
            break;
        case 4: // binary noise that does not begin with G
            bytes = std::string(1, static_cast<char>(0x80 | (m_Rng() % 0x7f)));
            for (int i = 0; i < 64; ++i)
                bytes += static_cast<char>(m_Rng() % 256);
            bytes += "\n";
            break;
        case 5: // an empty method
            bytes = " /publish?" + key + "=x HTTP/1.0\r\n";
            break;
        default: // nothing at all
            break;
        }
        const int fd = ConnectTo(m_Port);
        m_Verdict.Expect(fd >= 0, "connect for a malformed request failed");
        if (fd < 0)
            return;
        SendAll(fd, bytes);
        if (reset) {
            Reset(fd);
            return;
        }
        shutdown(fd, SHUT_WR);
        const std::string reply = ReadUntilClose(fd, 10000);
        close(fd);
        m_Verdict.Expect(reply.empty(), "a malformed request got a reply");
    }

    std::string m_Prefix;
    unsigned short m_Port;
    std::mt19937 m_Rng;
    Verdict& m_Verdict;
    MixedCounts& m_Counts;
    std::map<std::string, std::string> m_Model;
};

// Keys shown in the dump page, in table order.
std::vector<std::string> DumpKeys(const std::string& page) {
    std::vector<std::string> keys;
    size_t at = 0;
    while ((at = page.find(kDumpRowStart, at)) != std::string::npos) {
        at += kDumpRowStart.size();
        const size_t end = page.find(kDumpRowMiddle, at);
        if (end == std::string::npos)
            break;
        keys.push_back(page.substr(at, end - at));
        at = end;
    }
    return keys;
}

bool RunMixed() {
    Verdict verdict("mixed");
    TestDaemon daemon;
    if (!StartDaemon(daemon, verdict))
        return false;
    const int threads = 16;
    const long perThread = gOptions.quick ? 125 : 750;
    MixedCounts counts;
    std::vector<std::unique_ptr<MixedClient>> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back(new MixedClient(t, daemon.Port(), verdict, counts));

    const long start = NowMs();
    std::vector<std::thread> workers;
    for (auto& client : clients)
        workers.emplace_back([&client, perThread] { client->Run(perThread); });
    for (std::thread& worker : workers)
        worker.join();
    const long elapsed = NowMs() - start;

    // The table must hold exactly the union of the models.
    std::map<std::string, std::string> expected;
    for (auto& client : clients)
        expected.insert(client->Model().begin(), client->Model().end());
    long found = 0;
    for (const auto& entry : expected)
        if (Exchange(daemon.Port(), Get("/" + entry.first), nullptr, 10000) == entry.second)
            ++found;
    const std::vector<std::string> keys =
        DumpKeys(Exchange(daemon.Port(), Get("/dumpinfo"), nullptr, 20000));
    std::set<std::string> dumped(keys.begin(), keys.end());
    long unexpected = 0;
    for (const std::string& key : dumped)
        if (expected.count(key) == 0)
            ++unexpected;

    verdict.Expect(found == static_cast<long>(expected.size()), "entries lost or changed");
    verdict.Expect(keys.size() == expected.size() && unexpected == 0,
                   "the dump holds other entries than expected");
    Figure("mixed", "connections", counts.connections.load());
    Figure("mixed", "valid_requests", counts.valid.load());
    Figure("mixed", "malformed_requests", counts.malformed.load());
    Figure("mixed", "entries_expected", static_cast<long>(expected.size()));
    Figure("mixed", "entries_lost", static_cast<long>(expected.size()) - found);
    Figure("mixed", "entries_unexpected", unexpected);
    Figure("mixed", "elapsed_ms", elapsed);
    StopDaemon(daemon, verdict);
    return verdict.Passed();
}

// ---- slow -----------------------------------------------------------------

struct Load {
    long requests = 0;
    long failures = 0;
    std::vector<long> latencies;
};

// Publish-and-lookup pairs on private keys from several threads for a while.
Load ServeLoad(unsigned short port, int threads, long durationMs,
               const std::atomic<bool>* stop = nullptr) {
    std::vector<Load> parts(threads);
    std::vector<std::thread> workers;
    const long end = NowMs() + durationMs;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Load& mine = parts[t];
            for (long i = 0; NowMs() < end && !(stop && stop->load()); ++i) {
                const std::string key = "load" + std::to_string(t) + "/k" + std::to_string(i % 50);
                const std::string content = "c" + std::to_string(i);
                long before = NowMs();
                const bool published = Exchange(port, Get("/publish?" + key + "=" + content),
                                                nullptr, 5000) == kAddedDocument;
                mine.latencies.push_back(NowMs() - before);
                before = NowMs();
                const bool found = Exchange(port, Get("/" + key), nullptr, 5000) == content;
                mine.latencies.push_back(NowMs() - before);
                mine.requests += 2;
                mine.failures += (published ? 0 : 1) + (found ? 0 : 1);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    Load all;
    for (const Load& part : parts) {
        all.requests += part.requests;
        all.failures += part.failures;
        all.latencies.insert(all.latencies.end(), part.latencies.begin(), part.latencies.end());
    }
    return all;
}

bool RunSlow() {
    Verdict verdict("slow");
    TestDaemon daemon;
    if (!StartDaemon(daemon, verdict))
        return false;
    const unsigned short port = daemon.Port();
    const long duration = gOptions.quick ? 3000 : 10000;

    // A table whose dump (about 1.5 MB) is far larger than a socket buffer.
    for (int i = 0; i < 1500; ++i)
        verdict.Expect(Exchange(port, Get("/publish?big/e" + std::to_string(i) + "=" +
                                          std::string(1000, 'x'))) == kAddedDocument,
                       "filling the table failed");

    const Load baseline = ServeLoad(port, 8, duration);

    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        const int fd = ConnectTo(port);
        if (fd >= 0 && SendAll(fd, Get("/dumpinfo")))
            silent.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> trickled{0}, resets{0};
    std::vector<std::thread> bad;
    for (int i = 0; i < 10; ++i)
        bad.emplace_back([&] {
            const int fd = ConnectTo(port);
            if (fd < 0 || !SendAll(fd, Get("/dumpinfo")))
                return;
            char byte;
            while (!stop && recv(fd, &byte, 1, 0) == 1) {
                trickled++;
                for (int slice = 0; slice < 10 && !stop; ++slice)
                    usleep(100 * 1000);
            }
            close(fd);
        });
    // Ten clients that each take a piece of a dump and reset, ten times a second.
    for (int i = 0; i < 10; ++i)
        bad.emplace_back([&] {
            while (!stop) {
                const int fd = ConnectTo(port);
                if (fd < 0)
                    continue;
                SendAll(fd, Get("/dumpinfo"));
                char buffer[4096];
                struct pollfd entry = {fd, POLLIN, 0};
                if (poll(&entry, 1, 1000) > 0)
                    recv(fd, buffer, sizeof buffer, 0);
                Reset(fd);
                resets++;
                usleep(100 * 1000);
            }
        });
    usleep(500 * 1000); // let every slow client get into its reply

    const Load loaded = ServeLoad(port, 8, duration);
    stop = true;
    for (std::thread& t : bad)
        t.join();
    for (int fd : silent)
        close(fd);

    const long p99 = Percentile(loaded.latencies, 0.99);
    const long worst = Percentile(loaded.latencies, 1.0);
    const double ratio =
        baseline.requests ? static_cast<double>(loaded.requests) / baseline.requests : 0;
    verdict.Expect(baseline.failures == 0 && loaded.failures == 0,
                   "requests failed beside slow clients");
    verdict.Expect(worst < 2000, "a request waited more than 2 s beside slow clients");
    verdict.Expect(ratio > 0.2, "throughput collapsed beside slow clients");
    verdict.Expect(Exchange(port, Get("/big/e0")) == std::string(1000, 'x'), "the table changed");
    Figure("slow", "baseline_requests", baseline.requests);
    Figure("slow", "loaded_requests", loaded.requests);
    Figure("slow", "loaded_failures", loaded.failures);
    Figure("slow", "baseline_p99_ms", Percentile(baseline.latencies, 0.99));
    Figure("slow", "loaded_p99_ms", p99);
    Figure("slow", "loaded_max_ms", worst);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    Figure("slow", "throughput_ratio", text);
    Figure("slow", "silent_clients", static_cast<long>(silent.size()));
    Figure("slow", "trickle_clients", 10);
    Figure("slow", "trickled_bytes", trickled.load());
    Figure("slow", "reset_clients", resets.load());
    StopDaemon(daemon, verdict);
    return verdict.Passed();
}

// ---- shutdown -------------------------------------------------------------

bool RunShutdown() {
    Verdict verdict("shutdown");
    const bool sanitized = !gOptions.asanDaemon.empty();
    const char* plain = gStressDaemonBinary;
    if (sanitized)
        gStressDaemonBinary = gOptions.asanDaemon.c_str();
    TestDaemon daemon;
    const bool started = StartDaemon(daemon, verdict);
    gStressDaemonBinary = plain;
    if (!started)
        return false;
    const unsigned short port = daemon.Port();

    for (int i = 0; i < 300; ++i)
        Exchange(port, Get("/publish?big/e" + std::to_string(i) + "=" + std::string(1000, 'y')));
    // Full load: idle connections, clients stuck in a large reply, and
    // workers that keep publishing and looking up.
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectTo(port);
        if (fd < 0)
            continue;
        if (i % 10 == 0)
            SendAll(fd, Get("/dumpinfo"));
        held.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread load([&] { ServeLoad(port, 16, 30000, &stop); });
    usleep(1000 * 1000);

    const long before = NowMs();
    daemon.Signal(SIGTERM);
    const ProcessResult result = daemon.WaitForExit(10000);
    const long elapsed = NowMs() - before;
    stop = true;
    load.join();
    for (int fd : held)
        close(fd);

    const bool reported = result.err.find("Sanitizer") != std::string::npos ||
                          result.err.find("runtime error") != std::string::npos;
    verdict.Expect(result.exited, "the daemon did not end by itself");
    verdict.Expect(elapsed <= 2000, "the daemon took more than 2 s to stop");
    verdict.Expect(result.exitStatus == 0, "exit status not 0");
    verdict.Expect(!reported, "sanitizer report at exit:\n" + result.err.substr(0, 3000));
    Figure("shutdown", "stop_ms", elapsed);
    Figure("shutdown", "held_connections", static_cast<long>(held.size()));
    Figure("shutdown", "leak_checked", sanitized ? "asan" : "no");
    Figure("shutdown", "sanitizer_reports", reported ? 1 : 0);
    return verdict.Passed();
}

// ---- memory ---------------------------------------------------------------

// Publish, look up and delete cycles on private keys; every key is deleted
// again, so the table ends as it began.
void Churn(unsigned short port, int threads, long total, std::atomic<long>& failures) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const long cycles = total / threads / 3;
            for (long i = 0; i < cycles; ++i) {
                const std::string key = "mem" + std::to_string(t) + "/k" + std::to_string(i % 64);
                const std::string content = std::string(1 + i % 300, 'm');
                bool ok = Exchange(port, Get("/publish?" + key + "=" + content), nullptr, 5000) ==
                          kAddedDocument;
                ok = Exchange(port, Get("/" + key), nullptr, 5000) == content && ok;
                ok = Exchange(port, Get("/delete?" + key), nullptr, 5000) == kDeletedDocument && ok;
                if (!ok)
                    failures++;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
}

bool RunMemory() {
    Verdict verdict("memory");
    TestDaemon daemon;
    // The change log keeps the latest changes by design, up to its own bound;
    // a log of 100 records still takes and drops records on every change
    // while what it holds stays far below the allowance.
    DaemonSettings settings;
    settings.extraSettings = "ChangeLogEntries = 100\n";
    if (!StartDaemon(daemon, verdict, settings))
        return false;
    const unsigned short port = daemon.Port();
    const int threads = 8;
    std::atomic<long> failures{0};

    Churn(port, threads, 3000, failures); // warm up threads, arenas, buffers
    usleep(300 * 1000);
    const long idle = ResidentKiB(daemon.Pid());

    const long total = gOptions.quick ? 20000 : 100000;
    const long start = NowMs();
    Churn(port, threads, total, failures);
    const long elapsed = NowMs() - start;
    usleep(300 * 1000);
    const long after = ResidentKiB(daemon.Pid());

    const long allowance = std::max(1024L, idle / 10);
    verdict.Expect(failures == 0, "requests failed during the churn");
    verdict.Expect(idle > 0 && after > 0, "resident size unreadable");
    verdict.Expect(after <= idle + allowance, "resident size did not return to its idle size");
    Figure("memory", "requests", total / threads / 3 * threads * 3);
    Figure("memory", "idle_rss_kib", idle);
    Figure("memory", "after_rss_kib", after);
    Figure("memory", "allowance_kib", allowance);
    Figure("memory", "elapsed_ms", elapsed);
    StopDaemon(daemon, verdict);
    return verdict.Passed();
}

struct Run {
    const char* name;
    std::function<bool()> body;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            gOptions.quick = true;
        else if (arg == "--asan-daemon" && i + 1 < argc)
            gOptions.asanDaemon = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            gOptions.only = argv[++i];
        else if (arg == "--figures" && i + 1 < argc)
            gOptions.figuresPath = argv[++i];
        else {
            std::fprintf(
                stderr, "usage: %s [--quick] [--asan-daemon PATH] [--only NAME] [--figures FILE]\n",
                argv[0]);
            return 2;
        }
    }
    gStressDaemonBinary = VANTRELD_STRESS_DAEMON;
    signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit(4096);

    const Run runs[] = {{"capacity", RunCapacity},
                        {"mixed", RunMixed},
                        {"slow", RunSlow},
                        {"shutdown", RunShutdown},
                        {"memory", RunMemory}};
    int passed = 0, failed = 0;
    for (const Run& run : runs) {
        if (!gOptions.only.empty() && gOptions.only != run.name)
            continue;
        std::printf("== %s\n", run.name);
        std::fflush(stdout);
        const long start = NowMs();
        const bool ok = run.body();
        std::printf("%s %s (%ld ms)\n", ok ? "PASS" : "FAIL", run.name, NowMs() - start);
        std::fflush(stdout);
        (ok ? passed : failed)++;
    }
    std::printf("stress: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
