// The operator port of a running daemon: the snapshot, the change feed and
// its edges, the health check, bad input, its bounds and its start rules.
#include "DaemonHelpers.h"
#include "OperatorHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;

namespace {

// Each test calls StartWith first, since the other helpers need a running daemon. Changes go in
// through the service port and are observed through the operator port.
class OperatorPortTest : public ::testing::Test {
protected:
    // An ASSERT_ that fails in here leaves only this helper; the failure is recorded, but the test
    // body goes on.
    void StartWith(const std::string& extraSettings, std::vector<std::string> environment = {})
    {
        DaemonSettings settings;
        settings.extraSettings = extraSettings;
        settings.environment = environment;
        ASSERT_TRUE(m_Daemon.Start(settings));
        ASSERT_NE(m_Daemon.OperatorPort(), 0);
    }
    OperatorReply Get(const std::string& target, long timeoutMs = 10000)
    {
        return OperatorGet(m_Daemon.OperatorPort(), target, timeoutMs);
    }
    void Publish(const std::string& key, const std::string& content)
    {
        ASSERT_TRUE(PublishOn(m_Daemon.Port(), key, content)) << key;
    }
    std::string Epoch() { return Get("/healthz").Json().value("epoch", ""); }
    // The default 0ULL also sets the type read, so revisions are not narrowed to int.
    unsigned long long Revision() { return Get("/healthz").Json().value("revision", 0ULL); }

    TestDaemon m_Daemon;
};

TEST_F(OperatorPortTest, SnapshotAndFeedShowTheTableWithRevisionsInHttp11)
{
    StartWith("");
    Publish("printers/lab1", "ipp://lab1");
    Publish("Latin/w\xFF", "caf\xE9");
    Publish("printers/lab2", "ipp://lab2");
    // Keys compare without case, so "latin" removes "Latin/w\xFF". The tree delete takes one
    // revision of its own, the fourth.
    ASSERT_TRUE(DeleteTreeOn(m_Daemon.Port(), "latin"));
    Publish("Printers/Lab1", "ipp://lab1-new");

    OperatorReply snapshot = Get("/v1/snapshot");
    EXPECT_EQ(snapshot.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(snapshot.Header("Content-Type"), "application/json; charset=utf-8");
    nlohmann::json table = snapshot.Json();
    ASSERT_TRUE(table.is_object()) << snapshot.body;
    ASSERT_TRUE(table["epoch"].is_string());
    EXPECT_EQ(table["revision"], 5);
    ASSERT_EQ(table["mappings"].size(), 2u);
    // The publish in another case replaced the entry instead of adding one: 2 mappings remain,
    // with the newest spelling, content and revision.
    EXPECT_EQ(table["mappings"][0]["key"], "Printers/Lab1");
    EXPECT_EQ(table["mappings"][0]["content"], "ipp://lab1-new");
    EXPECT_EQ(table["mappings"][0]["revision"], 5);
    EXPECT_EQ(table["mappings"][1]["revision"], 3);

    OperatorReply feed = Get("/v1/changes?since=0");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.Header("Content-Length"), std::to_string(feed.body.size()));
    nlohmann::json changes = feed.Json();
    EXPECT_EQ(changes["epoch"], table["epoch"]);
    EXPECT_EQ(changes["revision"], 5);
    EXPECT_EQ(changes["oldest"], 1);
    EXPECT_EQ(changes["more"], false);
    ASSERT_EQ(changes["changes"].size(), 5u);
    // Revision 2 sits at index 1. Its bytes 0xFF and 0xE9 are not valid UTF-8, which JSON strings
    // must be, so key and content come in base64 fields and the plain field is absent.
    nlohmann::json latin = changes["changes"][1];
    EXPECT_EQ(latin["kind"], "put");
    EXPECT_EQ(latin["key_base64"], "TGF0aW4vd/8="); // "Latin/w\xFF"
    EXPECT_EQ(latin["content_base64"], "Y2Fm6Q==");
    EXPECT_FALSE(latin.contains("key"));
    EXPECT_EQ(changes["changes"][3]["kind"], "deletetree");
    // The feed gives the key as the delete request spelled it, not as it was stored.
    EXPECT_EQ(changes["changes"][3]["key"], "latin");
    EXPECT_FALSE(changes["changes"][3].contains("content"));

    nlohmann::json health = Get("/healthz").Json();
    EXPECT_EQ(health["status"], "ok");
    EXPECT_EQ(health["epoch"], table["epoch"]);
    EXPECT_EQ(health["revision"], 5);
    EXPECT_EQ(health["entries"], 2);
    // What the table counts against its bound: at least the keys and contents.
    EXPECT_GE(health["bytes"],
              std::string("Printers/Lab1ipp://lab1-newprinters/lab2ipp://lab2").size());
}

TEST_F(OperatorPortTest, TheFeedAnswersGoneOutsideItsWindowAndForAnotherEpoch)
{
    StartWith("ChangeLogEntries=3\n");
    // Six publishes with room for three records leave revisions 4, 5 and 6. since=3 still gets all
    // that followed it; since=2 would need revision 3, which is gone, so it gets 410.
    for (int i = 0; i < 6; ++i)
        Publish("k" + std::to_string(i), "v");
    std::string epoch = Epoch();
    const struct {
        const char* name;
        std::string query;
        int status;
        size_t records;
    } kCases[] = {
        {"below the oldest held minus one", "since=2", 410, 0},
        {"the oldest held minus one", "since=3", 200, 3},
        {"the current revision, no wait", "since=6", 200, 0},
        {"ahead of the current revision", "since=7", 410, 0},
        {"this epoch", "since=5&epoch=" + epoch, 200, 1},
        {"another epoch", "since=5&epoch=1" + epoch, 410, 0},
    };
    for (const auto& row : kCases) {
        OperatorReply reply = Get("/v1/changes?" + row.query);
        EXPECT_EQ(reply.status, row.status) << row.name;
        nlohmann::json body = reply.Json();
        // A 410 carries the epoch and the oldest revision as well, not only the 200 replies.
        EXPECT_EQ(body["epoch"], epoch) << row.name;
        EXPECT_EQ(body["oldest"], 4) << row.name;
        if (row.status == 200) {
            EXPECT_EQ(body["changes"].size(), row.records) << row.name;
        } else {
            EXPECT_TRUE(body["error"].is_string()) << row.name;
        }
    }
}

TEST_F(OperatorPortTest, AWaitEndsWithTheNextChangeOrItsTime)
{
    StartWith("");
    Publish("a", "1");
    long started = NowMs();
    OperatorReply empty = Get("/v1/changes?since=1&wait=1");
    // since=1 is already the current revision, so there is nothing to send and the reply is held
    // for the whole second; 900 ms leaves room for timing error.
    EXPECT_GE(NowMs() - started, 900);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Json()["changes"].size(), 0u);

    OperatorReply woken;
    // The thread writes woken by reference, so it may be read only after join(). The prefix "b"
    // has to match "B/c", again without case.
    std::thread watcher([&] { woken = Get("/v1/changes?since=1&wait=30&prefix=b"); });
    usleep(300 * 1000);
    Publish("a", "2"); // outside the prefix: the watcher waits on
    usleep(200 * 1000);
    // Restarted here so that only the time after the matching publish counts; under 5 s of a 30 s
    // wait shows that the change ended it.
    started = NowMs();
    Publish("B/c", "3");
    watcher.join();
    EXPECT_LT(NowMs() - started, 5000);
    nlohmann::json body = woken.Json();
    // Revision 2 is also after since=1, but it lies outside the prefix and is left out.
    ASSERT_EQ(body["changes"].size(), 1u) << woken.body;
    EXPECT_EQ(body["changes"][0]["key"], "B/c");
    EXPECT_EQ(body["changes"][0]["revision"], 3);
    EXPECT_EQ(body["revision"], 3);
}

// A put is selected when its key is the prefix or lies below it. A tree delete is selected also
// when its key lies above the prefix, because it removed what was there.
TEST_F(OperatorPortTest, APrefixSelectsByTheTreeRuleAndTreeDeletesEitherWay)
{
    StartWith("");
    Publish("a/b/x", "1");                               // 1
    Publish("A/B", "2");                                 // 2
    Publish("ab", "3");                                  // 3
    Publish("a/bc", "4");                                // 4
    ASSERT_TRUE(DeleteTreeOn(m_Daemon.Port(), "a"));     // 5: contains a/b
    Publish("a/b/y/z", "6");                             // 6
    ASSERT_TRUE(DeleteTreeOn(m_Daemon.Port(), "a/b/y")); // 7: inside a/b
    ASSERT_TRUE(DeleteTreeOn(m_Daemon.Port(), "ab"));    // 8: beside a/b
    // For "a/b", 5 deletes the tree above and 7 a tree inside, while "ab" and "a/bc" share only
    // leading letters. The encoded row is "/a/B/": outer slashes and case make no difference. For
    // "a/b/y/z/deeper" the put of its parent, 6, is not selected, but the deletes 5 and 7 are.
    const struct {
        const char* prefix;
        std::vector<int> revisions;
    } kCases[] = {
        {"a/b", {1, 2, 5, 6, 7}}, {"%2Fa%2FB%2F", {1, 2, 5, 6, 7}}, {"a", {1, 2, 4, 5, 6, 7}},
        {"ab", {3, 8}},           {"a/b/y/z/deeper", {5, 7}},
    };
    for (const auto& row : kCases) {
        nlohmann::json body = Get(std::string("/v1/changes?since=0&prefix=") + row.prefix).Json();
        std::vector<int> revisions;
        for (const auto& change : body["changes"])
            revisions.push_back(change["revision"].get<int>());
        EXPECT_EQ(revisions, row.revisions) << row.prefix;
    }
    // The tree deletes have emptied "a", so these two are the only keys left under it, and "a/bq"
    // is not below "a/b".
    Publish("a/b/q", "9");
    Publish("a/bq", "10");
    nlohmann::json snapshot = Get("/v1/snapshot?prefix=A/B").Json();
    ASSERT_EQ(snapshot["mappings"].size(), 1u);
    EXPECT_EQ(snapshot["mappings"][0]["key"], "a/b/q");
}

TEST_F(OperatorPortTest, ARepliesHoldAtMost10000RecordsOr4MiBAndSayMoreFollow)
{
    StartWith("");
    // 1500 records of 3000 bytes are at least 4,500,000 bytes, more than the 4,194,304 of one
    // reply, so the byte limit applies before the record limit.
    std::string big(3000, 'c');
    for (int i = 0; i < 1500; ++i)
        Publish("big/" + std::to_string(i), big);
    OperatorReply reply = Get("/v1/changes?since=0");
    nlohmann::json body = reply.Json();
    EXPECT_LE(reply.body.size(), 4u << 20);
    // Less than 4000 bytes stay unused, about one record, so the reply was filled as far as it
    // would go.
    EXPECT_GT(reply.body.size(), (4u << 20) - 4000);
    EXPECT_EQ(body["more"], true);
    size_t first = body["changes"].size();
    ASSERT_GT(first, 1000u);
    // The last revision received is the next since; the sum below shows that no record is lost or
    // repeated between the two replies.
    unsigned long long last = body["changes"].back()["revision"];
    nlohmann::json rest = Get("/v1/changes?since=" + std::to_string(last)).Json();
    EXPECT_EQ(rest["more"], false);
    EXPECT_EQ(first + rest["changes"].size(), 1500u);

    // These take revisions 1501 to 11500, exactly 10000 after since=1500, so nothing more follows.
    // One further publish makes it 10001 and turns "more" true.
    for (int i = 0; i < 10000; ++i)
        Publish("s/" + std::to_string(i), "v");
    body = Get("/v1/changes?since=1500").Json();
    EXPECT_EQ(body["changes"].size(), 10000u);
    EXPECT_EQ(body["more"], false);
    Publish("s/last", "v");
    body = Get("/v1/changes?since=1500").Json();
    EXPECT_EQ(body["changes"].size(), 10000u);
    EXPECT_EQ(body["more"], true);
}

TEST_F(OperatorPortTest, RepliesNobodyReadsCountAgainstTheReplyBound)
{
    StartWith("MaxReplyMegabytes=1\n");
    std::string content(3000, 'c');
    // One full reply of about 600 KB fits the bound of 1,048,576 bytes, but two do not.
    for (int i = 0; i < 200; ++i) // about 600 KB of changes
        Publish("k/" + std::to_string(i), content);
    // With a small window the kernel takes little of the reply, so the rest stays in the daemon
    // and counts against the bound.
    int stalled = ConnectWithSmallWindow(m_Daemon.OperatorPort());
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendAll(stalled, "GET /v1/changes?since=0 HTTP/1.1\r\n\r\n"));
    // The stalled reply must be held before the next one is asked for, or that one would not be
    // refused.
    usleep(300 * 1000);
    OperatorReply refused = Get("/v1/changes?since=0");
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.Json()["error"].is_string());
    // Ten records, about 30 KB, fit beside the 600 KB already held.
    EXPECT_EQ(Get("/v1/changes?since=190").status, 200); // a small reply still goes
    close(stalled);
    // Gives the daemon time to notice the close and release the held reply.
    usleep(300 * 1000);
    EXPECT_EQ(Get("/v1/changes?since=0").status, 200);
}

TEST_F(OperatorPortTest, AConsumerThatStopsReadingIsCutOffByTheSendStallLimit)
{
    StartWith("", {"VANTRELD_TIME_LIMITS=send=500"});
    std::string content(3000, 'c');
    for (int i = 0; i < 1000; ++i) // a snapshot of about 3 MB
        Publish("k/" + std::to_string(i), content);
    int stalled = ConnectWithSmallWindow(m_Daemon.OperatorPort());
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendAll(stalled, "GET /v1/snapshot HTTP/1.1\r\n\r\n"));
    usleep(1500 * 1000); // past the limit without reading
    // Starts as true, so the check below passes only if ReadUntilClose itself reports that the
    // daemon closed the connection.
    bool timedOut = true;
    std::string got = ReadUntilClose(stalled, 5000, &timedOut);
    close(stalled);
    EXPECT_FALSE(timedOut);
    // What arrives now is what had been sent before the cut-off, so it must be well short of the 3
    // MB.
    EXPECT_LT(got.size(), 2000000u) << "the whole snapshot was sent to a stalled reader";
    EXPECT_EQ(Get("/healthz").status, 200);
}

TEST_F(OperatorPortTest, BadInputGetsAJsonErrorAndChangesNothing)
{
    StartWith("");
    Publish("a", "1");
    // The rows cover a since that is no number, a wait that is not whole, a control character in a
    // prefix, a service port command on this port, a method other than GET, and an overlong
    // request line.
    const struct {
        std::string request;
        int status;
    } kCases[] = {
        {"GET /v1/changes?since=abc HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes?since=0&wait=1.5 HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/snapshot?prefix=a%01 HTTP/1.1\r\n\r\n", 400},
        {"GET /publish?b=2 HTTP/1.1\r\n\r\n", 404},
        {"POST /v1/snapshot HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"GET /" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& row : kCases) {
        OperatorReply reply = ParseOperatorReply(Exchange(m_Daemon.OperatorPort(), row.request));
        EXPECT_EQ(reply.status, row.status) << row.request.substr(0, 60);
        EXPECT_TRUE(reply.Json()["error"].is_string()) << reply.body;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
        if (row.status == 405) {
            EXPECT_EQ(reply.Header("Allow"), "GET");
        }
    }
    // Only the publish at the start counted; "/publish?b=2" on the operator port stored nothing.
    EXPECT_EQ(Revision(), 1u);
}

TEST_F(OperatorPortTest, WithTheFeedOffChangesAreNotFoundAndTheRestServes)
{
    // 0 turns the feed off, but changes still raise the revision, as the snapshot shows.
    StartWith("ChangeLogEntries=0\n");
    Publish("a", "1");
    OperatorReply reply = Get("/v1/changes?since=0");
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.Json()["error"].is_string());
    EXPECT_EQ(Get("/v1/snapshot").Json()["revision"], 1);
}

TEST_F(OperatorPortTest, PastOperatorConnectionsTheNextGets503AtOnceAndSilentOnesAreCutOff)
{
    StartWith("OperatorConnections=2\n", {"VANTRELD_TIME_LIMITS=request=1000"});
    // The helper's probe of the port must be gone before the two are counted.
    EXPECT_EQ(Get("/healthz").status, 200);
    usleep(200 * 1000);
    int first = ConnectTo(m_Daemon.OperatorPort());
    int second = ConnectTo(m_Daemon.OperatorPort());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both connections must hold their slots before the third arrives, or it could be served
    // instead of refused.
    usleep(200 * 1000);
    int third = ConnectTo(m_Daemon.OperatorPort());
    long started = NowMs();
    // The third sends nothing: the refusal comes on connecting, not in answer to a request.
    OperatorReply refused = ParseOperatorReply(ReadUntilClose(third, 5000));
    // 500 ms is below the request limit of 1000 ms, so the 503 cannot have waited for a slot to
    // come free.
    EXPECT_LT(NowMs() - started, 500);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.Json()["error"].is_string());
    close(third);
    // The silent two are closed by the request deadline; then all serve.
    bool timedOut = true;
    ReadUntilClose(first, 5000, &timedOut);
    EXPECT_FALSE(timedOut);
    // A connection that never sent a request is closed without any reply, not even an error
    // document.
    EXPECT_EQ(ReadUntilClose(second, 5000), "");
    close(first);
    close(second);
    EXPECT_EQ(Get("/healthz").status, 200);
    // The service port's slots were never touched.
    EXPECT_TRUE(PublishOn(m_Daemon.Port(), "still", "serving"));
}

TEST_F(OperatorPortTest, OnAnAddressBesideLoopbackAcceptLocalOnlyApplies)
{
    StartWith("OperatorAddress=0.0.0.0\nAcceptLocalOnly=True\n");
    OperatorReply remote = ParseOperatorReply(
        Exchange(m_Daemon.OperatorPort(), "GET /healthz HTTP/1.1\r\n\r\n", "127.0.0.2"));
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(Get("/healthz").status, 200);
}

// A socket listening on a port, held for the test.
struct HeldPort {
    int fd = -1;
    unsigned short port = 0;
    explicit HeldPort(unsigned short wanted = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        // Port 0 lets the kernel choose a free port, which getsockname then reads back.
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // If a step fails, port stays 0, which callers can test for.
        if (bind(fd, (sockaddr*)&address, sizeof address) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, (sockaddr*)&address, &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~HeldPort() { close(fd); }
};

// An operator port named in the settings must bind: taken by another socket or equal to the
// service port, it ends the daemon with a message, unlike the default port in the next test.
TEST(OperatorPortStart, APortOfTheFileThatCannotBeBoundStopsTheStart)
{
    HeldPort held;
    ASSERT_NE(held.port, 0);
    for (bool sameAsMain : {false, true}) {
        TestDaemon daemon;
        DaemonSettings settings;
        settings.port = FindFreePort();
        settings.operatorPort = sameAsMain ? settings.port : held.port;
        // Launch, not Start, since this daemon is expected to exit instead of serving.
        ASSERT_TRUE(daemon.Launch(settings));
        ProcessResult result = daemon.WaitForExit(10000);
        EXPECT_TRUE(result.exited);
        std::string port = std::to_string(settings.operatorPort);
        // The text ends after the colon, leaving the system's reason open.
        EXPECT_NE(result.err.find("vantreld: cannot bind operator port " + port + ": "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("vantreld: Failed to start service locator"), std::string::npos)
            << result.err;
    }
}

TEST(OperatorPortStart, TheDefaultPortInUseIsReportedOnceAndTheDaemonServes)
{
    HeldPort held(3581); // held here, or by someone else: in use either way
    TestDaemon daemon;
    DaemonSettings settings;
    settings.defaultOperatorPort = true;
    ASSERT_TRUE(daemon.Start(settings));
    EXPECT_TRUE(PublishOn(daemon.Port(), "a", "1"));
    ProcessResult result = daemon.Stop();
    // Comparing the whole of stderr, not searching it, proves that the line came once and nothing
    // else was printed.
    EXPECT_EQ(result.err, "vantreld: serving without operator port 3581: Address already in use\n");
}

} // namespace
