// Clients that are slow on purpose must not hold a connection slot or the
// listener for long: each attack below held the daemon before its bounds
// existed. The daemons run with their time limits shortened through
// VANTRELD_TIME_LIMITS, so that each attack ends in seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "DaemonHelpers.h"
#include "SLTimeLimits.h"

using namespace daemontest;

namespace {

std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.0\r\n\r\n";
}

std::string Limits(const std::string& items)
{
    return std::string(kSLTimeLimitsVariable) + "=" + items;
}

bool StartWithLimits(TestDaemon& daemon, const std::string& items,
                     const std::string& acceptLocalOnly = "")
{
    DaemonSettings settings;
    settings.environment.push_back(Limits(items));
    settings.acceptLocalOnly = acceptLocalOnly;
    return daemon.Start(settings);
}

// Fills the table so that the dump page (about 12 MB: each quote is sent
// as "&quot;") is far larger than the buffers between daemon and client.
void PublishLargeTable(unsigned short port)
{
    const std::string content(4000, '"');
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(kAddedDocument,
                  Exchange(port, Get("/publish?k" + std::to_string(i) + "=" + content)))
            << i;
}

// Sends a byte every pause until the daemon stops taking them or limitMs
// passes; returns the milliseconds until a send failed, or -1.
long TrickleUntilRefused(int fd, long pauseMs, long limitMs)
{
    long start = NowMs();
    while (NowMs() - start < limitMs) {
        if (send(fd, "x", 1, MSG_NOSIGNAL) != 1)
            return NowMs() - start;
        usleep((useconds_t)pauseMs * 1000);
    }
    return -1;
}

TEST(SlowClients, TricklingClientsGiveTheirSlotsBack)
{
    if (RaiseDescriptorLimit(4096) < 1200)
        GTEST_SKIP() << "descriptor limit too low for 512 connections";
    TestDaemon daemon;
    ASSERT_TRUE(StartWithLimits(daemon, "request=1000,drain=500"));
    std::vector<int> tricklers;
    for (int i = 0; i < 512; ++i) {
        int fd = ConnectTo(daemon.Port());
        ASSERT_GE(fd, 0);
        tricklers.push_back(fd);
    }
    std::atomic<bool> stop(false);
    // One byte of a request line that never ends, every 200 ms, from each.
    std::thread trickle([&] {
        for (int round = 0; round < 100 && !stop; ++round) {
            for (int fd : tricklers)
                send(fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            usleep(200 * 1000);
        }
    });
    std::string reply;
    long start = NowMs();
    while (NowMs() - start < 10000) {
        reply = Exchange(daemon.Port(), Get("/publish?probe=1"));
        if (reply != kUnavailableDocument)
            break;
        usleep(200 * 1000);
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(kAddedDocument, reply) << "the trickling clients kept every slot";
    for (int fd : tricklers)
        close(fd);
}

TEST(SlowClients, HeaderBlocksThatNeverEndAreCutOff)
{
    TestDaemon daemon;
    ASSERT_TRUE(StartWithLimits(daemon, "request=1000"));
    ASSERT_EQ(kAddedDocument, Exchange(daemon.Port(), Get("/publish?svc=value")));
    std::string manyLines;
    for (int i = 0; i < 150; ++i)
        manyLines += "X-Filler: " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        std::string start; // sent at once, never followed by an empty line
        bool trickle;      // then one header line (or byte) every 100 ms
        std::string reply; // the reply, or its start when it is a listing
    };
    const std::vector<Case> cases = {
        {"lookup with 150 lines", "GET /svc HTTP/1.1\r\n" + manyLines, false, "value"},
        {"lookup trickling lines", "GET /svc HTTP/1.1\r\n", true, "value"},
        {"list trickling lines", "GET /list?svc HTTP/1.1\r\n", true, "HTTP/1.0 200 OK\r\n"},
        {"publish with 150 lines", "GET /publish?svc=other HTTP/1.1\r\n" + manyLines, false,
         kForbiddenDocument},
        {"publish trickling lines", "GET /publish?svc=other HTTP/1.1\r\n", true,
         kForbiddenDocument},
        {"request line trickled", "GET /svc", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectTo(daemon.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.start));
        std::atomic<bool> stop(false);
        std::thread trickle([&] {
            for (int i = 0; i < 80 && c.trickle && !stop; ++i) {
                send(fd, c.start.back() == '\n' ? "X-More: 1\r\n" : "x",
                     c.start.back() == '\n' ? 11 : 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                usleep(100 * 1000);
            }
        });
        bool timedOut = true;
        std::string reply = ReadUntilClose(fd, 6000, &timedOut);
        stop = true;
        trickle.join();
        EXPECT_FALSE(timedOut);
        if (c.start.find("/list") != std::string::npos)
            reply = reply.substr(0, c.reply.size());
        EXPECT_EQ(c.reply, reply);
        close(fd);
    }
    EXPECT_EQ("value", Exchange(daemon.Port(), Get("/svc")));
}

// A client that asks for a large page and never reads it: the send gives up
// once the peer has taken nothing for the stall limit, and the page stays cut.
TEST(SlowClients, UnreadReplyEndsAfterTheSendStallLimit)
{
    TestDaemon daemon;
    ASSERT_TRUE(StartWithLimits(daemon, "send=1000"));
    PublishLargeTable(daemon.Port());
    size_t fullPage = Exchange(daemon.Port(), Get("/dumpinfo"), nullptr, 30000).size();
    ASSERT_GT(fullPage, 10000000u);

    int fd = ConnectWithSmallWindow(daemon.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Get("/dumpinfo")));
    usleep(3000 * 1000);
    EXPECT_EQ(kAddedDocument, Exchange(daemon.Port(), Get("/publish?svc=value")));
    EXPECT_EQ("value", Exchange(daemon.Port(), Get("/svc")));
    bool timedOut = true;
    std::string page = ReadUntilClose(fd, 20000, &timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(0u, page.find(kOkHeader));
    EXPECT_LT(page.size(), fullPage) << "the daemon still sent the whole page";
    close(fd);
}

// A client that reads a large page just fast enough never stalls a send;
// the connection still ends at the connection limit.
TEST(SlowClients, ConnectionEndsAtItsLimitWhateverTheClientDoes)
{
    TestDaemon daemon;
    ASSERT_TRUE(StartWithLimits(daemon, "connection=2000"));
    PublishLargeTable(daemon.Port());
    size_t fullPage = Exchange(daemon.Port(), Get("/dumpinfo"), nullptr, 30000).size();

    int fd = ConnectWithSmallWindow(daemon.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Get("/dumpinfo")));
    size_t received = 0;
    char buffer[4096];
    for (long start = NowMs(); NowMs() - start < 3000;) {
        ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0)
            break;
        received += count > 0 ? size_t(count) : 0;
        usleep(20 * 1000);
    }
    bool timedOut = true;
    received += ReadUntilClose(fd, 20000, &timedOut).size();
    EXPECT_FALSE(timedOut);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, fullPage) << "the connection outlived its limit";
    close(fd);
}

// A client that keeps sending after its reply: the draining close ends at
// its limit and closes the connection (the next bytes are refused).
TEST(SlowClients, DrainThatKeepsReceivingEnds)
{
    TestDaemon daemon;
    ASSERT_TRUE(StartWithLimits(daemon, "drain=1000"));
    int fd = ConnectTo(daemon.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Get("/missing")));
    bool timedOut = true;
    EXPECT_EQ(kNotFoundDocument, ReadUntilClose(fd, 5000, &timedOut));
    ASSERT_FALSE(timedOut);
    long refusedAfter = TrickleUntilRefused(fd, 100, 8000);
    EXPECT_GE(refusedAfter, 500);
    EXPECT_NE(-1, refusedAfter) << "the drain went on taking bytes";
    close(fd);
}

// Refused connections are drained beside the listener's wait: silent peers
// from another machine cost a local client nothing, even beyond the places
// of the refusal drain.
TEST(SlowClients, SilentRefusedPeersDoNotDelayOthers)
{
    for (int silentPeers : {20, 100}) {
        SCOPED_TRACE(silentPeers);
        TestDaemon daemon;
        ASSERT_TRUE(StartWithLimits(daemon, "", "True"));
        std::vector<int> silent;
        for (int i = 0; i < silentPeers; ++i) {
            int fd = ConnectTo(daemon.Port(), "127.0.0.2");
            ASSERT_GE(fd, 0);
            silent.push_back(fd);
        }
        long start = NowMs();
        EXPECT_EQ(kAddedDocument, Exchange(daemon.Port(), Get("/publish?svc=1"), nullptr, 15000));
        EXPECT_LT(NowMs() - start, 5000) << "the refusals held the listener";
        for (int fd : silent) {
            EXPECT_EQ(kForbiddenDocument, ReadUntilClose(fd, 5000));
            close(fd);
        }
    }
}

TEST(TimeLimits, EnvironmentOnlyShortensTheLimits)
{
    struct Case {
        const char* text;
        SLTimeLimits expected;
    };
    const SLTimeLimits d = kSLDefaultTimeLimits;
    const std::vector<Case> cases = {
        {nullptr, d},
        {"", d},
        {"request=500,send=600 drain=700,\tconnection=800,refusal=90,crowded=40",
         {500, 600, 700, 800, 90, 40}},
        {"request=0", d},
        {"request=60001", d},
        {"connection=300000", d},
        {"crowded=5001", d},
        {"request=12x", d},
        {"request=", d},
        {"=5,request", d},
        {"Request=5", d},
        {"request=5000000000", d},
        {"bogus=5,drain=5",
         {d.request, d.sendStall, 5, d.connection, d.refusalDrain, d.crowdedRequestLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        SLTimeLimitsLoad(c.text);
        EXPECT_EQ(c.expected.request, gTimeLimits.request);
        EXPECT_EQ(c.expected.sendStall, gTimeLimits.sendStall);
        EXPECT_EQ(c.expected.drain, gTimeLimits.drain);
        EXPECT_EQ(c.expected.connection, gTimeLimits.connection);
        EXPECT_EQ(c.expected.refusalDrain, gTimeLimits.refusalDrain);
        EXPECT_EQ(c.expected.crowdedRequestLine, gTimeLimits.crowdedRequestLine);
    }
    SLTimeLimitsLoad(nullptr);
}

} // namespace
