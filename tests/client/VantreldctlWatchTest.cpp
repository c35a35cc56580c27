// vantreldctl watch and status against the real daemon's operator port,
// found through the daemon's settings file: the changes after a revision
// and as they happen, the prefix rule, the JSON lines, the health report,
// and the exit statuses when the feed cannot serve.
#include "DaemonHelpers.h"
#include "OperatorHelpers.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using clienttest::ProgramRun;
using clienttest::RunProgram;
using daemontest::TestDaemon;

namespace {

const long kRunLimitMs = 20000;
// A watch runs until it is stopped: it is given this long, then killed.
const long kWatchMs = 1500;

// Runs vantreldctl with the daemon's settings directory, so that it finds
// the daemon's ports as a user would.
ProgramRun Ctl(const TestDaemon& daemon, std::vector<std::string> args,
               long limitMs = kRunLimitMs) {
    args.insert(args.begin(), VANTRELDCTL_BINARY);
    return RunProgram(args, {"ZVPUBAPPDATADIR=" + daemon.SettingsOverride()}, limitMs);
}

bool Change(const TestDaemon& daemon, const std::string& target) {
    return daemontest::Exchange(daemon.Port(), "GET " + target + " HTTP/1.0\r\n\r\n")
               .rfind("HTTP/1.0 200", 0) == 0;
}

TEST(VantreldctlWatchTest, ChangesAfterARevisionInTextAndJson) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    for (const char* target : {"/publish?svc/a=x%09y%5C", "/publish?other/raw=%FF", "/delete?svc/a",
                               "/publish?Svc/B=1", "/deletetree?svc"})
        ASSERT_TRUE(Change(daemon, target)) << target;

    ProgramRun all = Ctl(daemon, {"watch", "--since", "0"}, kWatchMs);
    EXPECT_TRUE(all.timedOut) << all.err;
    EXPECT_EQ(all.out, "1\tput\tsvc/a\tx\\ty\\\\\n"
                       "2\tput\tother/raw\t\xff\n"
                       "3\tdelete\tsvc/a\t\n"
                       "4\tput\tSvc/B\t1\n"
                       "5\tdeletetree\tsvc\t\n");
    EXPECT_EQ(all.err, "");

    // The prefix compares without letter case; options may follow the
    // command word.
    ProgramRun svc = Ctl(daemon, {"watch", "-o", "json", "--since", "2", "SVC"}, kWatchMs);
    EXPECT_EQ(svc.out, "{\"revision\": 3, \"kind\": \"delete\", \"key\": \"svc/a\"}\n"
                       "{\"revision\": 4, \"kind\": \"put\", \"key\": \"Svc/B\", \"content\": "
                       "\"1\"}\n"
                       "{\"revision\": 5, \"kind\": \"deletetree\", \"key\": \"svc\"}\n");
    ProgramRun raw = Ctl(daemon, {"-o", "json", "watch", "--since=1", "other"}, kWatchMs);
    EXPECT_EQ(raw.out, "{\"revision\": 2, \"kind\": \"put\", \"key\": \"other/raw\", "
                       "\"content_base64\": \"/w==\"}\n");
}

TEST(VantreldctlWatchTest, ChangesAsTheyHappen) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(Change(daemon, "/publish?before=0"));
    ProgramRun run;
    std::thread watcher([&] { run = Ctl(daemon, {"watch", "live"}, 4000); });
    // Publish once the watch waits on the daemon.
    long end = daemontest::NowMs() + 3000;
    while (daemontest::OperatorGet(daemon.OperatorPort(), "/metrics")
                   .body.find("\nvantreld_watchers_waiting 1\n") == std::string::npos &&
           daemontest::NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Change(daemon, "/publish?elsewhere=1"));
    ASSERT_TRUE(Change(daemon, "/publish?live/x=2"));
    ASSERT_TRUE(Change(daemon, "/deletetree?live"));
    watcher.join();
    EXPECT_EQ(run.out, "3\tput\tlive/x\t2\n4\tdeletetree\tlive\t\n") << run.err;
}

TEST(VantreldctlWatchTest, StatusAndWhatStopsAWatch) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    ASSERT_TRUE(Change(daemon, "/publish?a=1"));
    ProgramRun status = Ctl(daemon, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    for (const char* line : {"status: ok\n", "revision: 1\n", "entries: 1\n"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << status.out;
    ProgramRun json = Ctl(daemon, {"status", "-o", "json"});
    EXPECT_EQ(json.out.rfind("{\"status\":\"ok\"", 0), 0u) << json.out;

    TestDaemon noFeed;
    daemontest::DaemonSettings settings;
    settings.extraSettings = "ChangeLogEntries = 0\n";
    ASSERT_TRUE(noFeed.Start(settings));
    struct Case {
        const char* name;
        const TestDaemon& daemon;
        std::vector<std::string> args;
        int status;
        const char* errPart;
    } cases[] = {
        {"a revision not held", daemon, {"watch", "--since", "7"}, 2, "no longer held"},
        {"no change log", noFeed, {"watch"}, 1, "404"},
        {"another daemon's port", daemon, {"--port", "1", "status"}, 3, "--operator-port"},
        {"no such operator port", daemon, {"--operator-port", "1", "watch"}, 3, "no connection"},
        {"not a revision", daemon, {"watch", "--since", "x"}, 2, "--since"},
    };
    for (const Case& c : cases) {
        ProgramRun run = Ctl(c.daemon, c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << ": " << run.err;
        EXPECT_FALSE(run.timedOut) << c.name;
    }
}

} // namespace
