// Peers of other machines that connect and send nothing must not cut local
// programs off: a reserve of slots stays for peers of this machine, and
// while the slots are crowded, connections without a request line are cut
// after a short limit. Silent peers come from 127.0.0.2 and up (not this
// machine); the daemons run with their time limits shortened through
// VANTRELD_TIME_LIMITS where a row waits for a limit.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "DaemonHelpers.h"
#include "SLTimeLimits.h"

using namespace daemontest;

namespace {

const int kSlots = 512;
const int kBaseThreads = 2;    // the main thread and the listener
const int kCrowdedAbove = 256; // busy slots above which the slots are crowded

std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.0\r\n\r\n";
}

// The silent peers' sources, 127.0.0.2 to 127.0.0.51 in turn.
std::string RemoteSource(int index)
{
    return "127.0.0." + std::to_string(2 + index % 50);
}

struct Daemon {
    std::string reserve; // LocalSlotReserve, empty for none
    std::string limits;  // VANTRELD_TIME_LIMITS, empty for none
    bool acceptLocalOnly = false;
};

bool StartDaemon(TestDaemon& daemon, const Daemon& wanted)
{
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.settingsText =
        "[VANTRELD]\nServiceLocatorPort=" + std::to_string(settings.port) + "\n";
    if (!wanted.reserve.empty())
        settings.settingsText += "LocalSlotReserve=" + wanted.reserve + "\n";
    if (wanted.acceptLocalOnly)
        settings.settingsText += "AcceptLocalOnly=True\n";
    if (!wanted.limits.empty())
        settings.environment.push_back(std::string(kSLTimeLimitsVariable) + "=" + wanted.limits);
    return daemon.Start(settings);
}

// Opens count connections that send nothing, from other machines or from
// this one, and waits (up to 10 s) until the daemon serves threads for at
// least `held` of them, so that what follows meets them all. The wait asks
// for no more than the crowded rule keeps (half the slots): a slow machine
// may have cut the first connections before the last are made. When
// connectedAt is given, it receives each connection's NowMs() once made.
std::vector<int> OpenSilent(TestDaemon& daemon, int count, bool remote, int held,
                            int firstIndex = 0, std::vector<long>* connectedAt = nullptr)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = ConnectTo(daemon.Port(), remote ? RemoteSource(firstIndex + i).c_str() : nullptr);
        EXPECT_GE(fd, 0) << "silent connection " << i;
        if (fd < 0)
            continue;
        fds.push_back(fd);
        if (connectedAt != nullptr)
            connectedAt->push_back(NowMs());
    }
    held = std::min(held, kCrowdedAbove);
    long start = NowMs();
    while (ProcessStatusFigure(daemon.Pid(), "Threads: %ld") < kBaseThreads + held &&
           NowMs() - start < 10000)
        usleep(10 * 1000);
    return fds;
}

void CloseAll(std::vector<int>& fds)
{
    for (int fd : fds)
        close(fd);
    fds.clear();
}

// The connections that the daemon has already answered or closed.
int CountAnswered(const std::vector<int>& fds)
{
    int answered = 0;
    for (int fd : fds) {
        struct pollfd entry = {fd, POLLIN, 0};
        answered += poll(&entry, 1, 0) == 1 ? 1 : 0;
    }
    return answered;
}

// When each connection was closed by the daemon, in milliseconds after
// start, and what it received: waits until all are closed or limitMs has
// passed since start (-1 for a connection still open then).
struct Closes {
    std::vector<long> at;
    std::vector<std::string> received;
};

Closes WatchCloses(const std::vector<int>& fds, long start, long limitMs)
{
    Closes closes;
    closes.at.assign(fds.size(), -1);
    closes.received.assign(fds.size(), "");
    size_t open = fds.size();
    std::vector<struct pollfd> entries(fds.size());
    while (open > 0 && NowMs() - start < limitMs) {
        for (size_t i = 0; i < fds.size(); ++i)
            entries[i] = {closes.at[i] < 0 ? fds[i] : -1, POLLIN, 0};
        if (poll(entries.data(), entries.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (entries[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t count = read(fds[i], buffer, sizeof buffer);
            if (count > 0) {
                closes.received[i].append(buffer, size_t(count));
                continue;
            }
            closes.at[i] = NowMs() - start;
            --open;
        }
    }
    return closes;
}

// A local or remote lookup of a published key, beside silent connections
// from other machines (and from this one) that hold slots: the reserve lets
// local programs in while remote peers are refused, and every slot busy
// still means 503 for everyone.
TEST(SlotReserve, RemoteSilentPeersLeaveTheReserveToLocalPrograms)
{
    if (RaiseDescriptorLimit(4096) < 1400)
        GTEST_SKIP() << "descriptor limit too low for 600 connections";
    struct Row {
        const char* name;
        std::string reserve;
        int remoteSilent;
        int localSilent; // made after the remote ones
        bool remoteProbe;
        bool answered;  // the lookup gets its content, or else the 503 document
        int remoteHeld; // remote silent connections that get a slot
    };
    const std::vector<Row> rows = {
        {"remote peers up to the reserve, remote lookup", "", 448, 0, true, true, 448},
        {"remote peers at the reserve, remote lookup", "", 449, 0, true, false, 449},
        {"remote peers at the reserve, local lookup", "", 449, 0, false, true, 449},
        {"remote peers past the reserve, local lookup", "", 600, 0, false, true, 449},
        {"remote peers past the reserve, remote lookup", "", 600, 0, true, false, 449},
        {"local peers take the reserve, local lookup", "", 449, 63, false, false, 449},
        {"reserve of 200, remote lookup", "200", 313, 0, true, false, 313},
        {"reserve of 200, local lookup", "200", 400, 0, false, true, 313},
        {"no reserve, remote lookup in the last slot", "0", 511, 0, true, true, 511},
        {"no reserve, every slot busy, local lookup", "0", 512, 0, false, false, 512},
        {"out-of-range reserve keeps 64", "257", 600, 0, false, true, 449},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDaemon daemon;
        ASSERT_TRUE(StartDaemon(daemon, {row.reserve, "", false}));
        ASSERT_EQ(kAddedDocument, Exchange(daemon.Port(), Get("/publish?svc=value")));
        std::vector<int> remote = OpenSilent(daemon, row.remoteSilent, true, row.remoteHeld);
        std::vector<int> local =
            OpenSilent(daemon, row.localSilent, false, row.remoteHeld + row.localSilent);
        long start = NowMs();
        std::string reply =
            Exchange(daemon.Port(), Get("/svc"), row.remoteProbe ? "127.0.0.52" : nullptr);
        EXPECT_LT(NowMs() - start, 1000) << "the lookup waited";
        EXPECT_EQ(row.answered ? "value" : kUnavailableDocument, reply);
        EXPECT_EQ(row.remoteSilent - row.remoteHeld, CountAnswered(remote))
            << "remote peers refused";
        EXPECT_EQ(0, CountAnswered(local)) << "local peers refused";
        CloseAll(remote);
        CloseAll(local);
    }
}

// A local lookup while every slot is held by local peers whose request
// line has come (they never end their header block): 503, as for a full
// table of any peers; the request lines that came are not cut.
TEST(SlotReserve, EverySlotHeldByLocalPeersStillMeans503)
{
    if (RaiseDescriptorLimit(4096) < 1200)
        GTEST_SKIP() << "descriptor limit too low for 512 connections";
    TestDaemon daemon;
    ASSERT_TRUE(StartDaemon(daemon, {"", "crowded=300", false}));
    ASSERT_EQ(kAddedDocument, Exchange(daemon.Port(), Get("/publish?svc=value")));
    std::vector<int> held;
    for (int i = 0; i < kSlots; ++i) {
        int fd = ConnectTo(daemon.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "GET /svc HTTP/1.1\r\nX-Slow: 1\r\n"));
        held.push_back(fd);
    }
    usleep(1000 * 1000);
    EXPECT_EQ(kUnavailableDocument, Exchange(daemon.Port(), Get("/svc")));
    EXPECT_EQ(0, CountAnswered(held)) << "connections with a request line were cut";
    CloseAll(held);
}

// Silent connections while more or fewer than half of the slots are busy:
// crowded, they are cut after the short limit, oldest first, until no more
// than half are busy, and those already older are cut at once when the
// crowd comes; the others, and all of them without a crowd or with
// AcceptLocalOnly, are closed at the request limit. A cut connection gets
// no reply.
TEST(SlotReserve, SilentConnectionsAreCutSoonerWhileTheSlotsAreCrowded)
{
    if (RaiseDescriptorLimit(4096) < 1200)
        GTEST_SKIP() << "descriptor limit too low for 300 connections";
    // Limits: crowded=1000 ms, request=4000 ms. A connection closed "soon"
    // is at least as old as the crowded limit (less the clock's steps), younger
    // than the request limit allows, and
    // closed within the row's soonTo after the late connections are all
    // made; every other one is at least as old as the request limit allows
    // (less a margin) and closed within 6 s of that moment. Ages count from
    // each connection's own connect, so that a slow machine, which accepts
    // the first connections well before the last, cuts none too early.
    const long kSoonLeastAge = 900, kLongLeastAge = 3500, kLongTo = 6000;
    struct Group {
        int count;
        int soonLeast, soonMost;
    };
    struct Row {
        const char* name;
        bool acceptLocalOnly;
        Group early;  // silent connections made first
        long pauseMs; // then this pause
        Group late;   // then these, which make the crowd or not
        long soonTo;
    };
    const std::vector<Row> rows = {
        {"crowded: cut down to half", false, {300, 44, 250}, 0, {0, 0, 0}, 2500},
        {"half busy: not crowded", false, {250, 0, 0}, 0, {6, 0, 0}, 0},
        {"crowd comes: older cut at once", false, {250, 250, 250}, 1500, {50, 0, 0}, 700},
        {"AcceptLocalOnly: request limit", true, {300, 0, 0}, 0, {0, 0, 0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDaemon daemon;
        ASSERT_TRUE(StartDaemon(daemon, {"", "crowded=1000,request=4000", row.acceptLocalOnly}));
        bool remote = !row.acceptLocalOnly;
        std::vector<long> connectedAt;
        std::vector<int> early =
            OpenSilent(daemon, row.early.count, remote, row.early.count, 0, &connectedAt);
        usleep(useconds_t(row.pauseMs) * 1000);
        int total = row.early.count + row.late.count;
        // The crowd may cut the early ones meanwhile: only the late ones are
        // sure to hold threads.
        std::vector<int> late = OpenSilent(daemon, row.late.count, remote, row.late.count,
                                           row.early.count, &connectedAt);
        std::vector<int> all = early;
        all.insert(all.end(), late.begin(), late.end());
        ASSERT_EQ(size_t(total), all.size());
        const long madeAt = NowMs();
        Closes closes = WatchCloses(all, madeAt, 8000);
        int soon[2] = {0, 0};
        int misplaced = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            long at = closes.at[i];
            long age = madeAt + at - connectedAt[i];
            if (at >= 0 && at <= row.soonTo && age >= kSoonLeastAge && age < kLongLeastAge)
                ++soon[i < early.size() ? 0 : 1];
            else if (at < 0 || at > kLongTo || age < kLongLeastAge)
                ++misplaced;
            EXPECT_EQ("", closes.received[i]) << "connection " << i;
        }
        EXPECT_GE(soon[0], row.early.soonLeast) << "early connections closed soon";
        EXPECT_LE(soon[0], row.early.soonMost) << "early connections closed soon";
        EXPECT_GE(soon[1], row.late.soonLeast) << "late connections closed soon";
        EXPECT_LE(soon[1], row.late.soonMost) << "late connections closed soon";
        EXPECT_EQ(0, misplaced) << "connections closed neither soon nor at the request limit";
        CloseAll(early);
        CloseAll(late);
    }
}

} // namespace
