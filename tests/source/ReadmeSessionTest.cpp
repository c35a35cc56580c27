// The README's curl session, run as printed against a daemon of its own: each
// command (pointed at this daemon's port) must print what the README shows.
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace daemontest;

namespace {

TEST(Readme, TheCurlSessionPrintsWhatTheReadmeShows)
{
    ASSERT_EQ(0, system("command -v curl >/dev/null 2>&1")) << "curl is missing: run scripts/deps";
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    char work[] = "/tmp/vantreld-readme.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(work));
    const std::string root = TEST_SOURCE_DIR "/..";
    const std::string command =
        "bash '" + root + "/tests/docs/readme-blocks.sh' session '" + root +
        "/README.md' '### A session with curl' " + work +
        " 's/127\\.0\\.0\\.1:3580/127.0.0.1:" + std::to_string(daemon.Port()) + "/g' 2>&1";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, run);
    std::string output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, run)) > 0)
        output.append(buffer, count);
    int status = pclose(run);
    rmdir(work);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

} // namespace
