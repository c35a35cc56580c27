// Time to list one level of the table that holds 50,000 subdirectories
// (keys big/dir<i>/leaf, plus a second entry below every tenth directory in
// another letter case, which the listing must fold into the first).
//
// Three measures, each the median of interleaved rounds:
//   - GetSubKeyList alone, the part that holds the registry's lock, against
//     a peer doing the same walk with std::unordered_set and std::vector;
//   - the whole /list reply and the whole directory page (lookup of the
//     level), served in process on one end of a socket pair while a thread
//     reads the other end to its close.
//
// Then tree deletes of short-key tables (a million entries, and as many as
// the default 64 MiB bound holds): the whole table, every second entry and
// 1,000 entries spread over it, each timed with a thread beside it that
// looks a key up without pause; its slowest lookup is the longest the
// registry's lock (or the allocator) kept it waiting. Goal: at most 20 ms.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "SLAlloc.h"
#include "SLConnection.h"
#include "SLGlobals.h"
#include "SLList.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"

namespace {

const int kDirectories = 50000;
const int kRounds = 7;

double Milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::string> TableKeys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kDirectories; ++i) {
        keys.push_back("big/dir" + std::to_string(i) + "/leaf");
        if (i % 10 == 0)
            keys.push_back("BIG/DIR" + std::to_string(i) + "/other");
    }
    return keys;
}

double TimeRegistryListing(SLRegistry& registry, long* count) {
    SLList dirs;
    SLList leaves;
    char key[] = "big";
    auto start = std::chrono::steady_clock::now();
    registry.GetSubKeyList(key, &dirs, &leaves);
    double ms = Milliseconds(start);
    *count = dirs.GetNumItems();
    return ms;
}

std::string Folded(const char* text, size_t length) {
    std::string folded(text, length);
    for (char& c : folded)
        c = (char)tolower((unsigned char)c);
    return folded;
}

// The same level walk with the standard containers.
double TimeStdListing(const std::vector<std::string>& keys, long* count) {
    auto start = std::chrono::steady_clock::now();
    std::unordered_set<std::string> seen;
    std::vector<std::string> dirs;
    std::vector<std::string> leaves;
    const char prefix[] = "big/";
    const size_t prefixLength = sizeof prefix - 1;
    for (const std::string& key : keys) {
        if (key.size() < prefixLength || strncasecmp(key.c_str(), prefix, prefixLength) != 0)
            continue;
        const char* remainder = key.c_str() + prefixLength;
        const char* slash = strchr(remainder, '/');
        if (!slash) {
            leaves.emplace_back(remainder);
            continue;
        }
        size_t length = (size_t)(slash - remainder);
        if (seen.insert(Folded(remainder, length)).second)
            dirs.emplace_back(remainder, length);
    }
    double ms = Milliseconds(start);
    *count = (long)dirs.size();
    return ms;
}

// Serves one request in process; the reply's length goes to *bytes.
double TimeRequest(const std::string& request, size_t* bytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    if (write(fds[1], request.data(), request.size()) != (ssize_t)request.size())
        return -1;
    size_t received = 0;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[1], buffer, sizeof buffer)) > 0)
            received += (size_t)n;
        close(fds[1]);
    });
    auto start = std::chrono::steady_clock::now();
    {
        SLPlatSocket socket(fds[0], 0, 0x7F000001, 0); // owned here, as by a slot
        SLConnection connection(&socket);
        connection.ServiceConnection();
    }
    double ms = Milliseconds(start);
    reader.join();
    *bytes = received;
    return ms;
}

// Fills registry with count short keys (all of them when count is 0 and
// the registry has a bound) and returns how many it holds; the entries
// whose position inTree picks lie below "x", the others below "y".
template <typename InTree> long FillShortKeys(SLRegistry& registry, long count, InTree inTree) {
    long stored = 0;
    for (long i = 0; count == 0 || i < count; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%s/%ld", inTree(i) ? "x" : "y", i);
        char content[] = "v";
        if (!registry.Add(key, content))
            break;
        ++stored;
    }
    return stored;
}

struct TreeDeleteTiming {
    long entries;
    double deleteMs;
    double slowestLookupMs;
};

// With publishing, a thread publishes new keys below "z" without pause
// beside the delete, as a busy table's clients do.
template <typename InTree>
TreeDeleteTiming TimeTreeDelete(long count, InTree inTree, bool publishing = false) {
    SLRegistry registry;
    if (count == 0)
        registry.SetMaxBytes(static_cast<size_t>(64) << 20);
    TreeDeleteTiming timing = {FillShortKeys(registry, count, inTree), 0, 0};
    // The publishes beside a delete of the full table must find room.
    if (publishing)
        registry.SetMaxBytes(SIZE_MAX);
    // A lookup takes the lock whether or not it finds its key.
    const char present[] = "y/0";
    std::atomic<bool> stop(false);
    std::atomic<bool> running(false);
    double slowest = 0;
    // Each lookup runs on a thread of its own that allocates once, as the
    // daemon's connection threads do, so that a wait for the allocator
    // counts as well as a wait for the lock.
    std::thread looker([&] {
        running = true;
        while (!stop) {
            auto start = std::chrono::steady_clock::now();
            std::thread connection([&] {
                char* buffer = static_cast<char*>(malloc(256));
                if (buffer)
                    registry.Return(present, buffer, 16);
                free(buffer);
            });
            connection.join();
            slowest = std::max(slowest, Milliseconds(start));
        }
    });
    std::thread publisher([&] {
        for (long n = 0; publishing && !stop; ++n) {
            char key[32];
            snprintf(key, sizeof key, "z/%ld", n);
            char content[] = "v";
            registry.Add(key, content);
        }
    });
    while (!running)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char tree[] = "x";
    auto start = std::chrono::steady_clock::now();
    registry.DeleteTree(tree);
    timing.deleteMs = Milliseconds(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    looker.join();
    publisher.join();
    timing.slowestLookupMs = slowest;
    return timing;
}

void PrintTreeDeletes() {
    printf("\nTree delete of short keys, a thread looking a key up beside it (goal: slowest lookup "
           "at most 20 ms)\n");
    for (long count : {0L, 1000000L}) {
        long spread = (count ? count : 786000) / 1000;
        struct Case {
            const char* name;
            TreeDeleteTiming timing;
        } cases[] = {
            {"whole table", TimeTreeDelete(count, [](long) { return true; })},
            {"every second entry", TimeTreeDelete(count, [](long i) { return i % 2 == 1; })},
            {"1,000 spread entries",
             TimeTreeDelete(count, [spread](long i) { return i % spread == 1; })},
            {"every second, publishes", TimeTreeDelete(
                                            count, [](long i) { return i % 2 == 1; }, true)},
        };
        for (const Case& c : cases)
            printf("  %8ld entries%s, %-22s delete %7.2f ms, slowest lookup %7.2f ms  %s\n",
                   c.timing.entries, count ? "        " : " (bound)", c.name, c.timing.deleteMs,
                   c.timing.slowestLookupMs, c.timing.slowestLookupMs <= 20 ? "met" : "MISSED");
    }
}

} // namespace

int main() {
    // The allocator as the daemon sets it up.
    SLAllocSetUpForDaemon();
    SLPlatSocket::ApplicationInit();
    SLPlatSocket::SignallerPrepare();
    SLRegistry registry;
    std::vector<std::string> keys = TableKeys();
    for (const std::string& key : keys) {
        char content[] = "v";
        if (!registry.Add(key.c_str(), content)) {
            fprintf(stderr, "could not fill the table\n");
            return 1;
        }
    }
    gRegistry = &registry;

    std::vector<double> ours, peer, list, page;
    long ourCount = 0, peerCount = 0;
    size_t listBytes = 0, pageBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(TimeRegistryListing(registry, &ourCount));
        peer.push_back(TimeStdListing(keys, &peerCount));
        list.push_back(TimeRequest("GET /list?big HTTP/1.0\r\n", &listBytes));
        page.push_back(TimeRequest("GET /big HTTP/1.0\r\n", &pageBytes));
    }
    gRegistry = nullptr;
    if (ourCount != kDirectories || peerCount != kDirectories) {
        fprintf(stderr, "wrong listing: %ld and %ld directories\n", ourCount, peerCount);
        return 1;
    }

    printf("Listing a level of %d subdirectories (%zu entries), median of %d rounds\n",
           kDirectories, keys.size(), kRounds);
    printf("  %-44s %9.2f ms\n", "GetSubKeyList (under the registry lock)", Median(ours));
    printf("  %-44s %9.2f ms\n", "peer: std::unordered_set + std::vector", Median(peer));
    printf("  %-44s %9.2fx\n", "vantreld / peer", Median(ours) / Median(peer));
    printf("  %-44s %9.2f ms (%zu bytes)\n", "whole /list reply", Median(list), listBytes);
    printf("  %-44s %9.2f ms (%zu bytes)\n", "whole directory page", Median(page), pageBytes);
    PrintTreeDeletes();
    return 0;
}
