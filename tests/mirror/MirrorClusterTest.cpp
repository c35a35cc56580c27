// Two hosts against a three-member etcd cluster whose members are stopped
// and started again under them.
#include "DaemonHelpers.h"
#include "MirrorHelpers.h"

#include "EtcdGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace mirrortest;

namespace {

const int kTtl = 3;
const long kPropagationMs = 2000;
// A stopped member can take the leader with it: an election and the
// reconnection of the watches come before the change can travel.
const long kAfterMemberLossMs = 6000;
const long kConvergeMs = 15000;

class MirrorClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Etcd.Start()) << "etcd (Debian package etcd-server) did not start";
        ASSERT_TRUE(m_DaemonA.Start());
        ASSERT_TRUE(m_DaemonB.Start());
        ASSERT_TRUE(m_MirrorA.Start(MirrorArgs(m_Etcd.Endpoints(), "A", m_DaemonA, kTtl)));
        ASSERT_TRUE(m_MirrorB.Start(MirrorArgs(m_Etcd.Endpoints(), "B", m_DaemonB, kTtl)));
    }

    // The --etcd list that makes the mirror of host name try member first
    // (each host begins where its name says).
    std::string EndpointsStartingWith(int member, const std::string& name) const
    {
        const std::vector<std::string> members = m_Etcd.EndpointList();
        for (int rotation = 0; rotation < m_Etcd.Members(); ++rotation) {
            std::vector<std::string> list;
            for (size_t i = 0; i < members.size(); ++i)
                list.push_back(members[(size_t(rotation) + i) % members.size()]);
            if (mirror::EndpointsForHost(list, name)[0] == members[size_t(member)])
                return m_Etcd.Endpoints(rotation);
        }
        return m_Etcd.Endpoints(member);
    }

    EtcdCluster m_Etcd{3};
    daemontest::TestDaemon m_DaemonA;
    daemontest::TestDaemon m_DaemonB;
    MirrorProcess m_MirrorA;
    MirrorProcess m_MirrorB;
};

TEST_F(MirrorClusterTest, OneStoppedMemberKeepsTheFleetWorking)
{
    // The member to stop is the leader, killed so that it hands nothing
    // over, and both mirrors talk to it first: the election and the broken
    // connections come together.
    int leader = -1;
    ASSERT_TRUE(WaitFor([&] { return (leader = m_Etcd.LeaderIndex()) >= 0; }, 10000));
    unsigned short a = m_DaemonA.Port(), b = m_DaemonB.Port();
    m_MirrorA.Stop();
    m_MirrorB.Stop();
    ASSERT_TRUE(
        m_MirrorA.Start(MirrorArgs(EndpointsStartingWith(leader, "A"), "A", m_DaemonA, kTtl)));
    ASSERT_TRUE(
        m_MirrorB.Start(MirrorArgs(EndpointsStartingWith(leader, "B"), "B", m_DaemonB, kTtl)));
    ASSERT_TRUE(Publish(a, "svc/before", "1"));
    ASSERT_TRUE(WaitFor([&] { return Exists(b, "fleet/A/svc/before"); }, kPropagationMs));

    m_Etcd.KillMember(leader);
    ASSERT_TRUE(Publish(a, "svc/during", "2"));
    ASSERT_TRUE(Publish(b, "svc/fromb", "3"));
    ASSERT_TRUE(Delete(a, "svc/before"));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(b, "fleet/A/svc/during", "") == "2"; }, kAfterMemberLossMs));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(a, "fleet/B/svc/fromb", "") == "3"; }, kAfterMemberLossMs));
    EXPECT_TRUE(WaitFor([&] { return !Exists(b, "fleet/A/svc/before"); }, kAfterMemberLossMs));
    // Longer than the lease: the lease is kept alive through the others.
    std::this_thread::sleep_for(std::chrono::milliseconds(kTtl * 1000 + 1000));
    EXPECT_EQ("2", Lookup(b, "fleet/A/svc/during", ""));
    EXPECT_EQ(std::string::npos, m_MirrorA.Err().find("cannot reach etcd")) << m_MirrorA.Err();
}

TEST_F(MirrorClusterTest, TablesKeepTheirMappingsWhileEtcdIsDownAndConvergeAfter)
{
    unsigned short a = m_DaemonA.Port(), b = m_DaemonB.Port();
    ASSERT_TRUE(Publish(a, "svc/old", "1"));
    ASSERT_TRUE(Publish(a, "svc/gone", "2"));
    ASSERT_TRUE(Publish(b, "svc/b", "3"));
    ASSERT_TRUE(WaitFor([&] { return Exists(b, "fleet/A/svc/gone") && Exists(a, "fleet/B/svc/b"); },
                        kPropagationMs));

    m_Etcd.StopAll();
    ASSERT_TRUE(Publish(a, "svc/new", "4"));
    ASSERT_TRUE(Delete(a, "svc/gone"));
    ASSERT_TRUE(Publish(b, "svc/b", "5"));
    // Longer than the lease: nothing anyone held is lost meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(kTtl * 1000 + 1000));
    EXPECT_EQ("1", Lookup(b, "fleet/A/svc/old", ""));
    EXPECT_EQ("2", Lookup(b, "fleet/A/svc/gone", ""));
    EXPECT_EQ("3", Lookup(a, "fleet/B/svc/b", ""));
    EXPECT_EQ("4", Lookup(a, "svc/new", ""));

    for (int i = 0; i < m_Etcd.Members(); ++i)
        ASSERT_TRUE(m_Etcd.StartMember(i));
    EXPECT_TRUE(WaitFor(
        [&] {
            return Lookup(b, "fleet/A/svc/new", "") == "4" && !Exists(b, "fleet/A/svc/gone") &&
                   Lookup(b, "fleet/A/svc/old", "") == "1" && Lookup(a, "fleet/B/svc/b", "") == "5";
        },
        kConvergeMs));
    // Said once each way.
    EXPECT_TRUE(
        WaitFor([&] { return CountOccurrences(m_MirrorB.Err(), "reachable again") == 1; }, 5000))
        << m_MirrorB.Err();
    EXPECT_EQ(1, CountOccurrences(m_MirrorA.Err(), "cannot reach etcd")) << m_MirrorA.Err();
    EXPECT_EQ(1, CountOccurrences(m_MirrorB.Err(), "cannot reach etcd")) << m_MirrorB.Err();
}

} // namespace
