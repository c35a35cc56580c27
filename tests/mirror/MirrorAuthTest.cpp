// etcd with authentication on and one role per host, set up with etcdctl as
// the mirror's manual page shows: each host's mirror works with its own
// credentials, and those credentials cannot write below another host's
// prefix.
#include "DaemonHelpers.h"
#include "EtcdGateway.h"
#include "MirrorHelpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

using namespace mirrortest;

namespace {

const int kTtl = 3;
const long kPropagationMs = 3000;

std::string Password(const std::string& host)
{
    return "secret of " + host;
}

mirror::EtcdAccess As(EtcdCluster& etcd, const std::string& user, const std::string& password)
{
    mirror::EtcdCredentials credentials;
    credentials.user = user;
    credentials.password = password;
    return mirror::EtcdAccess(etcd.EndpointList(), credentials);
}

// The roles of the manual page: a host reads the whole fleet and writes its
// own name key and the keys below its own prefix.
bool SetUpRoles(EtcdCluster& etcd, const std::vector<std::string>& hosts)
{
    std::vector<std::vector<std::string>> steps = {{"user", "add", "root:root secret"},
                                                   {"user", "grant-role", "root", "root"}};
    for (const std::string& host : hosts) {
        const std::string role = "vantreld-" + host;
        const std::string own = "/vantreld/hosts/" + host;
        steps.push_back({"role", "add", role});
        steps.push_back(
            {"role", "grant-permission", role, "--prefix=true", "read", "/vantreld/hosts/"});
        steps.push_back({"role", "grant-permission", role, "readwrite", own});
        steps.push_back(
            {"role", "grant-permission", role, "--prefix=true", "readwrite", own + "/"});
        steps.push_back({"user", "add", host + ":" + Password(host)});
        steps.push_back({"user", "grant-role", host, role});
    }
    steps.push_back({"auth", "enable"});
    for (const auto& step : steps) {
        std::string output;
        if (!etcd.Etcdctl(step, &output)) {
            ADD_FAILURE() << "etcdctl failed: " << output;
            return false;
        }
    }
    return true;
}

TEST(MirrorAuth, EachHostWritesOnlyBelowItsOwnPrefix)
{
    EtcdCluster etcd(1);
    ASSERT_TRUE(etcd.Start()) << "etcd (Debian package etcd-server) did not start";
    ASSERT_TRUE(SetUpRoles(etcd, {"A", "B"})) << "etcdctl comes with Debian's etcd-client";

    daemontest::TestDaemon daemonA;
    daemontest::TestDaemon daemonB;
    ASSERT_TRUE(daemonA.Start());
    ASSERT_TRUE(daemonB.Start());
    // A's password from a file, B's from the environment.
    const std::string passwordFile = daemonA.Directory() + "/etcd-password";
    std::ofstream(passwordFile) << Password("A") << "\n";
    std::vector<std::string> argsA = MirrorArgs(etcd.Endpoints(), "A", daemonA.Port(), kTtl);
    argsA.insert(argsA.end(), {"--user", "A", "--password-file", passwordFile});
    std::vector<std::string> argsB = MirrorArgs(etcd.Endpoints(), "B", daemonB.Port(), kTtl);
    argsB.insert(argsB.end(), {"--user", "B"});
    MirrorProcess mirrorA;
    MirrorProcess mirrorB;
    ASSERT_TRUE(mirrorA.Start(argsA));
    ASSERT_TRUE(mirrorB.Start(argsB, {"VANTRELD_MIRROR_PASSWORD=" + Password("B")}));

    ASSERT_TRUE(Publish(daemonA.Port(), "svc/a", "from A"));
    ASSERT_TRUE(Publish(daemonB.Port(), "svc/b", "from B"));
    EXPECT_TRUE(WaitFor([&] { return Lookup(daemonB.Port(), "fleet/A/svc/a", "") == "from A"; },
                        kPropagationMs))
        << mirrorB.Err();
    EXPECT_TRUE(WaitFor([&] { return Lookup(daemonA.Port(), "fleet/B/svc/b", "") == "from B"; },
                        kPropagationMs))
        << mirrorA.Err();

    // A's credentials write below A's prefix and nowhere else.
    mirror::EtcdGateway asA(As(etcd, "A", Password("A")));
    EXPECT_EQ(mirror::EtcdStatus::Ok, asA.txn({{false, "/vantreld/hosts/A/extra", "x", 0}}))
        << asA.lastError();
    EXPECT_EQ(mirror::EtcdStatus::Ok, asA.txn({{true, "/vantreld/hosts/A/extra", "", 0}}));
    const std::vector<mirror::EtcdOp> forgeries = {
        {false, "/vantreld/hosts/B/svc/b", "forged", 0},
        {true, "/vantreld/hosts/B/svc/b", "", 0},
        {false, "/vantreld/hosts/B", "A", 0},
        {false, "/vantreld/hosts/b/svc/b", "a case variant", 0},
        {false, "/vantreld/elsewhere", "x", 0},
    };
    const int kPermissionDenied = 7;
    for (const mirror::EtcdOp& op : forgeries) {
        SCOPED_TRACE(op.key);
        EXPECT_EQ(mirror::EtcdStatus::Refused, asA.txn({op}));
        EXPECT_EQ(kPermissionDenied, asA.lastErrorCode()) << asA.lastError();
    }
    // Without credentials, and with a wrong password, nothing is written.
    mirror::EtcdGateway anonymous(etcd.EndpointList());
    EXPECT_EQ(mirror::EtcdStatus::Refused,
              anonymous.txn({{false, "/vantreld/hosts/B/svc/b", "forged", 0}}));
    mirror::EtcdGateway wrong(As(etcd, "A", "wrong"));
    EXPECT_NE(mirror::EtcdStatus::Ok, wrong.txn({{false, "/vantreld/hosts/A/x", "x", 0}}));
    EXPECT_NE(wrong.lastError().find("not admitted"), std::string::npos) << wrong.lastError();

    EXPECT_EQ("from B", Lookup(daemonA.Port(), "fleet/B/svc/b", ""));
    EXPECT_TRUE(mirrorA.IsRunning());
    EXPECT_TRUE(mirrorB.IsRunning());
}

} // namespace
