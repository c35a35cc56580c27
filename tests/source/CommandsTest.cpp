// The commands of the daemon, spoken over raw TCP to the real binary, with
// the exact reply bytes compared; and, in process, the reply to a publish
// that runs out of memory.
#include "DaemonHelpers.h"

#include "SLAlloc.h"
#include "SLConnection.h"
#include "SLGlobals.h"
#include "SLList.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;

namespace {

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Daemon.Start()); }
    void TearDown() override { m_Daemon.Stop(); }

    // One HTTP/1.0 GET of target; the whole reply.
    std::string Get(const std::string& target, const char* source = nullptr)
    {
        return Exchange(m_Daemon.Port(), "GET " + target + " HTTP/1.0\r\n\r\n", source);
    }

    // Sends the raw bytes, half-closes, and reads until the daemon closes;
    // fails the test
    // when the daemon does not close within the limit.
    std::string Raw(const std::string& bytes, long timeoutMs = 5000)
    {
        int fd = ConnectTo(m_Daemon.Port());
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return "<no connection>";
        SendAll(fd, bytes);
        shutdown(fd, SHUT_WR);
        bool timedOut = false;
        std::string reply = ReadUntilClose(fd, timeoutMs, &timedOut);
        close(fd);
        EXPECT_FALSE(timedOut) << bytes.substr(0, 60);
        return reply;
    }

    TestDaemon m_Daemon;
};

TEST_F(CommandsTest, LookupSendsTheContentRawWithTheQuerySubstituted)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?svc=port=%25p"));
    ASSERT_EQ(kAddedDocument, Get("/publish?multi=a%25pb%25pc"));
    ASSERT_EQ(kAddedDocument, Get("/publish?pure=100%25pure"));
    ASSERT_EQ(kAddedDocument, Get("//publish?a%2Fb=x%3Dy"));
    ASSERT_EQ(kAddedDocument, Get("/publish?%2F%2Flead=1"));
    struct Case {
        const char* target;
        std::string reply;
    } cases[] = {
        {"/svc?80", "port=80"},   {"/svc", "port="},
        {"/SVC?80", "port=80"},   {"/multi?XY", "aXYbXYc"},
        {"/multi?1", "a1b1c"},    {"/multi", "abc"},
        {"/pure?%p", "100%pure"}, {"/multi?%20", "a%20b%20c"},
        {"/a/b", "x=y"},          {"/a%2fb", "x=y"},
        {"/lead", "1"},           {"/zz", kNotFoundDocument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reply, Get(c.target)) << c.target;
}

// An urgent byte is no part of the request: the daemon's waits do not ask
// for it, so it neither ends the read of the request nor enters the line.
TEST_F(CommandsTest, UrgentByteDuringALookupIsIgnored)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?svc=port=%25p"));
    int fd = ConnectTo(m_Daemon.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /svc?8"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(send(fd, "!", 1, MSG_OOB), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(SendAll(fd, "0 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ("port=80", ReadUntilClose(fd));
    close(fd);
}

TEST_F(CommandsTest, LookupRefusesWhatDoesNotFitIn1023Characters)
{
    std::string thousand = std::string(499, 'a') + "%25p" + std::string(499, 'b');
    ASSERT_EQ(kAddedDocument, Get("/publish?sub=" + thousand));
    ASSERT_EQ(kAddedDocument, Get("/publish?fits=" + std::string(1023, 'c')));
    ASSERT_EQ(kAddedDocument, Get("/publish?big=" + std::string(1024, 'd')));

    EXPECT_EQ(kTooLargeDocument, Get("/sub?" + std::string(30, 'q')));
    EXPECT_EQ(kTooLargeDocument, Get("/sub?" + std::string(26, 'q')));
    EXPECT_EQ(std::string(499, 'a') + std::string(25, 'q') + std::string(499, 'b'),
              Get("/sub?" + std::string(25, 'q')));
    EXPECT_EQ(std::string(1023, 'c'), Get("/fits"));
    EXPECT_EQ(kTooLargeDocument, Get("/big"));
}

TEST_F(CommandsTest, EmptyContentSendsNothingAndEmptyKeyTakesOverTheRoot)
{
    EXPECT_EQ(kOkHeader + "<html>\r\n<p>\r\n\r\n</html>\r\n", Get("/"));
    ASSERT_EQ(kAddedDocument, Get("/publish?k="));
    EXPECT_EQ("", Raw("GET /k HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(kAddedDocument, Get("/publish?=x"));
    EXPECT_EQ("x", Get("/"));
}

TEST_F(CommandsTest, DirectoryPageAndListingOfALevel)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?printers/lab1=port%20%25p"));
    ASSERT_EQ(kAddedDocument, Get("/publish?printers/lab2/queue=q"));
    const std::string page = kOkHeader + "<html>\r\n"
                                         "(Dir) <a href=\"/printers/lab2\">lab2</a><br>\r\n"
                                         "<p>\r\n"
                                         "<a href=\"/printers/lab1\">lab1</a><br>\r\n"
                                         "\r\n"
                                         "</html>\r\n";
    EXPECT_EQ(page, Get("/printers"));
    EXPECT_EQ(page, Get("/printers/"));
    EXPECT_EQ(kOkHeader + "<html>\r\n(Dir) <a href=\"/printers\">printers</a><br>\r\n<p>\r\n\r\n"
                          "</html>\r\n",
              Get("/"));
    EXPECT_EQ(kListHeader + "D lab2\r\nF lab1\r\n\r\n", Get("/list?printers"));
    EXPECT_EQ(kListHeader + "D printers\r\n\r\n", Get("/list?"));
    EXPECT_EQ(kListHeader + "\r\n", Get("/list?nothing"));
    EXPECT_EQ(kListHeader + "\r\n", Get("/list"));
}

// Keys are outside input: they must not add markup to the pages, and a
// link must lead back to the key it shows.
TEST_F(CommandsTest, DirectoryPageEscapesNamesAndEncodesLinks)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?e%20s/a%20b%3Ci%3E%26%22=first"));
    ASSERT_EQ(kAddedDocument, Get("/publish?e%20s/d%3F/x=second"));
    EXPECT_EQ(kOkHeader +
                  "<html>\r\n"
                  "(Dir) <a href=\"/e%20s/d%3F\">d?</a><br>\r\n"
                  "<p>\r\n"
                  "<a href=\"/e%20s/a%20b%3Ci%3E%26%22\">a b&lt;i&gt;&amp;&quot;</a><br>\r\n"
                  "\r\n"
                  "</html>\r\n",
              Get("/e%20s"));
    EXPECT_EQ("first", Get("/e%20s/a%20b%3Ci%3E%26%22"));
    EXPECT_EQ(kOkHeader + "<html>\r\n<p>\r\n<a href=\"/e%20s/d%3F/x\">x</a><br>\r\n\r\n</html>\r\n",
              Get("/e%20s/d%3F"));
    EXPECT_EQ(kListHeader + "D d?\r\nF a b<i>&\"\r\n\r\n", Get("/list?e%20s"))
        << "the plain listing is not escaped";
}

// A line of the directory page is written whole, however long: a cut
// inside the href would leave the attribute open and swallow the next link.
TEST_F(CommandsTest, DirectoryPageWritesOverlongLinesWhole)
{
    const std::string name(1000, '<');
    ASSERT_EQ(kAddedDocument, Get("/publish?long/" + name + "=v"));
    ASSERT_EQ(kAddedDocument, Get("/publish?long/next=w"));
    std::string href;
    std::string text;
    for (size_t i = 0; i < name.size(); ++i) {
        href += "%3C";
        text += "&lt;";
    }
    EXPECT_EQ(kOkHeader + "<html>\r\n<p>\r\n<a href=\"/long/" + href + "\">" + text +
                  "</a><br>\r\n<a href=\"/long/next\">next</a><br>\r\n\r\n</html>\r\n",
              Get("/long"));
}

// A key with a control character would forge lines of the plain listing
// (CR LF) and has no use as a service path: its publish is refused as one
// without a key, and nothing is stored. Contents keep every byte.
TEST_F(CommandsTest, KeysWithControlCharactersAreRefusedAndContentsKeepEveryByte)
{
    for (const char* key :
         {"forged%0D%0AF%20fake", "lf%0Ax", "cr%0D", "tab%09x", "one%01", "us%1F", "del%7F"})
        EXPECT_EQ(kNotFoundDocument, Get(std::string("/publish?") + key + "=x")) << key;
    EXPECT_EQ(kListHeader + "\r\n", Get("/list?")) << "nothing was stored";
    ASSERT_EQ(kAddedDocument, Get("/publish?high%80%FF=h"));
    ASSERT_EQ(kAddedDocument, Get("/publish?c=%01%09%0D%0A%1F%7F%80%FF"));
    EXPECT_EQ("\x01\t\r\n\x1f\x7f\x80\xff", Get("/c"));
    EXPECT_EQ(kListHeaderWithoutCharset + "F high\x80\xff\r\nF c\r\n\r\n", Get("/list?"));
}

TEST_F(CommandsTest, DumpShowsEveryMappingWithContentsAndKeysEscaped)
{
    EXPECT_EQ(DumpPage(""), Get("/dumpinfo"));
    ASSERT_EQ(kAddedDocument, Get("/publish?plain=two%20%20blanks%0Aa%3Cb%3E%26c%22"));
    ASSERT_EQ(kAddedDocument, Get("/publish?crlf=one%0D%0Atwo%0D%0A"));
    ASSERT_EQ(kAddedDocument, Get("/publish?k%3Cscript%3E%26%22=v"));
    EXPECT_EQ(DumpPage(DumpRow("plain", "two&nbsp;&nbsp;blanks<br>a&lt;b&gt;&c&quot;") +
                       DumpRow("crlf", "one<br>two<br>") +
                       DumpRow("k&lt;script&gt;&amp;&quot;", "v")),
              Get("/DumpInfo"));
}

TEST_F(CommandsTest, ChangesKeepOrderAndCaseAndDeletesReportWhatTheyDid)
{
    for (const char* key : {"x", "y", "z", "y/1", "y/2/3", "yz"})
        ASSERT_EQ(kAddedDocument, Get(std::string("/publish?") + key + "=v"));
    ASSERT_EQ(kAddedDocument, Get("/publish?X=new"));
    EXPECT_EQ("new", Get("/x"));

    EXPECT_EQ(kDeletedDocument, Get("/delete?z"));
    EXPECT_EQ(kNotFoundDocument, Get("/delete?z"));
    EXPECT_EQ(kNotFoundDocument, Get("/delete"));
    EXPECT_EQ(kTreeDeletedDocument, Get("/deletetree?Y/"));
    EXPECT_EQ(kNotFoundDocument, Get("/deletetree?y"));
    EXPECT_EQ(kNotFoundDocument, Get("/deletetree"));
    EXPECT_EQ(kNotFoundDocument, Get("/publish"));
    EXPECT_EQ(kNotFoundDocument, Get("/publish?nocontent"));
    EXPECT_EQ(kListHeader + "F X\r\nF yz\r\n\r\n", Get("/list?"));
}

TEST_F(CommandsTest, ChangesFromAnotherMachineAreRefusedBeforeTheirArguments)
{
    const char* remote = "127.0.0.2";
    ASSERT_EQ(kAddedDocument, Get("/publish?kept=1"));
    EXPECT_EQ(kForbiddenDocument, Get("/publish?a=b", remote));
    EXPECT_EQ(kForbiddenDocument, Get("/publish", remote));
    EXPECT_EQ(kForbiddenDocument, Get("/delete?kept", remote));
    EXPECT_EQ(kForbiddenDocument, Get("/deletetree?kept", remote));
    EXPECT_EQ("1", Get("/kept", remote)) << "lookups stay open to everyone";
    EXPECT_EQ(kListHeader + "F kept\r\n\r\n", Get("/list?", remote));
    EXPECT_EQ(kNotFoundDocument, Get("/a"));
}

TEST_F(CommandsTest, RequestLineForms)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?x=X"));
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"lower-case method", "get /x HTTP/1.0\r\n", "X"},
        {"method with more letters", "GETX /x HTTP/1.0\r\n", "X"},
        {"blanks between the parts", "GET   /x   HTTP/1.0\r\n", "X"},
        {"bare line feed", "GET /x HTTP/1.0\n", "X"},
        {"carriage returns anywhere", "GE\rT /\rx HTTP/1.0\r\n", "X"},
        {"headers of HTTP/1.1 skipped", "GET /x?q HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", "X"},
        {"overlong header ends the skipping",
         "GET /x HTTP/1.1\r\n" + std::string(200, 'h') + "\r\n", "X"},
        {"tab is no separator", "GET /x\tHTTP/1.0\r\n\r\n", kNotFoundDocument},
        {"POST", "POST /publish?p=b HTTP/1.0\r\n\r\n", ""},
        {"HEAD", "HEAD /x HTTP/1.0\r\n\r\n", ""},
        {"leading blank", " GET /x HTTP/1.0\r\n\r\n", ""},
        {"empty line", "\r\n", ""},
        {"closed mid-line", "GET /x HTT", ""},
        {"4095 characters", "GET /" + std::string(4090, 'x') + "\r\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reply, Raw(c.request)) << c.name;
    EXPECT_EQ(kNotFoundDocument, Get("/p")) << "the POST published nothing";
}

TEST_F(CommandsTest, LineOf4094CharactersIsServed)
{
    std::string line = "GET /" + std::string(4080, 'k') + " HTTP/1.0";
    ASSERT_EQ(4094u, line.size());
    EXPECT_EQ(kNotFoundDocument, Raw(line + "\r\n"));
}

TEST_F(CommandsTest, HeaderLinesAreReadUnlessTheVersionIsExactlyHTTP10)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?x=X"));
    for (const char* line : {"GET /x\r\n", "GET /x HTTP/1.0 \r\n", "GET /x http/1.0\r\n",
                             "GET /x HTTP/1.0 extra\r\n"}) {
        int fd = ConnectTo(m_Daemon.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, line);
        bool timedOut = false;
        EXPECT_EQ("", ReadUntilClose(fd, 300, &timedOut)) << line;
        EXPECT_TRUE(timedOut) << line << ": answered before the header lines ended";
        SendAll(fd, "Header: 1\r\n\r\n");
        EXPECT_EQ("X", ReadUntilClose(fd, 5000)) << line;
        close(fd);
    }
}

// Garbage made of the bytes that matter to the parser, but without the
// letters of any command word: every request must end in a reply or a close,
// and none may change the table.
TEST_F(CommandsTest, GarbageRequestsNeverChangeTheTable)
{
    ASSERT_EQ(kAddedDocument, Get("/publish?a/b=1"));
    ASSERT_EQ(kAddedDocument, Get("/publish?c=%25p%25"));
    const std::string before = Get("/dumpinfo");
    const std::string alphabet("%?=/ \r\n\t\0\xff\x80+-0123456789aAfFxX", 29);
    std::mt19937 random(20261230);
    for (int i = 0; i < 300; ++i) {
        std::string request = (i % 3 == 0) ? "" : (i % 3 == 1) ? "GET " : "GET /";
        size_t length = random() % 120;
        for (size_t j = 0; j < length; ++j)
            request += alphabet[random() % alphabet.size()];
        Raw(request);
    }
    EXPECT_EQ(before, Get("/dumpinfo"));
}

// A client may stall while it sends its request; its connection must still
// end, so that idle clients cannot hold every connection slot. Silence in
// the request line drops the connection; silence in the header lines ends
// their skipping and the request is served.
TEST_F(CommandsTest, SilentClientsAreDroppedAfterAMinute)
{
    int silent = ConnectTo(m_Daemon.Port());
    int stalled = ConnectTo(m_Daemon.Port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(stalled, 0);
    SendAll(stalled, "GET /x HTTP/1.1\r\n");
    long start = NowMs();
    bool silentTimedOut = true;
    bool stalledTimedOut = true;
    EXPECT_EQ("", ReadUntilClose(silent, 90000, &silentTimedOut));
    EXPECT_EQ(kNotFoundDocument, ReadUntilClose(stalled, 90000, &stalledTimedOut));
    EXPECT_FALSE(silentTimedOut);
    EXPECT_FALSE(stalledTimedOut);
    EXPECT_GE(NowMs() - start, 55000) << "dropped before the minute was over";
    close(silent);
    close(stalled);
}

// The dump sends a snapshot taken under the registry's lock but does its
// sending without the lock: a client that does not read the page must not
// stop the other connections.
TEST_F(CommandsTest, StalledDumpClientDoesNotHoldUpOthers)
{
    // Each quote becomes "&quot;": the page (over 7 MB) outgrows what the
    // system buffers for a client that does not read.
    const int entries = 300;
    const std::string content(4000, '"');
    std::string shown;
    for (size_t i = 0; i < content.size(); ++i)
        shown += "&quot;";
    for (int i = 0; i < entries; ++i)
        ASSERT_EQ(kAddedDocument, Get("/publish?k" + std::to_string(i) + "=" + content)) << i;

    int fd = ConnectWithSmallWindow(m_Daemon.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /dumpinfo HTTP/1.0\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(kAddedDocument, Get("/publish?late=1"));
    EXPECT_EQ("1", Get("/late"));

    std::string rows;
    for (int i = 0; i < entries; ++i)
        rows += DumpRow("k" + std::to_string(i), shown);
    EXPECT_TRUE(DumpPage(rows) == ReadUntilClose(fd, 30000))
        << "the page is the snapshot taken before the late publish";
    close(fd);
}

// A table bounded to 1 MiB: the publish that would pass the bound gets the
// 500 document and stores nothing; a replacement counts only what it adds,
// and a deletion gives back what its entry cost.
TEST(TableBound, PublishBeyondTheBoundIsRefusedAndStoresNothing)
{
    TestDaemon daemon;
    DaemonSettings settings;
    settings.port = FindFreePort();
    settings.settingsText = "[VANTRELD]\nServiceLocatorPort=" + std::to_string(settings.port) +
                            "\nMaxTableMegabytes=1\n";
    ASSERT_TRUE(daemon.Start(settings));
    auto get = [&](const std::string& target) {
        return Exchange(daemon.Port(), "GET " + target + " HTTP/1.0\r\n\r\n");
    };
    // Each entry's block costs 1,024 bytes, its array slots 16, and the
    // index 8 to 32 more: the bound holds about 980 of them.
    const std::string content(1000, 'c');
    int stored = -1;
    for (int i = 0; i < 1200 && stored < 0; ++i) {
        std::string reply = get("/publish?b/" + std::to_string(1000 + i) + "=" + content);
        if (reply == kInternalErrorDocument)
            stored = i;
        else
            ASSERT_EQ(kAddedDocument, reply) << i;
    }
    EXPECT_GT(stored, 900) << "the bound counts far more than the entries cost";
    EXPECT_LT(stored, 1000) << "the bound counts less than the entries cost";
    const std::string refused = "b/" + std::to_string(1000 + stored);
    EXPECT_EQ(kNotFoundDocument, get("/" + refused)) << "the refused publish stored nothing";
    EXPECT_EQ(kAddedDocument, get("/publish?B/1000=" + std::string(1000, 'y')))
        << "a replacement of the same size";
    EXPECT_EQ(kInternalErrorDocument, get("/publish?b/1000=" + std::string(3000, 'z')));
    EXPECT_EQ(std::string(1000, 'y'), get("/b/1000"))
        << "the refused replacement kept the old content";
    EXPECT_EQ(kDeletedDocument, get("/delete?b/1001"));
    EXPECT_EQ(kAddedDocument, get("/publish?" + refused + "=" + content));
    daemon.Stop();
}

// A publish whose mapping cannot be stored for lack of memory is answered
// with the 500 document, not with a confirmation; the table keeps its rows.
// So is a listing, a directory page or a dump that cannot be built whole:
// a page with rows missing must never pass for the table.
class WithoutMemoryTest : public ::testing::Test {
protected:
    static void* FailingRealloc(void*, size_t) { return nullptr; }

    void SetUp() override
    {
        SLPlatSocket::ApplicationInit();
        ASSERT_TRUE(SLPlatSocket::SignallerPrepare());
        gRegistry = new SLRegistry;
        char content[] = "old";
        gRegistry->Add("kept", content);
    }
    void TearDown() override
    {
        gSLRealloc = realloc;
        delete gRegistry;
        gRegistry = nullptr;
    }

    // Serves the request in process on one end of a socket pair.
    std::string Serve(const std::string& request)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        SendAll(fds[1], request);
        shutdown(fds[1], SHUT_WR);
        SLPlatSocket socket(fds[0], 0, 0x7F000001, 0);
        SLConnection connection(&socket);
        connection.ServiceConnection();
        std::string reply = ReadUntilClose(fds[1], 5000);
        close(fds[1]);
        return reply;
    }
};

TEST_F(WithoutMemoryTest, PublishAnswersInternalErrorAndKeepsTheTable)
{
    gSLRealloc = FailingRealloc;
    EXPECT_EQ(kInternalErrorDocument, Serve("GET /publish?new=1 HTTP/1.0\r\n"));
    EXPECT_EQ(kInternalErrorDocument, Serve("GET /publish?kept=new HTTP/1.0\r\n"));
    gSLRealloc = realloc;
    EXPECT_EQ("old", Serve("GET /kept HTTP/1.0\r\n"));
    EXPECT_EQ(kNotFoundDocument, Serve("GET /new HTTP/1.0\r\n"));
    EXPECT_EQ(kAddedDocument, Serve("GET /publish?new=1 HTTP/1.0\r\n"));
}

TEST_F(WithoutMemoryTest, PagesThatCannotBeBuiltWholeAnswerInternalError)
{
    char content[] = "v";
    gRegistry->Add("dir/a", content);
    gRegistry->Add("dir/b/c", content);
    gSLRealloc = FailingRealloc;
    EXPECT_EQ(kInternalErrorDocument, Serve("GET /list?dir HTTP/1.0\r\n"));
    EXPECT_EQ(kInternalErrorDocument, Serve("GET /dir HTTP/1.0\r\n"));
    EXPECT_EQ(kInternalErrorDocument, Serve("GET /dumpinfo HTTP/1.0\r\n"));
    gSLRealloc = realloc;
    EXPECT_EQ(kListHeader + "D b\r\nF a\r\n\r\n", Serve("GET /list?dir HTTP/1.0\r\n"));
    EXPECT_EQ(DumpPage(DumpRow("kept", "old") + DumpRow("dir/a", "v") + DumpRow("dir/b/c", "v")),
              Serve("GET /dumpinfo HTTP/1.0\r\n"));
}

// A dump whose peer has already gone (here both directions closed) takes no
// snapshot: there is no one to send it to.
long gRegistryAllocations = 0;

TEST_F(WithoutMemoryTest, DumpForAPeerAlreadyGoneTakesNoSnapshot)
{
    signal(SIGPIPE, SIG_IGN); // as the daemon does
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    SendAll(fds[1], "GET /dumpinfo HTTP/1.0\r\n");
    close(fds[1]);
    gRegistryAllocations = 0;
    gSLRealloc = [](void* block, size_t size) -> void* {
        ++gRegistryAllocations;
        return realloc(block, size);
    };
    {
        // The connection does not own its socket: its slot does.
        SLPlatSocket socket(fds[0], 0, 0x7F000001, 0);
        SLConnection connection(&socket);
        connection.ServiceConnection();
    }
    gSLRealloc = realloc;
    EXPECT_EQ(0, gRegistryAllocations);
}

} // namespace
