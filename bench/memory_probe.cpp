// memory_probe: drives a running vantreld on loopback for bench/memory and
// bench/listing, and reads the daemon's resident size from /proc.
//
//   memory_probe PORT PID fill SHAPE         fills the table until the first
//                                            500; prints entries and size
//   memory_probe PORT PID churn              fills, deletes and refills with
//                                            other shapes; size after each
//   memory_probe PORT PID stalled KIND N C   N clients that never read a
//                                            KIND reply (list, page, dump),
//                                            C changes before each
//   memory_probe PORT PID passes SECONDS     lookups every 10 ms beside four
//                                            clients looping over passes
//   memory_probe PORT PID treedelete         a lookup every millisecond
//                                            beside the tree delete of a
//                                            full table
//
// SHAPE: short (s/<n mod 1000>/<n>, empty content), deep (the same below
// 19 levels, empty content), 4k (k/<n mod 1000>/<n> with 4000 bytes of
// content), name (name/<n>- and 4000 more bytes, empty content: one level of
// long names). Every line of output is
// "name value..." for the scripts. Talks to 127.0.0.1 only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gPort = 0;
int gPid = 0;

long NowMs() {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long ResidentKiB() {
    std::ifstream status("/proc/" + std::to_string(gPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long kib = 0;
        if (sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1)
            return kib;
    }
    return -1;
}

// A connection to the daemon; receiveBuffer > 0 makes the window small.
int Connect(int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)gPort);
    address.sin_addr.s_addr = htonl(0x7F000001);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

// One request, the whole reply (at most limit bytes are kept).
std::string Exchange(const std::string& target, size_t limit = 1 << 20) {
    int fd = Connect();
    if (fd < 0)
        return "";
    std::string reply;
    if (SendAll(fd, "GET " + target + " HTTP/1.0\r\n\r\n")) {
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            if (reply.size() < limit)
                reply.append(buffer, (size_t)n);
    }
    close(fd);
    return reply;
}

bool IsConfirmation(const std::string& reply) {
    return reply.compare(0, 17, "HTTP/1.0 200 Foun") == 0;
}

bool IsRefusal(const std::string& reply) { return reply.compare(0, 12, "HTTP/1.0 500") == 0; }

// Keys of every shape spread over 1,000 subtrees, <prefix>/<n mod 1000>/<n>.
std::string KeyOf(const std::string& shape, long n) {
    std::string prefix = "s";
    if (shape == "deep") {
        prefix.clear();
        for (int level = 0; level < 19; ++level)
            prefix += (level ? "/level" : "level") + std::to_string(level);
    } else if (shape == "name") {
        return "name/" + std::to_string(n) + "-" + std::string(4000, 'x');
    } else if (shape == "4k") {
        prefix = "k";
    }
    return prefix + "/" + std::to_string(n % 1000) + "/" + std::to_string(n);
}

std::string SubtreeOf(const std::string& shape, long subtree) {
    std::string key = KeyOf(shape, subtree);
    return key.substr(0, key.rfind('/'));
}

std::string ContentOf(const std::string& shape) {
    return shape == "4k" ? std::string(4000, 'c') : std::string();
}

// Publishes keys of shape from first on, on 8 connections at once, until
// the first 500 (or limit publishes); the number stored.
long Fill(const std::string& shape, long first, long limit) {
    const int kWorkers = 8;
    std::atomic<long> next(first);
    std::atomic<long> stored(0);
    std::atomic<bool> full(false);
    const std::string content = ContentOf(shape);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            while (!full) {
                long n = next++;
                if (n >= first + limit)
                    return;
                std::string reply = Exchange("/publish?" + KeyOf(shape, n) + "=" + content);
                if (IsConfirmation(reply))
                    ++stored;
                else if (IsRefusal(reply))
                    full = true;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return stored;
}

// Deletes the subtrees of shape but one in ten (tree deletes), so that one
// entry in ten stays, spread over all the memory the shape took.
void Thin(const std::string& shape) {
    for (long subtree = 0; subtree < 1000; ++subtree)
        if (subtree % 10 != 0)
            Exchange("/deletetree?" + SubtreeOf(shape, subtree));
}

void Report(const char* name, long entries) {
    usleep(300 * 1000);
    printf("%s %ld %ld\n", name, entries, ResidentKiB());
    fflush(stdout);
}

int RunFill(const std::string& shape) {
    long stored = Fill(shape, 0, 100000000);
    Report(("fill-" + shape).c_str(), stored);
    return 0;
}

// Fills with short keys, keeps one in ten, refills with 4 KB contents,
// keeps one in ten of those, refills with deep keys, then with short keys
// again: each refill lands among the holes the deletes left.
int RunChurn() {
    long shortCount = Fill("short", 0, 100000000);
    Report("churn-short", shortCount);
    Thin("short");
    long bigCount = Fill("4k", 0, 100000000);
    Report("churn-4k", shortCount / 10 + bigCount);
    Thin("4k");
    long deepCount = Fill("deep", 0, 100000000);
    Report("churn-deep", shortCount / 10 + bigCount / 10 + deepCount);
    Thin("deep");
    // New numbers, so that these short keys are new entries too.
    long again = Fill("short", 10000000, 100000000);
    Report("churn-short-again", shortCount / 10 + bigCount / 10 + deepCount / 10 + again);
    return 0;
}

std::string TargetOf(const std::string& kind) {
    if (kind == "list")
        return "/list?name";
    if (kind == "page")
        return "/name";
    return "/dumpinfo";
}

// N clients ask for a reply of kind (over the level "name") and never read
// past its status line;
// changes publishes go before each. Prints how many got 200 and 503, and
// the size while they are all held.
int RunStalled(const std::string& kind, int clients, int changes) {
    std::vector<int> open;
    long ok = 0;
    long unavailable = 0;
    long other = 0;
    // Room in a full table for the changes: a replaced entry a snapshot
    // shows stays counted until its readers leave.
    for (long name = 0; name < 8; ++name)
        Exchange("/delete?" + KeyOf("name", name));
    long before = ResidentKiB();
    for (int c = 0; c < clients; ++c) {
        for (int change = 0; change < changes; ++change)
            Exchange("/publish?change=" + std::to_string(c) + "-" + std::to_string(change));
        int fd = Connect(4096);
        if (fd < 0 || !SendAll(fd, "GET " + TargetOf(kind) + " HTTP/1.0\r\n\r\n")) {
            ++other;
            if (fd >= 0)
                close(fd);
            continue;
        }
        char status[13] = {};
        size_t got = 0;
        pollfd wait = {fd, POLLIN, 0};
        while (got < 12 && poll(&wait, 1, 5000) == 1) {
            ssize_t n = recv(fd, status + got, 12 - got, 0);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (strncmp(status, "HTTP/1.0 200", 12) == 0)
            ++ok;
        else if (strncmp(status, "HTTP/1.0 503", 12) == 0)
            ++unavailable;
        else
            ++other;
        open.push_back(fd);
    }
    usleep(500 * 1000);
    long held = ResidentKiB();
    printf("stalled-%s-%d %d %ld %ld %ld %ld %ld\n", kind.c_str(), changes, clients, ok,
           unavailable, other, before, held);
    for (int fd : open)
        close(fd);
    return 0;
}

// A full table has room for the looked-up key once a few entries are gone.
void MakeRoom() {
    for (long n = 1; n <= 4; ++n)
        Exchange("/delete?" + KeyOf("short", n));
}

long Percentile(std::vector<long> values, double fraction) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = (size_t)(fraction * (double)(values.size() - 1));
    return values[index];
}

// Lookups of a stored key every 10 ms while four clients loop over the
// passes: the root listing, the directory page of s (a table filled with
// short keys), the dump and the tree delete of a missing key. Prints the lookups' p50, p99 and most
// in microseconds, and how many passes ran.
int RunPasses(double seconds) {
    MakeRoom();
    Exchange("/publish?probe/key=found");
    std::atomic<bool> stop(false);
    std::atomic<long> passes(0);
    const char* const kPasses[] = {"/list?", "/s", "/dumpinfo", "/deletetree?zzz/missing"};
    std::vector<std::thread> passers;
    for (const char* target : kPasses) {
        passers.emplace_back([&, target] {
            while (!stop) {
                Exchange(target, 0);
                ++passes;
            }
        });
    }
    std::vector<long> latencies;
    long end = NowMs() + (long)(seconds * 1000);
    while (NowMs() < end) {
        auto start = std::chrono::steady_clock::now();
        std::string reply = Exchange("/probe/key");
        long us = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        latencies.push_back(reply == "found" ? us : 10000000);
        usleep(10 * 1000);
    }
    stop = true;
    for (std::thread& passer : passers)
        passer.join();
    printf("passes %zu %ld %ld %ld %ld\n", latencies.size(), Percentile(latencies, 0.5),
           Percentile(latencies, 0.99), Percentile(latencies, 1.0), passes.load());
    return 0;
}

// The tree delete of every short key at once while a lookup runs every
// millisecond: prints how long the delete took and the slowest lookup
// beside it, in microseconds.
int RunTreeDelete() {
    long stored = Fill("short", 0, 100000000);
    MakeRoom();
    Exchange("/publish?probe/key=found");
    std::atomic<bool> stop(false);
    std::atomic<long> slowest(0);
    std::thread looker([&] {
        while (!stop) {
            auto start = std::chrono::steady_clock::now();
            std::string reply = Exchange("/probe/key");
            long us = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            if (reply != "found")
                us = 10000000;
            if (us > slowest)
                slowest = us;
            usleep(1000);
        }
    });
    usleep(200 * 1000);
    long quiet = slowest.exchange(0);
    auto start = std::chrono::steady_clock::now();
    std::string reply = Exchange("/deletetree?s");
    long took = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    usleep(200 * 1000);
    stop = true;
    looker.join();
    printf("treedelete %ld %ld %ld %ld\n", stored, took, slowest.load(), quiet);
    return reply.find("Tree Deleted") != std::string::npos ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: memory_probe PORT PID fill SHAPE | churn | stalled KIND N C | "
                        "passes SECONDS\n");
        return 2;
    }
    gPort = atoi(argv[1]);
    gPid = atoi(argv[2]);
    std::string mode = argv[3];
    if (mode == "fill" && argc == 5)
        return RunFill(argv[4]);
    if (mode == "churn")
        return RunChurn();
    if (mode == "stalled" && argc == 7)
        return RunStalled(argv[4], atoi(argv[5]), atoi(argv[6]));
    if (mode == "treedelete")
        return RunTreeDelete();
    if (mode == "passes" && argc == 5)
        return RunPasses(atof(argv[4]));
    fprintf(stderr, "memory_probe: unknown mode\n");
    return 2;
}
