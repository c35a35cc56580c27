// Two hosts on one machine: two daemons, two mirrors and one real etcd
// member on loopback ports.
#include "DaemonHelpers.h"
#include "EtcdGateway.h"
#include "MirrorHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <memory>
#include <signal.h>

using namespace mirrortest;

namespace {

const int kTtl = 3;
// A change on one host is visible on the other within this time.
const long kPropagationMs = 2000;

class MirrorFleetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Etcd.Start()) << "etcd (Debian package etcd-server) did not start";
        ASSERT_TRUE(m_DaemonA->Start());
        ASSERT_TRUE(m_DaemonB->Start());
        ASSERT_TRUE(m_MirrorA.Start(MirrorArgs(m_Etcd.Endpoints(), "A", *m_DaemonA, kTtl)));
        ASSERT_TRUE(m_MirrorB.Start(MirrorArgs(m_Etcd.Endpoints(), "B", *m_DaemonB, kTtl)));
    }

    unsigned short PortA() const { return m_DaemonA->Port(); }
    unsigned short PortB() const { return m_DaemonB->Port(); }

    // Everything etcd holds below the prefix, key -> value.
    std::map<std::string, std::string> EtcdContents()
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        std::vector<mirror::EtcdKeyValue> kvs;
        int64_t revision = 0;
        std::map<std::string, std::string> contents;
        if (gateway.rangePrefix("/vantreld/", kvs, revision) == mirror::EtcdStatus::Ok)
            for (const auto& kv : kvs)
                contents[kv.key] = kv.value;
        return contents;
    }

    bool EtcdPut(const std::string& key, const std::string& value)
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        return gateway.txn({{false, key, value, 0}}) == mirror::EtcdStatus::Ok;
    }

    bool EtcdDelete(const std::string& key)
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        return gateway.txn({{true, key, "", 0}}) == mirror::EtcdStatus::Ok;
    }

    // Claims a host name as a mirror does, under a lease that outlives the
    // test.
    bool EtcdClaimName(const std::string& name)
    {
        mirror::EtcdGateway gateway(m_Etcd.EndpointList());
        int64_t lease = 0;
        long granted = 0;
        return gateway.grantLease(60, lease, granted) == mirror::EtcdStatus::Ok &&
               gateway.txn({{false, "/vantreld/hosts/" + name, name, lease}}) ==
                   mirror::EtcdStatus::Ok;
    }

    // etcd's keys below hosts/A/ (the name key left out).
    std::map<std::string, std::string> KeysOfA()
    {
        std::map<std::string, std::string> keys;
        for (const auto& [key, value] : EtcdContents())
            if (key.compare(0, 18, "/vantreld/hosts/A/") == 0)
                keys[key.substr(18)] = value;
        return keys;
    }

    EtcdCluster m_Etcd{1};
    std::unique_ptr<daemontest::TestDaemon> m_DaemonA = std::make_unique<daemontest::TestDaemon>();
    std::unique_ptr<daemontest::TestDaemon> m_DaemonB = std::make_unique<daemontest::TestDaemon>();
    MirrorProcess m_MirrorA;
    MirrorProcess m_MirrorB;
};

TEST_F(MirrorFleetTest, PublishDeleteAndTreeDeletePropagateBothWays)
{
    ASSERT_TRUE(Publish(PortA(), "svc/web", "http://a.example:80/%p"));
    ASSERT_TRUE(Publish(PortA(), "printers/lab1", "ipp://lab1"));
    ASSERT_TRUE(Publish(PortA(), "printers/lab2/queue", "lpd://lab2"));
    ASSERT_TRUE(Publish(PortB(), "db/main", "pg://b:5432"));

    EXPECT_TRUE(
        WaitFor([&] { return Lookup(PortB(), "fleet/A/svc/web", "x") == "http://a.example:80/x"; },
                kPropagationMs));
    EXPECT_TRUE(
        WaitFor([&] { return Exists(PortB(), "fleet/A/printers/lab2/queue"); }, kPropagationMs));
    EXPECT_TRUE(WaitFor([&] { return Lookup(PortA(), "fleet/B/db/main", "") == "pg://b:5432"; },
                        kPropagationMs));

    // A replaced content propagates too.
    ASSERT_TRUE(Publish(PortA(), "svc/web", "http://a2.example/%p"));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(PortB(), "fleet/A/svc/web", "y") == "http://a2.example/y"; },
                kPropagationMs));

    ASSERT_TRUE(Delete(PortA(), "svc/web"));
    EXPECT_TRUE(WaitFor([&] { return !Exists(PortB(), "fleet/A/svc/web"); }, kPropagationMs));
    ASSERT_TRUE(DeleteTree(PortA(), "printers"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return !Exists(PortB(), "fleet/A/printers/lab1") &&
                   !Exists(PortB(), "fleet/A/printers/lab2/queue");
        },
        kPropagationMs));

    // Nothing imported is exported again; the local fleet/ subtree, in any
    // letter case, is not exported.
    ASSERT_TRUE(Publish(PortA(), "Fleet/planted", "x"));
    ASSERT_TRUE(Publish(PortA(), "after", "1"));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/after"); }, kPropagationMs));
    std::map<std::string, std::string> contents = EtcdContents();
    EXPECT_EQ((std::map<std::string, std::string>{{"/vantreld/hosts/A", "A"},
                                                  {"/vantreld/hosts/A/after", "1"},
                                                  {"/vantreld/hosts/B", "B"},
                                                  {"/vantreld/hosts/B/db/main", "pg://b:5432"}}),
              contents);
}

TEST_F(MirrorFleetTest, AwkwardKeysAndContentsRoundTripUnchanged)
{
    struct Case {
        const char* name;
        std::string key;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"blanks", "with blank/a b", "two  blanks and a\ttab"},
        {"percent", "pct%41/x", "100%pure %p %25 %zz"},
        {"query characters", "amp&eq=q?x", "a=b&c=d?e#f"},
        {"markup", "tag<b>/\"q\"", "<b>a&amp;b</b> &nbsp; &lt;"},
        {"line ends", "lines", "one\r\ntwo\nthree\r"},
        {"non-ASCII", "caf\xC3\xA9/\xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 \xFF\xFE"},
        {"command word", "publisher/x", "starts like a command"},
        {"longest result", "big", std::string(1023, 'z')},
        {"empty content", "empty", ""},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(Publish(PortA(), c.key, c.content)) << c.name;
    for (const Case& c : cases) {
        EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/" + c.key); }, kPropagationMs))
            << c.name;
        bool found = false;
        EXPECT_EQ(c.content, Lookup(PortB(), "fleet/A/" + c.key, "%p", &found)) << c.name;
        EXPECT_TRUE(found) << c.name;
    }
    std::map<std::string, std::string> contents = EtcdContents();
    for (const Case& c : cases)
        EXPECT_EQ(c.content, contents["/vantreld/hosts/A/" + c.key]) << c.name;
}

TEST_F(MirrorFleetTest, KilledMirrorsMappingsVanishWithinTheLease)
{
    ASSERT_TRUE(Publish(PortA(), "svc/a", "1"));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/svc/a"); }, kPropagationMs));
    m_MirrorA.Stop(SIGKILL);
    long killed = daemontest::NowMs();
    EXPECT_TRUE(WaitFor([&] { return !Exists(PortB(), "fleet/A/svc/a"); }, kTtl * 1000 + 2000))
        << "still there after " << daemontest::NowMs() - killed << " ms";
    // A's own table is untouched, and a new mirror brings it back.
    EXPECT_EQ("1", Lookup(PortA(), "svc/a", ""));
    ASSERT_TRUE(m_MirrorA.Start(MirrorArgs(m_Etcd.Endpoints(), "A", *m_DaemonA, kTtl)));
    EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/svc/a"); }, kPropagationMs + 1000));
}

TEST_F(MirrorFleetTest, RestartedDaemonIsRefilledAndReplacesItsOldMappings)
{
    ASSERT_TRUE(Publish(PortA(), "old/one", "1"));
    ASSERT_TRUE(Publish(PortB(), "b/kept", "2"));
    ASSERT_TRUE(WaitFor(
        [&] { return Exists(PortB(), "fleet/A/old/one") && Exists(PortA(), "fleet/B/b/kept"); },
        kPropagationMs));

    // The new daemon listens on the same ports: the mirror finds its feed
    // in another epoch.
    unsigned short port = PortA();
    unsigned short operatorPort = m_DaemonA->OperatorPort();
    m_DaemonA->Stop();
    m_DaemonA = std::make_unique<daemontest::TestDaemon>();
    daemontest::DaemonSettings settings;
    settings.port = port;
    settings.operatorPort = operatorPort;
    ASSERT_TRUE(m_DaemonA->Start(settings));

    EXPECT_TRUE(WaitFor([&] { return !Exists(PortB(), "fleet/A/old/one"); }, kPropagationMs));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(PortA(), "fleet/B/b/kept", "") == "2"; }, kPropagationMs));
    ASSERT_TRUE(Publish(PortA(), "new/one", "3"));
    EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/new/one"); }, kPropagationMs));
    EXPECT_FALSE(Exists(PortB(), "fleet/A/old/one"));
    EXPECT_EQ(0u, EtcdContents().count("/vantreld/hosts/A/old/one"));
}

TEST_F(MirrorFleetTest, TheMirrorOwnsTheLocalFleetSubtree)
{
    ASSERT_TRUE(Publish(PortA(), "svc/a", "real"));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/svc/a"); }, kPropagationMs));
    // A program on B overwrites an imported mapping and plants one of its
    // own in the subtree (in another letter case): the import puts back
    // what etcd says and removes the rest.
    ASSERT_TRUE(Publish(PortB(), "FLEET/a/svc/a", "forged"));
    ASSERT_TRUE(Publish(PortB(), "Fleet/Z/planted", "x"));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(PortB(), "fleet/A/svc/a", "") == "real"; }, kPropagationMs));
    EXPECT_TRUE(WaitFor([&] { return !Exists(PortB(), "fleet/Z/planted"); }, kPropagationMs));
    EXPECT_EQ(0u, EtcdContents().count("/vantreld/hosts/B/Fleet/Z/planted"));
}

TEST_F(MirrorFleetTest, ValuesEtcdHoldsThatTheDaemonWouldRefuseAreSkippedWithOneMessage)
{
    ASSERT_TRUE(Publish(PortB(), "own/key", "kept"));
    const std::string hosts = "/vantreld/hosts/";
    // "good" is held as a mirror holds a name; "Good" and "b" claim theirs
    // later.
    ASSERT_TRUE(WaitFor([&] { return EtcdContents().count(hosts + "B") == 1; }, kPropagationMs));
    ASSERT_TRUE(EtcdClaimName("good"));
    ASSERT_TRUE(EtcdClaimName("Good"));
    ASSERT_TRUE(EtcdClaimName("b"));
    ASSERT_TRUE(EtcdClaimName("ctl\x01host"));
    ASSERT_TRUE(EtcdPut(hosts + "good/x", "fine"));
    ASSERT_TRUE(EtcdPut(hosts + "Good/y", "same name but for case"));
    ASSERT_TRUE(EtcdPut(hosts + "b", "same name as B but for case"));
    ASSERT_TRUE(EtcdPut(hosts + "b/k", "same name as B but for case"));
    ASSERT_TRUE(EtcdPut(hosts + "ctl\x01host/k", "control character in the host"));
    ASSERT_TRUE(EtcdPut(hosts + "good/ctl\x1bkey", "control character in the key"));
    ASSERT_TRUE(EtcdPut(hosts + "good/zero", std::string("zero\0byte", 9)));
    ASSERT_TRUE(EtcdPut(hosts + "good/long", std::string(4090, 'L')));
    ASSERT_TRUE(EtcdPut(hosts + "good/z", "after the bad ones"));

    EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/good/z"); }, kPropagationMs));
    EXPECT_EQ("fine", Lookup(PortB(), "fleet/good/x", ""));
    for (const char* key : {"fleet/Good/y", "fleet/good/y", "fleet/b/k", "fleet/ctl\x01host/k",
                            "fleet/good/zero", "fleet/good/long"})
        EXPECT_FALSE(Exists(PortB(), key)) << key;
    EXPECT_EQ("kept", Lookup(PortB(), "own/key", ""));

    // Two more cycles, then each problem has been said exactly once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::string err = m_MirrorB.Err();
    for (const char* said :
         {"\"Good\" differs only in letter case from \"good\"",
          "\"b\" differs only in letter case from \"B\"", "ctl\\x01host", "ctl\\x1bkey",
          "\"zero\" of host \"good\" holds a zero byte", "fleet/good/long"})
        EXPECT_EQ(1, CountOccurrences(err, said)) << said << "\n" << err;
    EXPECT_TRUE(m_MirrorB.IsRunning());
}

} // namespace

namespace {

TEST_F(MirrorFleetTest, PublishesThatAFullTableRefusesAreRetriedAndReportedOnce)
{
    // B's daemon comes back with a table bound of 1 MiB; A exports more.
    unsigned short port = PortB();
    unsigned short operatorPort = m_DaemonB->OperatorPort();
    m_DaemonB->Stop();
    m_DaemonB = std::make_unique<daemontest::TestDaemon>();
    daemontest::DaemonSettings settings;
    settings.port = port;
    settings.operatorPort = operatorPort;
    settings.settingsText =
        "[VANTRELD]\nServiceLocatorPort = " + std::to_string(port) + "\nMaxTableMegabytes = 1\n";
    ASSERT_TRUE(m_DaemonB->Start(settings));

    const int count = 1200;
    const std::string content(1000, 'c');
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(Publish(PortA(), "bulk/" + std::to_string(i), content)) << i;
    auto importedOnB = [&] {
        std::string dump = daemontest::Exchange(PortB(), "GET /dumpinfo HTTP/1.0\r\n\r\n");
        return CountOccurrences(dump, ">fleet/A/bulk/");
    };
    ASSERT_TRUE(WaitFor(
        [&] { return m_MirrorB.Err().find("refused to store") != std::string::npos; }, 30000))
        << m_MirrorB.Err();
    int first = importedOnB();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, count);

    // Room again: the refused mappings get in at a later try.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(Delete(PortA(), "bulk/" + std::to_string(i)));
    EXPECT_TRUE(WaitFor([&] { return importedOnB() == count - 300; }, 30000)) << importedOnB();
    EXPECT_EQ(1, CountOccurrences(m_MirrorB.Err(), "refused to store")) << m_MirrorB.Err();
}

} // namespace

namespace {

// A writer of the cluster that is no mirror overwrites, deletes and plants
// keys below A's prefix, and plants mappings for a case variant of A's name:
// A puts its own keys back, B shows A's real mappings again, and a name that
// no live mirror holds is never imported, even after A has left.
TEST_F(MirrorFleetTest, ARogueWriterCannotSpoilAnotherHostsMappings)
{
    ASSERT_TRUE(Publish(PortA(), "svc/a", "real a"));
    ASSERT_TRUE(Publish(PortA(), "svc/b", "real b"));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/svc/b"); }, kPropagationMs));
    const std::map<std::string, std::string> real = {{"svc/a", "real a"}, {"svc/b", "real b"}};
    ASSERT_EQ(real, KeysOfA());

    const std::string hosts = "/vantreld/hosts/";
    ASSERT_TRUE(EtcdPut(hosts + "A/svc/a", "forged"));
    ASSERT_TRUE(EtcdDelete(hosts + "A/svc/b"));
    ASSERT_TRUE(EtcdPut(hosts + "A/planted", "forged"));
    ASSERT_TRUE(EtcdPut(hosts + "a/variant", "forged"));
    long forged = daemontest::NowMs();
    const long kRepairMs = 2000;
    EXPECT_TRUE(WaitFor([&] { return KeysOfA() == real; }, kRepairMs))
        << "etcd still forged after " << daemontest::NowMs() - forged << " ms";
    EXPECT_TRUE(WaitFor(
        [&] {
            return Lookup(PortB(), "fleet/A/svc/a", "") == "real a" &&
                   Exists(PortB(), "fleet/A/svc/b") && !Exists(PortB(), "fleet/A/planted");
        },
        kRepairMs));
    // The rogue's name key overwritten (kept by A), then deleted (claimed again).
    ASSERT_TRUE(EtcdPut(hosts + "A", "forged"));
    EXPECT_TRUE(WaitFor([&] { return EtcdContents()[hosts + "A"] == "A"; }, kRepairMs));
    ASSERT_TRUE(EtcdDelete(hosts + "A"));
    EXPECT_TRUE(WaitFor([&] { return EtcdContents()[hosts + "A"] == "A"; }, kRepairMs));
    EXPECT_TRUE(
        WaitFor([&] { return Lookup(PortB(), "fleet/A/svc/a", "") == "real a"; }, kRepairMs));

    m_MirrorA.Stop();
    EXPECT_TRUE(WaitFor([&] { return !Exists(PortB(), "fleet/A/svc/a"); }, kPropagationMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(Exists(PortB(), "fleet/a/variant"));
    EXPECT_FALSE(Exists(PortB(), "fleet/A/variant"));
}

// A third host takes a name that differs only in letter case from A's, a
// fourth A's very name: they export nothing and say so, B refuses the
// variant and says so, and once A has left the name is the third host's.
TEST_F(MirrorFleetTest, ANameDifferingOnlyInLetterCaseFromALiveHostIsRefusedOnBothSides)
{
    ASSERT_TRUE(Publish(PortA(), "svc/a", "from A"));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/svc/a"); }, kPropagationMs));
    daemontest::TestDaemon daemonC;
    ASSERT_TRUE(daemonC.Start());
    ASSERT_TRUE(Publish(daemonC.Port(), "svc/c", "from the variant"));
    MirrorProcess mirrorC;
    ASSERT_TRUE(mirrorC.Start(MirrorArgs(m_Etcd.Endpoints(), "a", daemonC, kTtl)));

    EXPECT_TRUE(WaitFor(
        [&] {
            return mirrorC.Err().find("\"a\" is held by the live host \"A\"") != std::string::npos;
        },
        kPropagationMs))
        << mirrorC.Err();
    EXPECT_TRUE(WaitFor(
        [&] {
            return m_MirrorB.Err().find("\"a\" differs only in letter case from \"A\"") !=
                   std::string::npos;
        },
        kPropagationMs))
        << m_MirrorB.Err();
    // C imports A as any host does, and A's mappings stay A's.
    EXPECT_TRUE(WaitFor([&] { return Exists(daemonC.Port(), "fleet/A/svc/a"); }, kPropagationMs));
    EXPECT_EQ(0u, EtcdContents().count("/vantreld/hosts/a/svc/c"));
    EXPECT_EQ("from A", Lookup(PortB(), "fleet/A/svc/a", ""));
    EXPECT_FALSE(Exists(PortB(), "fleet/a/svc/c"));

    // A fourth mirror with A's very name exports nothing either.
    daemontest::TestDaemon daemonD;
    ASSERT_TRUE(daemonD.Start());
    ASSERT_TRUE(Publish(daemonD.Port(), "svc/d", "from the second A"));
    MirrorProcess mirrorD;
    ASSERT_TRUE(mirrorD.Start(MirrorArgs(m_Etcd.Endpoints(), "A", daemonD, kTtl)));
    EXPECT_TRUE(WaitFor(
        [&] { return mirrorD.Err().find("held by another live mirror") != std::string::npos; },
        kPropagationMs))
        << mirrorD.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0u, EtcdContents().count("/vantreld/hosts/A/svc/d"));
    EXPECT_FALSE(Exists(PortB(), "fleet/A/svc/d"));
    EXPECT_EQ("from A", Lookup(PortB(), "fleet/A/svc/a", ""));
    mirrorD.Stop();

    m_MirrorA.Stop();
    EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/a/svc/c"); }, kPropagationMs + 1000));
    EXPECT_EQ(1, CountOccurrences(mirrorC.Err(), "is held by")) << mirrorC.Err();
    mirrorC.Stop();
}

} // namespace

namespace {

// The peak resident size of a process in KiB, 0 when unknown.
long PeakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A publishes far past B's import bounds while C has a few mappings: B
// takes A's part of the bounds and no more, all of C's, says so once, keeps
// its own publishes and its memory; room that returns is taken again.
TEST_F(MirrorFleetTest, AHostPublishingPastTheImportBoundsTakesItsPartAndNoMore)
{
    const int kMaxMappings = 100;
    unsigned short port = PortB();
    m_MirrorB.Stop();
    m_DaemonB->Stop();
    m_DaemonB = std::make_unique<daemontest::TestDaemon>();
    daemontest::DaemonSettings settings;
    settings.port = port;
    settings.settingsText =
        "[VANTRELD]\nServiceLocatorPort = " + std::to_string(port) + "\nMaxTableMegabytes = 1\n";
    ASSERT_TRUE(m_DaemonB->Start(settings));
    daemontest::TestDaemon daemonC;
    ASSERT_TRUE(daemonC.Start());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Publish(daemonC.Port(), "c/" + std::to_string(i), "from C"));
    MirrorProcess mirrorC;
    ASSERT_TRUE(mirrorC.Start(MirrorArgs(m_Etcd.Endpoints(), "C", daemonC, kTtl)));
    std::vector<std::string> argsB = MirrorArgs(m_Etcd.Endpoints(), "B", *m_DaemonB, kTtl);
    argsB.insert(argsB.end(), {"--max-import-mappings", std::to_string(kMaxMappings),
                               "--max-import-megabytes", "1"});
    ASSERT_TRUE(m_MirrorB.Start(argsB));
    ASSERT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/C/c/4"); }, kPropagationMs));
    long idleKb = PeakResidentKb(m_MirrorB.Pid());

    const int kBulk = 3000;
    const std::string content(1000, 'c');
    auto bulkKey = [](int i) {
        char name[32];
        snprintf(name, sizeof name, "bulk/%05d", i);
        return std::string(name);
    };
    for (int i = 0; i < kBulk; ++i)
        ASSERT_TRUE(Publish(PortA(), bulkKey(i), content)) << i;
    auto importedOnB = [&](const std::string& host) {
        std::string dump = daemontest::Exchange(PortB(), "GET /dumpinfo HTTP/1.0\r\n\r\n");
        return CountOccurrences(dump, ">fleet/" + host + "/");
    };
    // Two live hosts besides B: each may take half.
    const int kPart = kMaxMappings / 2;
    EXPECT_TRUE(WaitFor([&] { return importedOnB("A") == kPart; }, 20000)) << importedOnB("A");
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(Publish(PortB(), "own/" + std::to_string(i), content)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(kPart, importedOnB("A"));
    EXPECT_EQ(5, importedOnB("C"));
    EXPECT_EQ(1, CountOccurrences(m_MirrorB.Err(), "import bound: host \"A\"")) << m_MirrorB.Err();
#ifdef VANTRELD_TEST_RELEASE
    // Holding A's part and not A's 3 MB: within four times the bound of 1
    // MiB and 8 MiB of its idle size (measured in optimised builds without
    // a sanitizer only, whose shadow memory and quarantine users do not
    // have).
    long peakKb = PeakResidentKb(m_MirrorB.Pid());
    EXPECT_LT(peakKb - idleKb, (4 + 8) * 1024) << "idle " << idleKb << " KiB, peak " << peakKb;
#else
    (void)idleKb;
#endif

    // Room returns: A deletes mappings that B holds, and B takes the next.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Delete(PortA(), bulkKey(i)));
    EXPECT_TRUE(WaitFor([&] { return Exists(PortB(), "fleet/A/" + bulkKey(kPart + 9)); }, 15000));
    EXPECT_EQ(kPart, importedOnB("A"));
    // C leaves: A's part is the whole bound.
    mirrorC.Stop();
    // C's name and lease must run out first; a loaded machine may take a while.
    EXPECT_TRUE(WaitFor([&] { return importedOnB("A") == kMaxMappings; }, 15000))
        << importedOnB("A");
    EXPECT_EQ(0, importedOnB("C"));
    EXPECT_TRUE(Exists(PortB(), "own/19"));
}

} // namespace
