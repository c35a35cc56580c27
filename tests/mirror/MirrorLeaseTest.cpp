// The lease under long work: an export that takes longer than the lease's
// time keeps it, and a lease that etcd drops anyway is said once and its
// keys written again.
#include "DaemonHelpers.h"
#include "MirrorHelpers.h"

#include "EtcdGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace mirrortest;

namespace {

const int kTtl = 3;
// The closing slash leaves out the key hosts/A, which holds the host's name, so the counts below
// are of mappings alone.
const char kHostPrefix[] = "/vantreld/hosts/A/";

// Each test gets its own etcd member, daemon and mirror. Members are destroyed in reverse order,
// so the mirror is stopped while the daemon and etcd still run.
class MirrorLeaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Etcd.Start()) << "etcd (Debian package etcd-server) did not start";
        ASSERT_TRUE(m_Daemon.Start());
    }

    // etcd's keys below hosts/A/ with their leases.
    std::vector<mirror::EtcdKeyValue> ExportOfA()
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        std::vector<mirror::EtcdKeyValue> kvs;
        int64_t revision = 0;
        // A failed read looks like an empty export, and pages already read are dropped, so callers
        // poll instead of trusting a single call.
        if (gateway.rangePrefix(kHostPrefix, kvs, revision) != mirror::EtcdStatus::Ok)
            kvs.clear();
        return kvs;
    }

    EtcdCluster m_Etcd{1};
    daemontest::TestDaemon m_Daemon;
    MirrorProcess m_Mirror;
};

TEST_F(MirrorLeaseTest, AnExportLongerThanTheLeaseKeepsIt)
{
    // Enough keys for a final progress line; etcd paused again and again, each time
    // for less than the lease, stretches the export beyond the lease's time.
    const size_t kKeys = 12000;
    for (size_t i = 0; i < kKeys; ++i)
        ASSERT_TRUE(Publish(m_Daemon.Port(), "svc/k" + std::to_string(i), "v"));
    ASSERT_TRUE(m_Mirror.Start(MirrorArgs(m_Etcd.Endpoints(), "A", m_Daemon, kTtl)));
    // Waits for the first keys, so that the pauses fall into the export and not before it.
    ASSERT_TRUE(WaitFor([&] { return !ExportOfA().empty(); }, 20000)) << m_Mirror.Err();
    // One pause of 1.2 s stays below the lease of 3 s, while five add up to 6 s.
    for (int pause = 0; pause < 5 && ExportOfA().size() < kKeys; ++pause) {
        m_Etcd.PauseMember(0, 1200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(
        WaitFor([&] { return m_Mirror.Err().find("keys done in") != std::string::npos; }, 60000))
        << m_Mirror.Err();
    const std::string err = m_Mirror.Err();
    size_t at = err.find("exporting to etcd: 12000 keys done in ");
    ASSERT_NE(at, std::string::npos) << err;
    // 38 is the length of the text searched for above, so atof starts at the seconds. Another
    // kKeys means changing that text, and this offset if the number of digits changes.
    double seconds = atof(err.c_str() + at + 38);
    // Guards the test itself: a faster export would prove nothing about renewal.
    EXPECT_GT(seconds, kTtl) << "the export was not longer than the lease";
    EXPECT_EQ(err.find("lost"), std::string::npos) << err;

    // One second more than the lease, so keys that are still there afterwards show that it is
    // renewed after the export too.
    std::this_thread::sleep_for(std::chrono::seconds(kTtl + 1));
    std::vector<mirror::EtcdKeyValue> kvs = ExportOfA();
    ASSERT_EQ(kvs.size(), kKeys);
    for (const mirror::EtcdKeyValue& kv : kvs)
        ASSERT_EQ(kv.lease, kvs[0].lease) << kv.key;
    EXPECT_EQ(m_Mirror.Err().find("lost"), std::string::npos) << m_Mirror.Err();
}

TEST_F(MirrorLeaseTest, ALeaseEtcdDropsIsSaidOnceAndItsKeysWrittenAgain)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Publish(m_Daemon.Port(), "svc/k" + std::to_string(i), "v"));
    ASSERT_TRUE(m_Mirror.Start(MirrorArgs(m_Etcd.Endpoints(), "A", m_Daemon, kTtl)));
    std::vector<mirror::EtcdKeyValue> kvs;
    ASSERT_TRUE(WaitFor([&] { return (kvs = ExportOfA()).size() == 3; }, 10000)) << m_Mirror.Err();
    const int64_t first = kvs[0].lease;

    mirror::EtcdGateway gateway(m_Etcd.EndpointList());
    // etcd deletes the keys attached to a lease when the lease is revoked, so all three vanish at
    // once.
    ASSERT_EQ(gateway.revokeLease(first), mirror::EtcdStatus::Ok);
    ASSERT_TRUE(WaitFor(
        [&] {
            kvs = ExportOfA();
            // The size is tested first because a failed read leaves kvs empty, and indexing it
            // would be undefined.
            return kvs.size() == 3 && kvs[0].lease != first && kvs[2].lease == kvs[0].lease;
        },
        10000))
        << m_Mirror.Err();
    // Waited for separately, since the keys can be visible in etcd before the line is in the log.
    ASSERT_TRUE(WaitFor(
        [&] { return m_Mirror.Err().find("3 keys written again") != std::string::npos; }, 5000))
        << m_Mirror.Err();
    const std::string err = m_Mirror.Err();
    EXPECT_EQ(CountOccurrences(err, " lost: it ran out at "), 1) << err;
    EXPECT_NE(err.find("lease " + std::to_string(first) + " lost: it ran out at "),
              std::string::npos)
        << err;
}

} // namespace
