// The watch thread against real etcd: a watch that breaks resumes without
// reading the fleet again, and a compaction during a read makes only the
// pages read before it be read again.
#include "MirrorHelpers.h"

#include "EtcdHealth.h"
#include "FleetView.h"
#include "ImportWatcher.h"
#include "Reporter.h"
#include "Wakeup.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace mirrortest;

namespace {

const std::string kHosts = "/vantreld/hosts/";
const int kMappings = 2000; // four pages

std::string MappingKey(int i)
{
    char name[32];
    snprintf(name, sizeof name, "A/k%05d", i);
    return name;
}

// A host "A" with its name held and kMappings mappings, written as its
// mirror would.
bool PlantHost(mirror::EtcdGateway& gateway)
{
    int64_t lease = 0;
    long granted = 0;
    if (gateway.grantLease(60, lease, granted) != mirror::EtcdStatus::Ok ||
        gateway.txn({{false, kHosts + "A", "A", lease}}) != mirror::EtcdStatus::Ok)
        return false;
    std::vector<mirror::EtcdOp> ops;
    for (int i = 0; i < kMappings; ++i) {
        ops.push_back({false, kHosts + MappingKey(i), "v0", 0});
        if (ops.size() == mirror::EtcdGateway::kMaxTxnOps || i + 1 == kMappings) {
            if (gateway.txn(ops) != mirror::EtcdStatus::Ok)
                return false;
            ops.clear();
        }
    }
    return true;
}

// etcd's keys below hosts/ with their values, as the view names them;
// empty when the read failed (a compaction between its pages).
std::map<std::string, std::string> EtcdFleet(mirror::EtcdGateway& gateway)
{
    std::vector<mirror::EtcdKeyValue> kvs;
    int64_t revision = 0;
    std::map<std::string, std::string> fleet;
    if (gateway.rangePrefix(kHosts, kvs, revision) == mirror::EtcdStatus::Ok)
        for (const mirror::EtcdKeyValue& kv : kvs)
            fleet[kv.key.substr(kHosts.size())] = kv.value;
    return fleet;
}

// A watch thread and its view, as the mirror of host "self" runs them.
class WatchedFleet {
public:
    explicit WatchedFleet(const std::vector<std::string>& endpoints)
        : m_View(kHosts, "self", mirror::ImportBounds(), m_Reporter, m_Wakeup),
          m_Health(m_Reporter), m_Watcher(mirror::EtcdAccess(endpoints), kHosts, m_View, m_Health)
    {
    }
    ~WatchedFleet() { Stop(); }

    void Start()
    {
        m_Thread = std::thread([this] { m_Watcher.run(m_Stop); });
    }
    void Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    std::map<std::string, std::string> Contents() const
    {
        std::map<std::string, std::string> contents;
        for (const auto& [key, value] : m_View.snapshot().entries)
            contents[key] = value.value;
        return contents;
    }
    mirror::ImportWatcher& Watcher() { return m_Watcher; }

private:
    mirror::Reporter m_Reporter;
    mirror::Wakeup m_Wakeup;
    mirror::FleetView m_View;
    mirror::EtcdHealth m_Health;
    mirror::ImportWatcher m_Watcher;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

TEST(MirrorWatchTest, AWatchResumesAfterItsMemberRestartsWithoutReadingAgain)
{
    EtcdCluster etcd(3);
    ASSERT_TRUE(etcd.Start()) << "etcd (Debian package etcd-server) did not start";
    mirror::EtcdGateway writer(etcd.EndpointList());
    ASSERT_TRUE(PlantHost(writer));
    // The watch thread starts with member 0, the one restarted.
    WatchedFleet fleet(etcd.EndpointList());
    fleet.Start();
    ASSERT_TRUE(WaitFor([&] { return fleet.Contents() == EtcdFleet(writer); }, 10000));
    const uint64_t read = fleet.Watcher().keysRead();
    EXPECT_EQ(read, uint64_t(kMappings + 1));

    etcd.KillMember(0);
    ASSERT_EQ(writer.txn({{false, kHosts + MappingKey(1), "during", 0}}), mirror::EtcdStatus::Ok);
    ASSERT_TRUE(etcd.StartMember(0));
    ASSERT_EQ(writer.txn({{true, kHosts + MappingKey(2), "", 0}}), mirror::EtcdStatus::Ok);
    ASSERT_TRUE(WaitFor([&] { return fleet.Contents() == EtcdFleet(writer); }, 15000));
    EXPECT_EQ(fleet.Contents().at(MappingKey(1)), "during");
    EXPECT_EQ(fleet.Watcher().keysRead(), read) << "the fleet was read again";
}

TEST(MirrorWatchTest, ACompactionDuringAReadReadsAgainOnlyThePagesBeforeIt)
{
    EtcdCluster etcd(1);
    ASSERT_TRUE(etcd.Start()) << "etcd (Debian package etcd-server) did not start";
    mirror::EtcdGateway writer(etcd.EndpointList());
    ASSERT_TRUE(PlantHost(writer));
    WatchedFleet fleet(etcd.EndpointList());
    // After the second page: keys change in a page read and in one not yet
    // read, and etcd compacts its history up to now (on the watch thread,
    // with a gateway of its own).
    mirror::EtcdGateway changer(etcd.EndpointList());
    int pages = 0;
    bool compacted = false;
    std::string said; // etcdctl's output
    fleet.Watcher().setPageHook([&] {
        if (++pages != 2)
            return;
        compacted =
            changer.txn({{false, kHosts + MappingKey(10), "v1", 0},
                         {true, kHosts + MappingKey(11), "", 0},
                         {false, kHosts + MappingKey(kMappings - 1), "v1", 0}}) ==
                mirror::EtcdStatus::Ok &&
            changer.txn({{false, kHosts + MappingKey(12), "v1", 0}}) == mirror::EtcdStatus::Ok &&
            etcd.Etcdctl({"compact", std::to_string(changer.lastRevision())}, &said);
    });
    fleet.Start();
    ASSERT_TRUE(WaitFor(
        [&] {
            std::map<std::string, std::string> there = EtcdFleet(writer);
            return !there.empty() && fleet.Contents() == there;
        },
        15000));
    fleet.Stop();
    ASSERT_TRUE(compacted) << said;
    std::map<std::string, std::string> contents = fleet.Contents();
    EXPECT_EQ(contents.at(MappingKey(10)), "v1");
    EXPECT_EQ(contents.at(MappingKey(12)), "v1");
    EXPECT_EQ(contents.count(MappingKey(11)), 0u);
    EXPECT_EQ(contents.at(MappingKey(kMappings - 1)), "v1");
    // The whole once, and the two pages before the compaction again (less
    // the key deleted).
    const uint64_t page = mirror::EtcdGateway::kPageKeys;
    EXPECT_EQ(fleet.Watcher().keysRead(), uint64_t(kMappings + 1) + 2 * page - 1);
}

} // namespace
