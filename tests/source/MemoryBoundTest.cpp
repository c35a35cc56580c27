// The daemon's memory against peers that try to exhaust it, measured as its
// resident size, so that an unbounded table or reply shows as a failure: a
// table filled to its bound with each entry shape, and clients that never
// read their listing, directory page or dump, with changes between them.
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;

namespace {

#ifdef VANTRELD_TEST_RELEASE
const char* const kSkipReason = nullptr;
#else
const char* const kSkipReason =
    "the resident size is measured in optimised builds without a sanitizer only";
#endif

const long kKiB = 1024;
// What the daemon itself may add while a test fills it: the stacks its
// connection threads touch and the allocator's own pages.
const long kFixedSlackKiB = 3 * kKiB;

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long kib = 0;
        if (sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1)
            return kib;
    }
    return -1;
}

// Starts the daemon with the table bound tableMegabytes (and, when not 0,
// the reply bound replyMegabytes); a stalled client is cut off after 10 s.
bool StartBounded(TestDaemon& daemon, int tableMegabytes, int replyMegabytes = 0)
{
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.settingsText = "[VANTRELD]\nServiceLocatorPort=" + std::to_string(settings.port) +
                            "\nMaxTableMegabytes=" + std::to_string(tableMegabytes) + "\n";
    if (replyMegabytes > 0)
        settings.settingsText += "MaxReplyMegabytes=" + std::to_string(replyMegabytes) + "\n";
    settings.environment = {"VANTRELD_TIME_LIMITS=send=10000,connection=20000"};
    return daemon.Start(settings);
}

// Publishes key(n) = content for n from 0 on, on eight connections, until
// the first refusal, at most limit times and for at most 60 s; the number
// stored, or -1 when no publish was refused.
long FillUntilRefused(unsigned short port, const std::function<std::string(long)>& key,
                      const std::string& content, long limit)
{
    std::atomic<long> next(0);
    std::atomic<long> stored(0);
    std::atomic<bool> refused(false);
    const long deadline = NowMs() + 60000;
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            while (!refused && NowMs() < deadline) {
                long n = next++;
                if (n >= limit)
                    return;
                std::string reply =
                    Exchange(port, "GET /publish?" + key(n) + "=" + content + " HTTP/1.0\r\n\r\n");
                if (reply == kAddedDocument)
                    ++stored;
                else if (reply == kInternalErrorDocument)
                    refused = true;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return refused ? stored.load() : -1;
}

// Filled from empty with each shape of entry, the table stops at its bound
// with the daemon's resident size within 1.25 times the bound: the bound
// counts what entries cost, not only their bytes (short keys once took 21
// times the bound).
TEST(MemoryBound, FullTableOfEachShapeStaysWithinItsBound)
{
    if (kSkipReason)
        GTEST_SKIP() << kSkipReason;
    const int kBoundMegabytes = 2;
    struct Row {
        const char* shape;
        std::function<std::string(long)> key;
        std::string content;
    } rows[] = {
        {"short keys, empty contents", [](long n) { return "s/" + std::to_string(n); }, ""},
        {"deep keys, empty contents",
         [](long n) {
             std::string key;
             for (int level = 0; level < 19; ++level)
                 key += "level" + std::to_string(level) + "/";
             return key + std::to_string(n);
         },
         ""},
        {"4000-byte contents", [](long n) { return "k/" + std::to_string(n); },
         std::string(4000, 'c')},
    };
    for (const Row& row : rows) {
        TestDaemon daemon;
        ASSERT_TRUE(StartBounded(daemon, kBoundMegabytes)) << row.shape;
        long before = ResidentKiB(daemon.Pid());
        long stored = FillUntilRefused(daemon.Port(), row.key, row.content, 100000);
        ASSERT_GT(stored, 0) << row.shape << ": no publish refused in 100,000";
        long growth = ResidentKiB(daemon.Pid()) - before;
        printf("%s: %ld stored, resident size +%ld KiB at a bound of %d MiB\n", row.shape, stored,
               growth, kBoundMegabytes);
        EXPECT_LE(growth, kBoundMegabytes * kKiB * 5 / 4 + kFixedSlackKiB)
            << row.shape << ": " << stored;
        daemon.Stop();
    }
}

// Opens a connection that asks for target and reads only its status line;
// the status code, or 0.
int OpenStalledReader(unsigned short port, const std::string& target, int* fd)
{
    *fd = ConnectWithSmallWindow(port);
    if (*fd < 0 || !SendAll(*fd, "GET " + target + " HTTP/1.0\r\n\r\n"))
        return 0;
    char status[13] = {};
    size_t got = 0;
    pollfd wait = {*fd, POLLIN, 0};
    while (got < 12 && poll(&wait, 1, 5000) == 1) {
        ssize_t n = recv(*fd, status + got, 12 - got, 0);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    return got == 12 ? atoi(status + 9) : 0;
}

// Clients that never read their listing, directory page or dump hold at
// most the reply bound between them: the reply that would pass it gets the
// 503 document, a dump of an unchanged table joins the snapshot there is,
// and the daemon's resident size grows by the bound at most (each once
// grew by a whole copy of the level or table per client).
TEST(MemoryBound, StalledReadersHoldAtMostTheReplyBound)
{
    if (kSkipReason)
        GTEST_SKIP() << kSkipReason;
    const int kTableMegabytes = 2;
    const int kClients = 24;
    struct Row {
        const char* target;
        bool changeBetween;
        int replyMegabytes; // 0: as the table
        int firstRefused;   // the first client refused, or kClients for none
    } rows[] = {
        // A level of long names: its listing takes about the whole bound.
        {"/list?name", true, 0, 1},       {"/name", true, 0, 1},
        {"/list?name", false, 1, 0}, // one reply larger than the whole bound
        {"/dumpinfo", true, 0, kClients}, {"/dumpinfo", false, 0, kClients},
    };
    for (const Row& row : rows) {
        TestDaemon daemon;
        ASSERT_TRUE(StartBounded(daemon, kTableMegabytes, row.replyMegabytes));
        const unsigned short port = daemon.Port();
        long stored = FillUntilRefused(
            port, [](long n) { return "name/" + std::to_string(n) + "-" + std::string(4000, 'x'); },
            "", 2000);
        ASSERT_GT(stored, 0);
        // Room for the changes between the requests.
        ASSERT_EQ(kDeletedDocument, Exchange(port, "GET /delete?name/0-" + std::string(4000, 'x') +
                                                       " HTTP/1.0\r\n\r\n"));
        ASSERT_EQ(kAddedDocument, Exchange(port, "GET /publish?probe=found HTTP/1.0\r\n\r\n"));
        long before = ResidentKiB(daemon.Pid());
        std::vector<int> open;
        int firstRefused = kClients;
        for (int c = 0; c < kClients; ++c) {
            if (row.changeBetween) {
                ASSERT_EQ(kAddedDocument, Exchange(port, "GET /publish?c=" + std::to_string(c) +
                                                             " HTTP/1.0\r\n\r\n"));
            }
            int fd = -1;
            int status = OpenStalledReader(port, row.target, &fd);
            open.push_back(fd);
            if (status == 503 && firstRefused == kClients) {
                firstRefused = c;
            } else if (status != 503) {
                EXPECT_EQ(200, status) << row.target << " client " << c;
            }
        }
        usleep(300 * 1000);
        long growth = ResidentKiB(daemon.Pid()) - before;
        printf("%s%s: first 503 at client %d of %d, resident size +%ld KiB\n", row.target,
               row.changeBetween ? " with a change before each" : "", firstRefused, kClients,
               growth);
        EXPECT_EQ(row.firstRefused, firstRefused) << row.target;
        int replyMegabytes = row.replyMegabytes ? row.replyMegabytes : kTableMegabytes;
        EXPECT_LE(growth, replyMegabytes * kKiB + kFixedSlackKiB) << row.target;
        EXPECT_EQ("found", Exchange(port, "GET /probe HTTP/1.0\r\n\r\n"))
            << "a stored key is looked up beside them";
        for (int fd : open) {
            if (fd >= 0)
                close(fd);
        }
        daemon.Stop();
    }
}

} // namespace
