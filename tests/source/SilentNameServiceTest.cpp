// A name service that never answers must not stall the daemon: it looks
// its host name up once at start-up, so refusing a peer of another machine
// (the listener with AcceptLocalOnly, a change with the default settings)
// waits for no lookup.
//
// The test makes its own network, host-name and mount namespaces: a host
// name that no hosts file lists, a resolver configuration that names a
// server on the private loopback which takes queries and never answers, and
// a fresh /tmp. It skips, saying why, when not run by root (the files it
// replaces are root's), when the namespaces cannot be made, and in
// sanitizer builds (whose runtime needs /proc in the daemon's new root).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonHelpers.h"

using namespace daemontest;

namespace {

// Each lookup of the host name waits this long for the silent server.
const long kResolverTimeoutMs = 2000;
const int kRefusals = 4;

// Replaces a file of the system by one with the given text, in this mount
// namespace only.
bool ReplaceSystemFile(const std::string& path, const std::string& text)
{
    std::string replacement = "/tmp/.silent-" + path.substr(path.rfind('/') + 1);
    return WriteWholeFile(replacement, text) &&
           mount(replacement.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

class SilentNameService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifdef VANTRELD_TEST_SANITIZED
        s_SkipReason = "sanitizer build: its runtime needs /proc in the daemon's new root";
        return;
#endif
        if (getuid() != 0) {
            s_SkipReason = "needs root to replace the name-service files in a namespace";
            return;
        }
        if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0) {
            s_SkipReason = std::string("no private namespaces: ") + strerror(errno);
            return;
        }
        const char name[] = "vantreld-silent-name-service";
        if (sethostname(name, sizeof name - 1) != 0 || !BringLoopbackUp() ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            s_SetupError = std::string("cannot set up the namespaces: ") + strerror(errno);
            return;
        }
        s_SetupError = MountPrivateTmp({VANTRELD_BINARY, TEST_SOURCE_DIR});
        if (!s_SetupError.empty())
            return;
        std::string options =
            "options timeout:" + std::to_string(kResolverTimeoutMs / 1000) + " attempts:1\n";
        if (!ReplaceSystemFile("/etc/hosts", "127.0.0.1 localhost\n") ||
            !ReplaceSystemFile("/etc/nsswitch.conf", "hosts: files dns\n") ||
            !ReplaceSystemFile("/etc/resolv.conf", "nameserver 127.0.0.1\n" + options)) {
            s_SetupError = std::string("cannot replace the name-service files: ") + strerror(errno);
            return;
        }
        // Takes the queries and never answers them.
        s_SilentServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s_SilentServer < 0 ||
            bind(s_SilentServer, (struct sockaddr*)&address, sizeof address) != 0)
            s_SetupError = std::string("cannot bind the silent name server: ") + strerror(errno);
    }

    static void TearDownTestSuite()
    {
        if (s_SilentServer >= 0)
            close(s_SilentServer);
        s_SilentServer = -1;
    }

    void SetUp() override
    {
        if (!s_SkipReason.empty())
            GTEST_SKIP() << s_SkipReason;
        ASSERT_EQ(s_SetupError, "");
    }

    static std::string s_SkipReason;
    static std::string s_SetupError;
    static int s_SilentServer;
};

std::string SilentNameService::s_SkipReason;
std::string SilentNameService::s_SetupError;
int SilentNameService::s_SilentServer = -1;

TEST_F(SilentNameService, RefusalsOfOtherMachinesWaitForNoLookup)
{
    struct Case {
        const char* name;
        const char* acceptLocalOnly;
    };
    const Case cases[] = {
        {"the listener refuses with AcceptLocalOnly", "True"},
        {"a change is refused with the default settings", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDaemon daemon;
        DaemonSettings settings;
        settings.acceptLocalOnly = c.acceptLocalOnly;
        ASSERT_TRUE(daemon.Start(settings)) << daemon.Stop().err;
        long start = NowMs();
        for (int i = 0; i < kRefusals; ++i)
            EXPECT_EQ(Exchange(daemon.Port(), "GET /publish?silent/key=value HTTP/1.0\r\n\r\n",
                               "127.0.0.2", 3 * kRefusals * kResolverTimeoutMs),
                      kForbiddenDocument);
        // One lookup per refusal would take kRefusals resolver time-outs.
        EXPECT_LT(NowMs() - start, kRefusals * kResolverTimeoutMs / 2);
        EXPECT_EQ(daemon.Stop().exitStatus, 0);
    }
}

} // namespace
