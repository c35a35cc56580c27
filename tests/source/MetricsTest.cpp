// The operator port's /metrics page as Prometheus tools read it: promtool
// accepts the exposition, and a real Prometheus server on loopback scrapes
// the daemon and answers a query with the table's entry count. Both tools
// come with Debian's prometheus package (scripts/deps installs it).
#include "DaemonHelpers.h"
#include "OperatorHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves declaring this to the program; it is passed to posix_spawnp so that the server runs
// with this process's environment.
extern char** environ;

using namespace daemontest;

namespace {

bool HaveProgram(const char* name)
{
    // "command -v" is built into the shell, so it needs system(), which runs one; its output is
    // dropped and only the exit status counts.
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// The value of the first sample of a series (name with its labels, as the
// page writes it), or -1.
double Sample(const std::string& page, const std::string& series)
{
    // The newline in front ties the match to the start of a line and the space behind ends the
    // name, so neither a comment line nor a longer series name matches. A sample on the page's
    // very first line would not be found.
    size_t at = page.find("\n" + series + " ");
    if (at == std::string::npos)
        return -1;
    // The 2 skips that newline and space; atof stops at the end of the number.
    return atof(page.c_str() + at + series.size() + 2);
}

class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!HaveProgram("promtool") || !HaveProgram("prometheus"))
            GTEST_SKIP() << "promtool and prometheus (Debian package prometheus) are not installed";
        ASSERT_TRUE(m_Daemon.Start());
        // The counts both tests rely on start here: three publishes and one delete make revision 4
        // with 2 entries left, then come four lookups that hit and one that misses.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(PublishOn(m_Daemon.Port(), "svc/" + std::to_string(i), "v"));
        ASSERT_TRUE(DeleteOn(m_Daemon.Port(), "svc/2"));
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(Exchange(m_Daemon.Port(), "GET /svc/0 HTTP/1.0\r\n\r\n"), "v");
        ASSERT_EQ(Exchange(m_Daemon.Port(), "GET /nothing HTTP/1.0\r\n\r\n"), kNotFoundDocument);
    }
    TestDaemon m_Daemon;
};

TEST_F(MetricsTest, PromtoolAcceptsTheExpositionAndItCountsWhatHappened)
{
    OperatorReply reply = OperatorGet(m_Daemon.OperatorPort(), "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& page = reply.body;
    // A lookup that hits is answered with the bare content, no status line, and is counted under
    // "raw".
    EXPECT_EQ(Sample(page, "vantreld_requests_total{command=\"lookup\",status=\"raw\"}"), 4);
    EXPECT_EQ(Sample(page, "vantreld_requests_total{command=\"lookup\",status=\"404\"}"), 1);
    EXPECT_EQ(Sample(page, "vantreld_requests_total{command=\"publish\",status=\"200\"}"), 3);
    EXPECT_EQ(Sample(page, "vantreld_table_entries"), 2);
    // 3 publishes + 1 delete; lookups do not raise the revision.
    EXPECT_EQ(Sample(page, "vantreld_revision"), 4);
    EXPECT_EQ(Sample(page, "vantreld_changelog_oldest_revision"), 1);
    EXPECT_EQ(Sample(page, "vantreld_table_bytes_bound"), 64.0 * 1024 * 1024);
    EXPECT_GT(Sample(page, "vantreld_start_time_seconds"), 1.6e9);

    std::string file = m_Daemon.Directory() + "/metrics.txt";
    ASSERT_TRUE(WriteWholeFile(file, page));
    std::string command = "promtool check metrics < " + file + " > " + file + ".out 2>&1";
    EXPECT_EQ(system(command.c_str()), 0) << ReadWholeFile(file + ".out");
    // Exit status 0 is not enough: a remark printed by promtool fails the test too.
    EXPECT_EQ(ReadWholeFile(file + ".out"), "");
}

TEST_F(MetricsTest, APrometheusServerScrapesTheDaemonAndAnswersWithTheEntryCount)
{
    unsigned short webPort = FindFreePort();
    std::string dir = m_Daemon.Directory() + "/prometheus";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // Prometheus scrapes once a minute by default, which could outlast the 30 s allowed for the
    // query below.
    ASSERT_TRUE(WriteWholeFile(dir + "/prometheus.yml",
                               "global:\n  scrape_interval: 1s\n"
                               "scrape_configs:\n  - job_name: vantreld\n    static_configs:\n"
                               "      - targets: ['127.0.0.1:" +
                                   std::to_string(m_Daemon.OperatorPort()) + "']\n"));
    std::string config = "--config.file=" + dir + "/prometheus.yml";
    std::string storage = "--storage.tsdb.path=" + dir + "/data";
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(webPort);
    std::string log = dir + "/log.txt";
    // The pointers belong to the strings above, which must stay alive and unchanged until the
    // spawn.
    const char* argv[] = {"prometheus", config.c_str(), storage.c_str(), listen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: descriptor 1 is opened on the log first and then copied to 2. The other way
    // round, stderr would go to the test's own stdout.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawnp(&pid, "prometheus", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The query answers once a scrape has stored a sample: within 30 s.
    std::string value;
    long deadline = NowMs() + 30000;
    while (NowMs() < deadline && value.empty()) {
        // While no complete reply comes, the parsed body is empty and Json() gives a value that is
        // no object, so the loop sleeps and asks again.
        std::string raw =
            Exchange(webPort, "GET /api/v1/query?query=vantreld_table_entries HTTP/1.0\r\n\r\n",
                     nullptr, 2000);
        nlohmann::json body = ParseOperatorReply(raw).Json();
        // An instant query answers with a list of series, each holding a pair of time and value;
        // the value is a string, hence "2" below. The list is empty until the first scrape is
        // stored.
        if (body.is_object() && body.value("status", "") == "success" &&
            !body["data"]["result"].empty())
            value = body["data"]["result"][0]["value"][1].get<std::string>();
        else
            usleep(200 * 1000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Up to 100 x 100 ms = 10 s for an orderly end. If this loop reaps the server, the waitpid
    // after it returns -1, not 0, so SIGKILL cannot hit a reused process id.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(100 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_EQ(value, "2") << ReadWholeFile(log);
}

} // namespace
