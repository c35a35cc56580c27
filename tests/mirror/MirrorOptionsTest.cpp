// The command line: what is refused before anything starts.
#include "MirrorHelpers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace mirrortest;

namespace {

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* said; // in the message on standard error
};

// Runs the program once per case and expects exit status 2, a message that names the culprit, and
// the usage text.
TEST(MirrorOptionsTest, InvalidArgumentsAreRefusedWithStatusTwo)
{
    // Files such as /etc/passwd serve only as readable paths, so those cases fail on the missing
    // partner option and not on reading. 65536 is one above the highest port.
    const std::vector<OptionCase> cases = {
        {"name with slash", {"--name", "a/b"}, "--name:"},
        {"name with control character", {"--name", "a\tb"}, "--name:"},
        {"empty name", {"--name="}, "--name:"},
        {"port not a number", {"--port", "80x"}, "--port:"},
        {"port out of range", {"--port", "65536"}, "--port:"},
        {"ttl too short", {"--ttl", "1"}, "--ttl:"},
        {"etcd not a URL", {"--etcd", "127.0.0.1:2379"}, "--etcd:"},
        {"one bad URL of two", {"--etcd", "http://127.0.0.1:1,ftp://x"}, "--etcd:"},
        {"empty prefix", {"--prefix", ""}, "--prefix:"},
        {"unknown option", {"--verbose", "1"}, "unknown option: --verbose"},
        {"missing value", {"--name"}, "--name: a value is missing"},
        {"user without a password", {"--user", "a"}, "VANTRELD_MIRROR_PASSWORD"},
        {"password file missing",
         {"--user", "a", "--password-file", "/nonexistent"},
         "--password-file: cannot read"},
        {"empty password file",
         {"--user", "a", "--password-file", "/dev/null"},
         "--password-file: its first line"},
        {"password without a user", {"--password-file", "/etc/passwd"}, "which --user"},
        {"certificate without its key", {"--cert", "/etc/passwd"}, "--cert and --key"},
        {"unreadable CA file", {"--cacert", "/nonexistent"}, "--cacert: cannot read"},
        {"import bound of zero", {"--max-import-mappings", "0"}, "--max-import-mappings:"},
        {"import megabytes too many",
         {"--max-import-megabytes", "4097"},
         "--max-import-megabytes:"},
    };
    for (const OptionCase& c : cases) {
        // A new process for each case; its destructor stops and reaps it even when an assertion
        // leaves the loop early.
        MirrorProcess mirror;
        // The variable is set for every case, so the outcome does not depend on a password in the
        // environment of whoever runs the tests.
        ASSERT_TRUE(mirror.Start(c.args, {"VANTRELD_MIRROR_PASSWORD="})) << c.name;
        int status = mirror.WaitForExit(5000);
        // A mirror that accepted the arguments would go on running, which shows here as -1 after 5
        // seconds.
        ASSERT_NE(-1, status) << c.name << ": still running";
        // WEXITSTATUS has a meaning only after a normal exit, so a crash by signal fails at
        // WIFEXITED.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.name;
        EXPECT_NE(std::string::npos, mirror.Err().find(c.said)) << c.name << ": " << mirror.Err();
        EXPECT_NE(std::string::npos, mirror.Err().find("usage: vantreld-mirror")) << c.name;
    }
}

TEST(MirrorOptionsTest, HelpPrintsTheUsageAndSucceeds)
{
    MirrorProcess mirror;
    ASSERT_TRUE(mirror.Start({"--help"}));
    int status = mirror.WaitForExit(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Position 0 means that nothing, such as an error message, comes before the usage; the
    // refusals above only need it somewhere in the log.
    EXPECT_EQ(0u, mirror.Err().find("usage: vantreld-mirror"));
}

TEST(MirrorOptionsTest, VersionPrintsTheVersionAndSucceeds)
{
    MirrorProcess mirror;
    ASSERT_TRUE(mirror.Start({"--version"}));
    int status = mirror.WaitForExit(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Compares the whole log, so a new version number or any extra line of output needs a change
    // here.
    EXPECT_EQ(mirror.Err(), "vantreld-mirror 1.0.0\n");
}

} // namespace
