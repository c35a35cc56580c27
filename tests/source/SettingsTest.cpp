// The real daemon honours its settings file: the port it listens on and the
// two restrictions to local peers, seen from 127.0.0.1 and from 127.0.0.2
// (a peer that is not this machine).
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace daemontest;

namespace {

const std::string kPublish = "GET /publish?svc=port%3D%25p HTTP/1.0\r\n\r\n";
const char kRemote[] = "127.0.0.2";

bool Published(const std::string& reply)
{
    return reply.rfind("HTTP/1.0 200 Found\r\n", 0) == 0;
}

TEST(Settings, ListensOnThePortOfItsSettingsFile)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.settingsText =
        "; written by the test\n[VANTRELD]\nServiceLocatorPort = " + std::to_string(settings.port) +
        "\n";
    ASSERT_TRUE(daemon.Start(settings));
    EXPECT_EQ(daemon.Port(), settings.port);
    EXPECT_TRUE(Published(Exchange(daemon.Port(), kPublish)));
    EXPECT_EQ(Exchange(daemon.Port(), "GET /svc?80 HTTP/1.0\r\n\r\n"), "port=80");
}

TEST(Settings, RestrictionsToLocalPeers)
{
    struct Row {
        const char* name;
        const char* acceptLocalOnly;
        const char* modifyLocalOnly;
        bool remoteConnectionRefused;
        bool remotePublishRefused;
    } rows[] = {
        {"defaults", "", "", false, true},
        {"accept local only forces modify local only", "True", "False", true, true},
        {"both off lets other machines publish", "False", "False", false, false},
        {"1 is not a boolean and keeps the default", "", "1", false, true},
    };
    for (const Row& row : rows) {
        TestDaemon daemon;
        DaemonSettings settings;
        settings.acceptLocalOnly = row.acceptLocalOnly;
        settings.modifyLocalOnly = row.modifyLocalOnly;
        ASSERT_TRUE(daemon.Start(settings)) << row.name;

        std::string remotePublish = Exchange(daemon.Port(), kPublish, kRemote);
        if (row.remotePublishRefused)
            EXPECT_EQ(remotePublish, kForbiddenDocument) << row.name;
        else
            EXPECT_TRUE(Published(remotePublish)) << row.name << ": " << remotePublish;

        // A lookup tells a refused connection from a served one.
        std::string remoteLookup =
            Exchange(daemon.Port(), "GET /nothing HTTP/1.0\r\n\r\n", kRemote);
        if (row.remoteConnectionRefused)
            EXPECT_EQ(remoteLookup, kForbiddenDocument) << row.name;
        else
            EXPECT_NE(remoteLookup, kForbiddenDocument) << row.name;

        EXPECT_TRUE(Published(Exchange(daemon.Port(), kPublish))) << row.name;
    }
}

TEST(Settings, KeysOfAnotherSectionAreIgnored)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.settingsText = "[OTHER]\nModifyLocalOnly=False\n[VANTRELD]\nServiceLocatorPort=" +
                            std::to_string(settings.port) + "\n";
    ASSERT_TRUE(daemon.Start(settings));
    EXPECT_EQ(Exchange(daemon.Port(), kPublish, kRemote), kForbiddenDocument);
}

} // namespace

namespace {

// A restriction that is not written as a boolean is not taken, and the
// daemon says so on standard error while it serves with the default.
TEST(Settings, AnUnusableValueIsReportedAndTheDaemonServesWithTheDefault)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.acceptLocalOnly = "yes";
    ASSERT_TRUE(daemon.Start(settings));
    EXPECT_NE(Exchange(daemon.Port(), "GET /nothing HTTP/1.0\r\n\r\n", kRemote),
              kForbiddenDocument);
    ProcessResult result = daemon.Stop();
    EXPECT_EQ(result.err, "vantreld: " + daemon.SettingsOverride() +
                              "/vantreld/vantreld.ini: AcceptLocalOnly = yes is not a boolean "
                              "(True or False); using False\n");
}

} // namespace
