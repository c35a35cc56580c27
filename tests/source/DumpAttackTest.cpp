// The dump against clients that abuse it, driven through the real binary:
// clients that read one byte and reset, clients that never read, and a stop
// while many dumps are abandoned. Every dump of an unchanged table shares one
// snapshot, taken before anything is sent and sent without the registry's
// lock, so none of these holds up other clients or costs a copy per client.
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;

namespace {

const char kDumpRequest[] = "GET /dumpinfo HTTP/1.0\r\n\r\n";

// Publishes count mappings k<i> with content bytes of 'c' each, on several
// connections at once; false if any publish was not confirmed.
bool PublishTable(unsigned short port, int count, size_t contentBytes)
{
    const int kWorkers = 8;
    const std::string content(contentBytes, 'c');
    std::atomic<int> failures(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = w; i < count; i += kWorkers) {
                std::string request =
                    "GET /publish?k" + std::to_string(i) + "=" + content + " HTTP/1.0\r\n\r\n";
                if (Exchange(port, request) != kAddedDocument)
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return failures == 0;
}

// A connection that asks for the dump and then reads nothing, with a small
// window so that the daemon's sends soon wait on it.
int OpenStalledDump(unsigned short port)
{
    int fd = ConnectWithSmallWindow(port);
    if (fd >= 0 && !SendAll(fd, kDumpRequest)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset instead of the orderly end.
void Reset(int fd)
{
    linger abort = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

long ResidentKiB(pid_t pid)
{
    return ProcessStatusFigure(pid, "VmRSS: %ld kB");
}

class DumpAttackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(RaiseDescriptorLimit(1024), 600);
        ASSERT_TRUE(m_Daemon.Start());
    }
    void TearDown() override
    {
        for (int fd : m_Open)
            close(fd);
        m_Daemon.Stop();
    }

    TestDaemon m_Daemon;
    std::vector<int> m_Open;
};

// Eight peers of another machine ask for the dump, read one byte and reset,
// over and over; local lookups beside them must all be answered.
TEST_F(DumpAttackTest, ResettingDumpClientsDoNotStarveLocalRequests)
{
    const int kRows = 20000;
    const long kAttackMs = 3000;
    ASSERT_TRUE(PublishTable(m_Daemon.Port(), kRows, 500));
    const std::string expected(500, 'c');
    const unsigned short port = m_Daemon.Port();

    std::atomic<bool> stop(false);
    std::atomic<long> dumps(0);
    std::vector<std::thread> attackers;
    for (int a = 0; a < 8; ++a) {
        attackers.emplace_back([&] {
            while (!stop) {
                int fd = ConnectTo(port, "127.0.0.2", 1000);
                if (fd < 0)
                    continue;
                char byte;
                if (SendAll(fd, kDumpRequest, 1000)) {
                    timeval wait = {1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                    if (recv(fd, &byte, 1, 0) == 1)
                        ++dumps;
                }
                Reset(fd);
            }
        });
    }
    // At least 30 lookups, however slowly a loaded machine answers them.
    long served = 0;
    long failed = 0;
    long mostThreads = 0;
    long attackEnd = NowMs() + kAttackMs;
    long hardEnd = attackEnd + 20000;
    while ((NowMs() < attackEnd || served + failed < 30) && NowMs() < hardEnd) {
        long sent = NowMs();
        std::string reply = Exchange(port, "GET /k1 HTTP/1.0\r\n\r\n", nullptr, 5000);
        if (reply == expected) {
            ++served;
        } else {
            ++failed;
            printf("lookup failed after %ld ms: \"%s\"\n", NowMs() - sent,
                   reply.substr(0, 40).c_str());
        }
        mostThreads = std::max(mostThreads, ProcessStatusFigure(m_Daemon.Pid(), "Threads: %ld"));
        usleep(10 * 1000);
    }
    stop = true;
    for (std::thread& attacker : attackers)
        attacker.join();
    printf("local lookups: %ld served, %ld failed beside %ld resetting dumps; at most %ld daemon "
           "threads\n",
           served, failed, dumps.load(), mostThreads);
    EXPECT_GT(dumps, 50) << "the attack did not run";
    // Eight attackers and one local client: a dump whose peer has left
    // must end, not go on building its page for no one. Dumps that went on
    // building would hold their threads until the whole page was made and
    // climb to the slot limit (512); threads that are only ending, which a
    // loaded machine schedules late, stay well below half of it.
    EXPECT_LT(mostThreads, 256) << "connection threads piled up";
    EXPECT_LE(failed * 50, served + failed) << served << " local lookups served, " << failed
                                            << " failed beside " << dumps << " resetting dumps";
}

// Clients that never read their dump hold no copy of their own: the
// daemon's memory grows by about one table, not one per client.
TEST_F(DumpAttackTest, StalledDumpReadersHoldOneCopyBetweenThem)
{
    const int kRows = 4000;
    const size_t kContent = 4000;
    const long kTableKiB = kRows * (long)kContent / 1024;
    ASSERT_TRUE(PublishTable(m_Daemon.Port(), kRows, kContent));
    long before = ResidentKiB(m_Daemon.Pid());
    ASSERT_GT(before, 0);

    for (int i = 0; i < 40; ++i) {
        int fd = OpenStalledDump(m_Daemon.Port());
        ASSERT_GE(fd, 0);
        m_Open.push_back(fd);
    }
    usleep(1500 * 1000);
    long growth = ResidentKiB(m_Daemon.Pid()) - before;
    printf("40 stalled dumps of a %ld KiB table: resident size +%ld KiB\n", kTableKiB, growth);
    EXPECT_LT(growth, 3 * kTableKiB) << "40 stalled dumps of a " << kTableKiB
                                     << " KiB table grew the daemon by " << growth << " KiB";
    EXPECT_EQ(kAddedDocument, Exchange(m_Daemon.Port(), "GET /publish?late=1 HTTP/1.0\r\n\r\n"));
}

// A stop with 200 dumps that nobody reads ends at once: the dumps wait
// only in their sends, which the exit wakes, and hold nothing to free but
// their share of one snapshot.
TEST_F(DumpAttackTest, TerminationWithAbandonedDumpsStopsWithinTwoSeconds)
{
    ASSERT_TRUE(PublishTable(m_Daemon.Port(), 50000, 64));
    for (int i = 0; i < 200; ++i) {
        int fd = OpenStalledDump(m_Daemon.Port());
        ASSERT_GE(fd, 0);
        m_Open.push_back(fd);
    }
    usleep(500 * 1000);
    long start = NowMs();
    ProcessResult result = m_Daemon.Stop(20000);
    long took = NowMs() - start;
    printf("SIGTERM with 200 abandoned dumps: exit after %ld ms\n", took);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_LT(took, 2000) << "SIGTERM with 200 abandoned dumps took " << took << " ms";
}

} // namespace
