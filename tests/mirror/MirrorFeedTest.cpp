// The mirror on its daemon's change feed: two hosts, one etcd member. An
// idle mirror costs its daemon no dump and no lookup; a mirror that falls
// behind the change log takes a new snapshot and rewrites its export; a
// daemon without a change log is followed with dumps, said once.
#include "DaemonHelpers.h"
#include "EtcdGateway.h"
#include "MirrorHelpers.h"
#include "OperatorHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <signal.h>
#include <thread>

using namespace mirrortest;

namespace {

// The lease time in seconds that both mirrors get; the waits are in milliseconds.
const int kTtl = 3;
const long kPropagationMs = 2000;

// The sum of the daemon's counters whose line begins with series.
long Counter(const daemontest::TestDaemon& daemon, const std::string& series)
{
    // The leading newline ties a match to the start of a line, so the same text in the middle of a
    // line does not count. With no matching line the sum is 0.
    std::string metrics = daemontest::OperatorGet(daemon.OperatorPort(), "/metrics").body;
    long total = 0;
    for (size_t at = metrics.find("\n" + series); at != std::string::npos;
         at = metrics.find("\n" + series, at + 1)) {
        // The value follows the first blank after the prefix, so the labels still to come on the
        // line must hold no blank. strtol stops at the line's end.
        size_t blank = metrics.find(' ', at + 1 + series.size());
        total += strtol(metrics.c_str() + blank + 1, nullptr, 10);
    }
    return total;
}

// These prefixes stop before the closing brace, so lines that carry further labels match too and
// Counter adds them up.
const char kDumps[] = "vantreld_requests_total{command=\"dumpinfo\"";
const char kLookups[] = "vantreld_requests_total{command=\"lookup\"";
const char kPolls[] = "vantreld_operator_requests_total{path=\"/v1/changes\"";
const char kSnapshots[] = "vantreld_operator_requests_total{path=\"/v1/snapshot\"";

class MirrorFeedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Etcd.Start()) << "etcd did not start"; }

    // Each test calls this itself, because host A's daemon settings differ between tests. The &&
    // chain starts both daemons before MirrorArgs reads them, and stops at the first failure.
    bool StartHosts(const daemontest::DaemonSettings& settingsA = daemontest::DaemonSettings())
    {
        return m_DaemonA.Start(settingsA) && m_DaemonB.Start() &&
               m_MirrorA.Start(MirrorArgs(m_Etcd.Endpoints(), "A", m_DaemonA, kTtl)) &&
               m_MirrorB.Start(MirrorArgs(m_Etcd.Endpoints(), "B", m_DaemonB, kTtl));
    }

    // Reads etcd directly, past both mirrors, and returns the host's keys without their prefix.
    // The prefix ends in a slash, so the host's name key is left out. A failed read gives an empty
    // map, which a polling caller sees as "not there yet".
    std::map<std::string, std::string> EtcdHost(const std::string& host)
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        std::vector<mirror::EtcdKeyValue> kvs;
        int64_t revision = 0;
        std::map<std::string, std::string> contents;
        const std::string prefix = "/vantreld/hosts/" + host + "/";
        if (gateway.rangePrefix(prefix, kvs, revision) == mirror::EtcdStatus::Ok)
            for (const auto& kv : kvs)
                contents[kv.key.substr(prefix.size())] = kv.value;
        return contents;
    }

    // Members are destroyed in reverse order, so the mirrors go before the daemons and the etcd
    // they talk to.
    EtcdCluster m_Etcd{1};
    daemontest::TestDaemon m_DaemonA;
    daemontest::TestDaemon m_DaemonB;
    MirrorProcess m_MirrorA;
    MirrorProcess m_MirrorB;
};

TEST_F(MirrorFeedTest, AnIdleMirrorCostsItsDaemonNoDumpAndNoLookup)
{
    ASSERT_TRUE(StartHosts());
    // A content longer than a lookup returns is exported too, byte for byte.
    const std::string longContent = std::string(3000, 'L') + "\r\n%p";
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "svc/a", "http://a/%p"));
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "svc/long", longContent));
    ASSERT_TRUE(WaitFor([&] { return Exists(m_DaemonB.Port(), "fleet/A/svc/a"); }, kPropagationMs));
    // Checked in etcd, since a lookup would not return all 3004 bytes. While the key is missing,
    // operator[] gives an empty string, which differs from the content.
    ASSERT_TRUE(WaitFor([&] { return EtcdHost("A")["svc/long"] == longContent; }, kPropagationMs));
    ASSERT_TRUE(Publish(m_DaemonB.Port(), "db/b", "pg://b"));
    long lookupsOnA = 0; // the test's own
    ASSERT_TRUE(WaitFor(
        [&] {
            // Counted on every try, because WaitFor may ask several times and each Exists adds to
            // A's lookup counter, which is compared below.
            ++lookupsOnA;
            return Exists(m_DaemonA.Port(), "fleet/B/db/b");
        },
        kPropagationMs));

    // Taken once the mappings have arrived, so the difference covers little more than the two idle
    // seconds.
    long pollsBefore = Counter(m_DaemonA, kPolls);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (const daemontest::TestDaemon* daemon : {&m_DaemonA, &m_DaemonB})
        EXPECT_EQ(0, Counter(*daemon, kDumps));
    // Contents come from the feed: the mirror looks nothing up.
    EXPECT_EQ(lookupsOnA, Counter(m_DaemonA, kLookups));
    // Idle, a mirror waits in one long poll after another.
    EXPECT_LE(Counter(m_DaemonA, kPolls) - pollsBefore, 6);
    // The one from the mirror's start; a second would mean that it lost its place in the feed.
    EXPECT_EQ(1, Counter(m_DaemonA, kSnapshots));
    EXPECT_EQ(m_MirrorA.Err(), "");
}

TEST_F(MirrorFeedTest, AMirrorBehindTheChangeLogRewritesItsExportFromASnapshot)
{
    daemontest::DaemonSettings small;
    // The delete, the replaced content and the 20 publishes below make 22 changes, far more than 5
    // entries.
    small.extraSettings = "ChangeLogEntries = 5\n";
    ASSERT_TRUE(StartHosts(small));
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "pre/gone", "1"));
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "pre/kept", "2"));
    ASSERT_TRUE(
        WaitFor([&] { return Exists(m_DaemonB.Port(), "fleet/A/pre/gone"); }, kPropagationMs));

    // While the mirror sleeps, more changes come than the log keeps.
    ASSERT_EQ(0, kill(m_MirrorA.Pid(), SIGSTOP));
    ASSERT_TRUE(Delete(m_DaemonA.Port(), "pre/gone"));
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "pre/kept", "changed"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Publish(m_DaemonA.Port(), "bulk/" + std::to_string(i), "b"));
    ASSERT_EQ(0, kill(m_MirrorA.Pid(), SIGCONT));

    // The whole map is compared, 21 keys in all: a leftover pre/gone fails the test just as a
    // missing bulk key does.
    std::map<std::string, std::string> wanted = {{"pre/kept", "changed"}};
    for (int i = 0; i < 20; ++i)
        wanted["bulk/" + std::to_string(i)] = "b";
    EXPECT_TRUE(WaitFor([&] { return EtcdHost("A") == wanted; }, kPropagationMs));
    EXPECT_TRUE(
        WaitFor([&] { return !Exists(m_DaemonB.Port(), "fleet/A/pre/gone"); }, kPropagationMs));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(m_DaemonB.Port(), "fleet/A/pre/kept", "") == "changed"; },
                kPropagationMs));
    // One snapshot at the start and one after falling behind.
    EXPECT_EQ(2, Counter(m_DaemonA, kSnapshots));
}

TEST_F(MirrorFeedTest, ADaemonWithoutChangeLogIsFollowedWithDumpsSaidOnce)
{
    daemontest::DaemonSettings noLog;
    noLog.extraSettings = "ChangeLogEntries = 0\n";
    ASSERT_TRUE(StartHosts(noLog));
    ASSERT_TRUE(Publish(m_DaemonA.Port(), "svc/a", "one"));
    EXPECT_TRUE(WaitFor([&] { return Lookup(m_DaemonB.Port(), "fleet/A/svc/a", "") == "one"; },
                        kPropagationMs));
    // A removal has to be noticed as well, though a dump lists only what the table still holds.
    ASSERT_TRUE(Delete(m_DaemonA.Port(), "svc/a"));
    EXPECT_TRUE(
        WaitFor([&] { return !Exists(m_DaemonB.Port(), "fleet/A/svc/a"); }, kPropagationMs));
    // Shows that the changes really travelled by dumps.
    EXPECT_GT(Counter(m_DaemonA, kDumps), 0);
    EXPECT_EQ(1, CountOccurrences(m_MirrorA.Err(), "serves no change feed")) << m_MirrorA.Err();
    // B's daemon runs with default settings, so its mirror has nothing to report.
    EXPECT_EQ(m_MirrorB.Err(), "");
}

} // namespace
