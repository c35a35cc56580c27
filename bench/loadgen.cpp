// loadgen: a closed-loop HTTP/1.0 load generator for loopback servers.
//
// Each of N client threads repeats one request per connection: connect, send
// "GET <path> HTTP/1.0" and an empty line, read until the server closes,
// close. Every reply is checked against an expected prefix (or, with
// --exact, the whole expected text), so a server that answers fast but wrong
// counts as failing. The run ends when its time is up or its request count is
// reached, whichever comes first; a request in flight then still finishes
// within its time-out.
//
// The target must be an address in 127.0.0.0/8: this tool never sends
// traffic anywhere else.
//
// --idle N opens N connections that send nothing, holds them for --seconds
// and closes them: a way to measure what idle connections cost a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Defaults stand for options not given on the command line. LoadRun and HoldIdleConnections only
// read this struct, so the client threads share it without a lock.
struct Options {
    std::string host = "127.0.0.1";
    // Zero means no port was given; ParseOptions then fails, so the option is mandatory.
    int port = 0;
    std::string path = "/";
    std::string expect;
    bool exact = false;
    int clients = 1;
    // Length of the measured window, which starts after the warm-up: a warm-up of 2 and 5 seconds
    // here give a run of about 7. With --idle it is the holding time.
    double seconds = 5.0;
    // Total over all clients, not a share for each; requests begun during the warm-up use it up
    // too.
    long long requests = 1000000;
    double warmupSeconds = 0.0;
    int timeoutMs = 5000;
    // Zero selects the load run, any other value the idle mode.
    int idle = 0;
    bool quiet = false;
};

// The values index kFailureNames and the failure counters, so a new kind goes before
// kFailureKinds, which serves as the array size, and needs a name at the same position.
enum FailureKind { kSocket, kConnect, kSend, kRecv, kTimeout, kMismatch, kFailureKinds };

const char* const kFailureNames[kFailureKinds] = {"socket", "connect", "send",
                                                  "recv",   "timeout", "mismatch"};

// Each client thread fills one of these alone, and Report merges them after the threads are
// joined, so no field needs a lock. Latencies are kept for successful requests only.
struct ClientResult {
    std::vector<uint32_t> latenciesUs;
    long long failures[kFailureKinds] = {};
    long long bytes = 0;
};

void PrintUsage() {
    std::fprintf(stderr, "usage: loadgen --port P [--host 127.x.y.z] [--path /key?q]\n"
                         "               [--expect TEXT] [--exact] [--clients N] [--seconds S]\n"
                         "               [--requests R] [--warmup S] [--timeout-ms T] [--quiet]\n"
                         "       loadgen --port P --idle N [--seconds S]\n"
                         "One request per connection; the target must lie in 127.0.0.0/8.\n");
}

// Accepts a decimal number only if the whole text is consumed: "80x" and an empty text both fail.
// *value is written only on success.
bool ParseLong(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an older error
    // must be cleared first.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool ParseSeconds(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // The range test is written in the negative so that "nan", which strtod accepts, is refused:
    // every ordered comparison with NaN is false.
    if (end == text || *end != '\0' || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--exact") {
            options->exact = true;
            continue;
        }
        if (name == "--quiet") {
            options->quiet = true;
            continue;
        }
        // Every option from here on takes a value, so a name that ends the command line is an
        // error.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        long long number = 0;
        // A known name with a value out of range matches no branch and reaches the final else,
        // just as an unknown name does. The two branches with empty bodies have already stored
        // their result through ParseSeconds.
        if (name == "--host")
            options->host = value;
        else if (name == "--path")
            options->path = value;
        else if (name == "--expect")
            options->expect = value;
        else if (name == "--port" && ParseLong(value, 1, 65535, &number))
            options->port = int(number);
        else if (name == "--clients" && ParseLong(value, 1, 4096, &number))
            options->clients = int(number);
        else if (name == "--requests" && ParseLong(value, 1, 1000000000LL, &number))
            options->requests = number;
        else if (name == "--timeout-ms" && ParseLong(value, 1, 600000, &number))
            options->timeoutMs = int(number);
        else if (name == "--idle" && ParseLong(value, 1, 16384, &number))
            options->idle = int(number);
        else if (name == "--seconds" && ParseSeconds(value, 0.01, 3600, &options->seconds)) {
        } else if (name == "--warmup" && ParseSeconds(value, 0, 600, &options->warmupSeconds)) {
        } else
            return false;
    }
    // The path is pasted into the request line as it is, hence the demand for a leading slash.
    return options->port != 0 && !options->path.empty() && options->path[0] == '/';
}

// Only numeric loopback addresses (and the name localhost) are accepted; no
// name is ever looked up, so the target cannot silently leave the machine.
bool ResolveLoopback(const std::string& host, in_addr* address) {
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, numeric.c_str(), address) != 1)
        return false;
    return (ntohl(address->s_addr) >> 24) == 127;
}

// Runs one load test: construct, Execute once, then Report, which reads what the joined threads
// left behind. The options are held by reference and must outlive the object.
class LoadRun {
public:
    LoadRun(const Options& options, const sockaddr_in& target)
        : m_Options(options), m_Target(target),
          m_Request("GET " + options.path + " HTTP/1.0\r\n\r\n") {}

    // The three time points are set before the first thread starts, so the clients can read them
    // without synchronisation.
    void Execute() {
        m_Start = Clock::now();
        m_MeasureFrom = m_Start + ToDuration(m_Options.warmupSeconds);
        m_Deadline = m_MeasureFrom + ToDuration(m_Options.seconds);
        std::vector<std::thread> threads;
        // The vector gets its full size before any thread starts, because each thread keeps a
        // pointer to its element and a later resize could move it.
        m_Results.resize(m_Options.clients);
        for (int i = 0; i < m_Options.clients; ++i)
            threads.emplace_back([this, i] { ClientLoop(&m_Results[i]); });
        for (std::thread& thread : threads)
            thread.join();
        // Requests begun before the deadline finish after it; the window
        // ends with the last of them.
        m_End = std::max(Clock::now(), m_MeasureFrom);
    }

    int Report() const {
        std::vector<uint32_t> latencies;
        long long failures[kFailureKinds] = {};
        long long failed = 0;
        long long bytes = 0;
        for (const ClientResult& result : m_Results) {
            latencies.insert(latencies.end(), result.latenciesUs.begin(), result.latenciesUs.end());
            for (int kind = 0; kind < kFailureKinds; ++kind) {
                failures[kind] += result.failures[kind];
                failed += result.failures[kind];
            }
            bytes += result.bytes;
        }
        // Percentile and the maximum below both rely on ascending order.
        std::sort(latencies.begin(), latencies.end());
        const double seconds = std::chrono::duration<double>(m_End - m_MeasureFrom).count();
        const long long ok = (long long)latencies.size();
        // If the request count runs out during the warm-up, Execute sets the end equal to the
        // start of measuring; the window is then zero and must not be divided by.
        const double rate = seconds > 0 ? double(ok) / seconds : 0.0;
        const uint32_t p50 = Percentile(latencies, 50), p90 = Percentile(latencies, 90),
                       p99 = Percentile(latencies, 99);
        const uint32_t maximum = latencies.empty() ? 0 : latencies.back();
        if (!m_Options.quiet) {
            std::printf("target %s:%d  path %s  clients %d  measured %.2f s\n",
                        m_Options.host.c_str(), m_Options.port, m_Options.path.c_str(),
                        m_Options.clients, seconds);
            std::printf("ok %lld  failed %lld (", ok, failed);
            for (int kind = 0; kind < kFailureKinds; ++kind)
                std::printf("%s%s %lld", kind ? ", " : "", kFailureNames[kind], failures[kind]);
            std::printf(")\nrate %.1f requests/s  reply bytes %lld\n", rate, bytes);
            std::printf("latency us  p50 %u  p90 %u  p99 %u  max %u\n", p50, p90, p99, maximum);
        }
        // One machine-readable line for the scripts in bench/.
        std::printf("RESULT clients=%d ok=%lld failed=%lld rate=%.1f p50_us=%u p90_us=%u "
                    "p99_us=%u max_us=%u",
                    m_Options.clients, ok, failed, rate, p50, p90, p99, maximum);
        for (int kind = 0; kind < kFailureKinds; ++kind)
            std::printf(" %s=%lld", kFailureNames[kind], failures[kind]);
        std::printf("\n");
        // A run without a single measured success fails too, even if nothing went wrong, for
        // example when all requests fell into the warm-up.
        return failed == 0 && ok > 0 ? 0 : 1;
    }

private:
    static Clock::duration ToDuration(double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Nearest-rank percentile: the result is a latency that was really measured, never an
    // interpolated one.
    static uint32_t Percentile(const std::vector<uint32_t>& sorted, int percent) {
        if (sorted.empty())
            return 0;
        // Adding 99 rounds the division up. With 10 samples, the 50th percentile gives 599 / 100 =
        // 5, so index 4; the 99th gives 1089 / 100 = 10, so index 9, the largest.
        size_t rank = (sorted.size() * size_t(percent) + 99) / 100;
        return sorted[std::max<size_t>(rank, 1) - 1];
    }

    void ClientLoop(ClientResult* result) {
        // One buffer serves all requests of this client. Exchange may enlarge it, and it keeps
        // that size for the next request.
        std::vector<char> reply(64 * 1024);
        // Room is set aside up front to spare reallocations during the run, capped at 1,048,576
        // entries per client; beyond that the vector grows as usual.
        result->latenciesUs.reserve(size_t(std::min<long long>(m_Options.requests, 1 << 20)));
        for (;;) {
            const Clock::time_point begin = Clock::now();
            // fetch_add returns the old value, so a limit of 3 lets 0, 1 and 2 through, whichever
            // clients draw them. The deadline is tested first, so a late client draws no number.
            if (begin >= m_Deadline || m_Issued.fetch_add(1) >= m_Options.requests)
                return;
            size_t length = 0;
            int failure = OneRequest(reply, &length);
            const Clock::time_point end = Clock::now();
            // The start of a request decides: one begun in the warm-up is dropped, success or
            // failure, even if it ends inside the measured window.
            if (begin < m_MeasureFrom)
                continue;
            if (failure < 0) {
                result->latenciesUs.push_back(uint32_t(
                    std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count()));
                result->bytes += (long long)length;
            } else {
                result->failures[failure]++;
            }
        }
    }

    // Returns -1 on success, otherwise the kind of failure.
    int OneRequest(std::vector<char>& reply, size_t* length) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return kSocket;
        // The two fields are seconds and microseconds: 2500 ms becomes 2 and 500,000.
        timeval timeout = {m_Options.timeoutMs / 1000, (m_Options.timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Exchange can return from many places but never closes the socket; doing it here once
        // covers all of them.
        int failure = Exchange(fd, reply, length);
        close(fd);
        return failure;
    }

    int Exchange(int fd, std::vector<char>& reply, size_t* length) {
        // The send time-out also limits connect on Linux, which then fails with EINPROGRESS
        // although the socket is blocking.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&m_Target), sizeof m_Target) != 0)
            return errno == EINPROGRESS || errno == EAGAIN ? kTimeout : kConnect;
        size_t sent = 0;
        while (sent < m_Request.size()) {
            // Without MSG_NOSIGNAL, a server that has closed early would end the whole process
            // with SIGPIPE instead of giving an error to count. A partial send is continued from
            // where it stopped.
            ssize_t n = send(fd, m_Request.data() + sent, m_Request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kTimeout : kSend;
            sent += size_t(n);
        }
        size_t received = 0;
        for (;;) {
            // The buffer must have room before each recv: with a length of zero, recv returns 0,
            // which would pass for the server's close and cut the reply short.
            if (received == reply.size())
                reply.resize(reply.size() * 2);
            ssize_t n = recv(fd, reply.data() + received, reply.size() - received, 0);
            if (n == 0)
                break;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? kTimeout : kRecv;
            received += size_t(n);
        }
        *length = received;
        return ReplyMatches(reply.data(), received) ? -1 : kMismatch;
    }

    // Without --expect, any reply matches, even an empty one, unless --exact is set, which then
    // demands an empty reply. The length is compared first so that memcmp stays within the bytes
    // received.
    bool ReplyMatches(const char* data, size_t length) const {
        const std::string& expect = m_Options.expect;
        if (m_Options.exact && length != expect.size())
            return false;
        return length >= expect.size() && std::memcmp(data, expect.data(), expect.size()) == 0;
    }

    const Options& m_Options;
    const sockaddr_in m_Target;
    const std::string m_Request;
    // Shared by all clients; this counter is what makes the request limit hold for the run as a
    // whole.
    std::atomic<long long> m_Issued{0};
    std::vector<ClientResult> m_Results;
    Clock::time_point m_Start, m_MeasureFrom, m_Deadline, m_End;
};

// Opens the connections, holds them silently and closes them.
int HoldIdleConnections(const Options& options, const sockaddr_in& target) {
    std::vector<int> sockets;
    int failed = 0;
    for (int i = 0; i < options.idle; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            sockets.push_back(fd);
            continue;
        }
        if (fd >= 0)
            close(fd);
        ++failed;
    }
    std::printf("holding %zu idle connections (%d failed) for %.1f s\n", sockets.size(), failed,
                options.seconds);
    // Output to a pipe or file is buffered, so without the flush a script waiting for this line
    // would see it only after the hold.
    std::fflush(stdout);
    // A server that gives up on a connection closes it; count those at the end.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    while (Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int closedByServer = 0;
    for (int fd : sockets) {
        pollfd poller = {fd, POLLIN, 0};
        char byte = 0;
        // poll with a zero time-out only asks for the present state. A readable socket whose recv
        // gives 0 or an error was closed or reset; one that yields a byte of data is not counted.
        if (poll(&poller, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closedByServer;
        close(fd);
    }
    std::printf("RESULT idle=%zu connect_failed=%d closed_by_server=%d\n", sockets.size(), failed,
                closedByServer);
    return failed == 0 && closedByServer == 0 ? 0 : 1;
}

} // namespace

// Exit status 2 means bad usage or a refused target; 0 and 1 are the verdict of the run itself.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        PrintUsage();
        return 2;
    }
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(options.port));
    // This check comes before any socket is opened, for both modes.
    if (!ResolveLoopback(options.host, &target.sin_addr)) {
        std::fprintf(stderr, "loadgen: refusing target %s: only 127.0.0.0/8 is allowed\n",
                     options.host.c_str());
        return 2;
    }
    if (options.idle > 0)
        return HoldIdleConnections(options, target);
    LoadRun run(options, target);
    run.Execute();
    return run.Report();
}
