// etcd's own protection: authentication on and one role per host, set up
// with etcdctl as the mirror's manual page shows (each host's mirror works
// with its own credentials, which cannot write below another host's
// prefix), and members that serve TLS only and ask for client certificates.
#include "DaemonHelpers.h"
#include "EtcdGateway.h"
#include "MirrorHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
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
    // Tokens that expire within the test: the mirrors must ask again.
    etcd.AddMemberOptions({"--auth-token=simple", "--auth-token-ttl=1"});
    ASSERT_TRUE(etcd.Start()) << "etcd (Debian package etcd-server) did not start";
    ASSERT_TRUE(SetUpRoles(etcd, {"A", "B"})) << "etcdctl comes with Debian's etcd-client";

    daemontest::TestDaemon daemonA;
    daemontest::TestDaemon daemonB;
    ASSERT_TRUE(daemonA.Start());
    ASSERT_TRUE(daemonB.Start());
    // A's password from a file, B's from the environment.
    const std::string passwordFile = daemonA.Directory() + "/etcd-password";
    std::ofstream(passwordFile) << Password("A") << "\n";
    std::vector<std::string> argsA = MirrorArgs(etcd.Endpoints(), "A", daemonA, kTtl);
    argsA.insert(argsA.end(), {"--user", "A", "--password-file", passwordFile});
    std::vector<std::string> argsB = MirrorArgs(etcd.Endpoints(), "B", daemonB, kTtl);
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
    // The tokens have expired meanwhile; a change still goes through.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(Publish(daemonA.Port(), "svc/later", "after the token"));
    EXPECT_TRUE(
        WaitFor([&] { return Exists(daemonB.Port(), "fleet/A/svc/later"); }, kPropagationMs))
        << mirrorA.Err() << mirrorB.Err();
    EXPECT_TRUE(mirrorA.IsRunning());
    EXPECT_TRUE(mirrorB.IsRunning());
}

// A certificate authority, a certificate for the member at 127.0.0.1 and
// one for clients, made with openssl in dir.
bool MakeCertificates(const std::string& dir)
{
    const std::string script =
        "set -e; cd '" + dir +
        "'\n"
        "key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca\n"
        "for who in server client; do\n"
        "  openssl req $key -keyout $who.key -out $who.csr -subj /CN=$who\n"
        "  printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth,clientAuth\\n' > "
        "$who.ext\n"
        "  openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $who.ext -out $who.pem\n"
        "done\n";
    ChildProcess shell;
    if (!shell.Start({"/bin/sh", "-c", script}, dir + "/openssl.log"))
        return false;
    int status = shell.WaitForExit(30000);
    if (status == -1)
        shell.Stop(SIGKILL, 1000);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "openssl failed: " << shell.Log();
        return false;
    }
    return true;
}

// Members that serve TLS only and ask every client for a certificate: the
// mirrors work with --cacert, --cert and --key, and a client without a
// certificate, or that does not trust the members' authority, gets nothing.
TEST(MirrorTls, MembersAskingForClientCertificatesServeMirrorsThatGiveThem)
{
    char pattern[] = "/tmp/vantreld-tls.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{dir};
    ASSERT_TRUE(MakeCertificates(dir));
    const std::string ca = dir + "/ca.pem";
    EtcdCluster etcd(1);
    etcd.UseTls(ca, dir + "/server.pem", dir + "/server.key", dir + "/client.pem",
                dir + "/client.key");
    ASSERT_TRUE(etcd.Start()) << "etcd did not start with TLS";

    daemontest::TestDaemon daemonA;
    daemontest::TestDaemon daemonB;
    ASSERT_TRUE(daemonA.Start());
    ASSERT_TRUE(daemonB.Start());
    const std::vector<std::string> tls = {"--cacert",          ca,      "--cert",
                                          dir + "/client.pem", "--key", dir + "/client.key"};
    std::vector<std::string> argsA = MirrorArgs(etcd.Endpoints(), "A", daemonA, kTtl);
    std::vector<std::string> argsB = MirrorArgs(etcd.Endpoints(), "B", daemonB, kTtl);
    argsA.insert(argsA.end(), tls.begin(), tls.end());
    argsB.insert(argsB.end(), tls.begin(), tls.end());
    MirrorProcess mirrorA;
    MirrorProcess mirrorB;
    ASSERT_TRUE(mirrorA.Start(argsA));
    ASSERT_TRUE(mirrorB.Start(argsB));
    ASSERT_TRUE(Publish(daemonA.Port(), "svc/a", "over TLS"));
    EXPECT_TRUE(WaitFor([&] { return Lookup(daemonB.Port(), "fleet/A/svc/a", "") == "over TLS"; },
                        kPropagationMs))
        << mirrorA.Err() << mirrorB.Err();

    mirror::EtcdCredentials trustOnly;
    trustOnly.caFile = ca;
    mirror::EtcdGateway withoutCertificate(mirror::EtcdAccess(etcd.EndpointList(), trustOnly));
    EXPECT_NE(mirror::EtcdStatus::Ok, withoutCertificate.txn({{false, "/x", "x", 0}}));
    mirror::EtcdCredentials certificateOnly;
    certificateOnly.certFile = dir + "/client.pem";
    certificateOnly.keyFile = dir + "/client.key";
    mirror::EtcdGateway distrusting(mirror::EtcdAccess(etcd.EndpointList(), certificateOnly));
    EXPECT_NE(mirror::EtcdStatus::Ok, distrusting.txn({{false, "/x", "x", 0}}));
    EXPECT_NE(distrusting.lastError().find("certificate"), std::string::npos)
        << distrusting.lastError();
}

} // namespace
