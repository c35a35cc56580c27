// A siege of silent connections against a running daemon, with lookups from
// this machine and from another beside it (bench/siege runs it).
//
//   siege_bench --port P --pid PID --path TARGET --expect REPLY
//               [--seconds 60] [--baseline 10] [--connections 1000]
//               [--sources 50] [--interval-ms 10]
//
// The siege: --connections connections from --sources addresses 127.0.0.2
// and up (peers of another machine to the daemon), each bound before its
// connect, that send nothing and are opened again as soon as the daemon
// closes them, for --seconds. Beside it, one client from 127.0.0.1 and one
// from the address after the siege's sources each ask for TARGET every
// --interval-ms (a new connection each time, as local programs do) and
// check the reply against REPLY. The same probes run first for --baseline
// seconds without the siege. Printed: the probes' answered counts and
// latencies for both phases, the siege's connections, refusals and cuts,
// and the CPU time of the daemon's listener thread and of the whole daemon.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Options {
    int port = 0;
    long pid = 0;
    std::string path;
    std::string expect;
    long seconds = 60;
    long baseline = 10;
    int connections = 1000;
    int sources = 50;
    long intervalMs = 10;
};

long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string SourceAddress(int index) { return "127.0.0." + std::to_string(2 + index); }

// A non-blocking socket bound to source (port chosen at connect) and
// connecting to 127.0.0.1:port; -1 on failure.
int StartConnect(const std::string& source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

struct SiegeCounts {
    std::atomic<long> opened{0};
    std::atomic<long> refused{0}; // got a reply (the 503 document)
    std::atomic<long> cut{0};     // closed without a reply
    std::atomic<long> failed{0};  // connect failed or reset
};

// One thread's share of the siege: its connections in one poll set.
void Besiege(const Options& options, int first, int count, const std::atomic<bool>& stop,
             SiegeCounts& counts) {
    std::vector<pollfd> entries(count);
    std::vector<bool> answered(count, false);
    auto open = [&](int i) {
        entries[i].fd = StartConnect(SourceAddress((first + i) % options.sources), options.port);
        entries[i].events = POLLIN;
        answered[i] = false;
        if (entries[i].fd >= 0)
            counts.opened++;
        else
            counts.failed++;
    };
    for (int i = 0; i < count; ++i)
        open(i);
    char buffer[4096];
    while (!stop) {
        // Reopens first what could not be opened (out of ports for a moment).
        for (int i = 0; i < count; ++i)
            if (entries[i].fd < 0)
                open(i);
        if (poll(entries.data(), entries.size(), 100) <= 0)
            continue;
        for (int i = 0; i < count; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0)
                continue;
            ssize_t got = recv(entries[i].fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                answered[i] = true;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got < 0)
                counts.failed++;
            else if (answered[i])
                counts.refused++;
            else
                counts.cut++;
            close(entries[i].fd);
            open(i);
        }
    }
    for (pollfd& entry : entries)
        if (entry.fd >= 0)
            close(entry.fd);
}

struct ProbeResult {
    long asked = 0;
    long answered = 0;           // the expected reply
    long unavailable = 0;        // the 503 document
    std::vector<long> latencyUs; // of every lookup, answered or not
};

// One lookup on a connection of its own from source; the whole reply.
std::string Lookup(const Options& options, const std::string& source, long timeoutMs) {
    int fd = StartConnect(source, options.port);
    if (fd < 0)
        return "";
    std::string request = "GET " + options.path + " HTTP/1.0\r\n\r\n";
    std::string reply;
    size_t sent = 0;
    long end = NowUs() + timeoutMs * 1000;
    char buffer[4096];
    for (;;) {
        long left = (end - NowUs()) / 1000;
        if (left <= 0)
            break;
        pollfd entry = {fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        if (sent < request.size()) {
            ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (put < 0 && errno != EAGAIN)
                break;
            sent += put > 0 ? size_t(put) : 0;
            continue;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0 && !(got < 0 && errno == EAGAIN))
            break;
        reply.append(buffer, got > 0 ? size_t(got) : 0);
    }
    close(fd);
    return reply;
}

void Probe(const Options& options, const std::string& source, long until, ProbeResult& result) {
    while (NowUs() < until) {
        long start = NowUs();
        std::string reply = Lookup(options, source, 5000);
        long took = NowUs() - start;
        result.asked++;
        result.latencyUs.push_back(took);
        if (reply == options.expect)
            result.answered++;
        else if (reply.compare(0, 12, "HTTP/1.0 503") == 0)
            result.unavailable++;
        long next = start + options.intervalMs * 1000;
        if (next > NowUs())
            usleep(static_cast<useconds_t>(next - NowUs()));
    }
}

double PercentileMs(std::vector<long> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1))] / 1000.0;
}

// User and system CPU time of /proc/<pid>[/task/<tid>], in clock ticks.
long CpuTicks(long pid, long tid) {
    std::string path = "/proc/" + std::to_string(pid);
    if (tid != 0)
        path += "/task/" + std::to_string(tid);
    std::ifstream stat(path + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the name: state is the 3rd field of the line, utime the 14th.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::atol(field.c_str());
        if (index == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// The daemon's only thread besides the main one while no connection is
// served: the listener.
long ListenerThread(long pid) {
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr)
        return 0;
    long listener = 0;
    int others = 0;
    while (dirent* entry = readdir(tasks)) {
        long tid = std::atol(entry->d_name);
        if (tid > 0 && tid != pid) {
            listener = tid;
            ++others;
        }
    }
    closedir(tasks);
    return others == 1 ? listener : 0;
}

struct Phase {
    ProbeResult local;
    ProbeResult remote;
};

Phase RunProbes(const Options& options, long seconds) {
    Phase phase;
    long until = NowUs() + seconds * 1000000;
    std::thread local([&] { Probe(options, "127.0.0.1", until, phase.local); });
    std::thread remote(
        [&] { Probe(options, SourceAddress(options.sources), until, phase.remote); });
    local.join();
    remote.join();
    return phase;
}

void PrintProbe(const char* phase, const char* who, const ProbeResult& result) {
    std::printf(
        "%s %s lookups=%ld answered=%ld unavailable=%ld p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
        phase, who, result.asked, result.answered, result.unavailable,
        PercentileMs(result.latencyUs, 0.5), PercentileMs(result.latencyUs, 0.99),
        PercentileMs(result.latencyUs, 1.0));
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--pid")
            options.pid = std::atol(value);
        else if (name == "--path")
            options.path = value;
        else if (name == "--expect")
            options.expect = value;
        else if (name == "--seconds")
            options.seconds = std::atol(value);
        else if (name == "--baseline")
            options.baseline = std::atol(value);
        else if (name == "--connections")
            options.connections = std::atoi(value);
        else if (name == "--sources")
            options.sources = std::atoi(value);
        else if (name == "--interval-ms")
            options.intervalMs = std::atol(value);
        else
            return false;
    }
    return options.port > 0 && options.pid > 0 && !options.path.empty() && options.seconds > 0 &&
           options.seconds <= 600 && options.baseline >= 0 && options.baseline <= 600 &&
           options.connections > 0 && options.connections <= 20000 && options.sources >= 1 &&
           options.sources <= 200 && options.intervalMs > 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if ((argc - 1) % 2 != 0 || !ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: siege_bench --port P --pid PID --path TARGET --expect REPLY [--seconds 60]\n"
            "       [--baseline 10] [--connections 1000] [--sources 50] [--interval-ms 10]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    long listener = ListenerThread(options.pid);
    if (listener == 0) {
        std::fprintf(stderr, "siege_bench: cannot tell the daemon's listener thread\n");
        return 1;
    }

    Phase quiet = RunProbes(options, options.baseline);

    std::atomic<bool> stop(false);
    SiegeCounts counts;
    std::vector<std::thread> siege;
    const int kSiegeThreads = 4;
    int share = (options.connections + kSiegeThreads - 1) / kSiegeThreads;
    long listenerBefore = CpuTicks(options.pid, listener);
    long daemonBefore = CpuTicks(options.pid, 0);
    long start = NowUs();
    for (int first = 0; first < options.connections; first += share)
        siege.emplace_back(Besiege, std::cref(options), first,
                           std::min(share, options.connections - first), std::cref(stop),
                           std::ref(counts));
    Phase besieged = RunProbes(options, options.seconds);
    double elapsed = (NowUs() - start) / 1e6;
    long listenerTicks = CpuTicks(options.pid, listener) - listenerBefore;
    long daemonTicks = CpuTicks(options.pid, 0) - daemonBefore;
    stop = true;
    for (std::thread& thread : siege)
        thread.join();

    double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (options.baseline > 0) {
        PrintProbe("quiet", "local", quiet.local);
        PrintProbe("quiet", "remote", quiet.remote);
    }
    PrintProbe("siege", "local", besieged.local);
    PrintProbe("siege", "remote", besieged.remote);
    std::printf(
        "siege connections=%d sources=%d seconds=%.1f opened=%ld refused=%ld cut=%ld failed=%ld\n",
        options.connections, options.sources, elapsed, counts.opened.load(), counts.refused.load(),
        counts.cut.load(), counts.failed.load());
    std::printf("siege listener_cpu_pct=%.1f daemon_cpu_pct=%.1f\n",
                100.0 * listenerTicks / tick / elapsed, 100.0 * daemonTicks / tick / elapsed);
    return 0;
}
