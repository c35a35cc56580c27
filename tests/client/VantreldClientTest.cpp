// The client library against the real daemon (round trips, results, the
// request-line bound) and against a fake server (garbage, replies cut short,
// resets, silence, and the exact request lines the library sends).
#include "DaemonHelpers.h"
#include "FakeServerHelpers.h"

#include "vantreld_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using clienttest::FakeBehaviour;
using clienttest::FakeServer;
using daemontest::TestDaemon;

namespace {

const char kHost[] = "127.0.0.1";
// Ample for an exchange with a local server. Tests that measure the time-out itself pass their own
// value, 2000 or 300.
const int kTimeoutMs = 5000;

// A buffer handed back by the library, freed on scope exit.
struct Bytes {
    // Stays null when a call hands nothing back. Text() turns both null and an empty result into
    // an empty string, so a test that must tell them apart checks this field directly.
    char* data = nullptr;
    size_t length = 0;
    // The struct owns data, so keep it a local and use it for one call: a copy would free the same
    // buffer twice, and after a second call the destructor frees just the last pointer written.
    ~Bytes() { vlc_free(data); }
    std::string Text() const { return data ? std::string(data, length) : std::string(); }
};

// GoogleTest builds a new fixture object for each test, so each one has its own TestDaemon and
// starts without the mappings the others published.
class ClientAgainstDaemon : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on against a
    // daemon that failed to start.
    void SetUp() override { ASSERT_TRUE(m_Daemon.Start()); }
    void TearDown() override { m_Daemon.Stop(); }

    unsigned short Port() const { return m_Daemon.Port(); }

    // Gives the library's result; the daemon's reply document is freed unread. Both strings go as
    // C strings, so a NUL byte would cut them short.
    int Publish(const std::string& key, const std::string& content) {
        Bytes reply;
        return vlc_publish(kHost, Port(), kTimeoutMs, key.c_str(), content.c_str(), &reply.data,
                           &reply.length);
    }
    // The lookup result and, in content, what the lookup handed back.
    int Lookup(const std::string& key, const char* query, std::string* content = nullptr) {
        Bytes got;
        int result =
            vlc_lookup(kHost, Port(), kTimeoutMs, key.c_str(), query, &got.data, &got.length);
        // Filled on failure too, so a test can look at the page that comes with VLC_NOT_FOUND. The
        // copy has to be made before got frees the buffer on return.
        if (content)
            *content = got.Text();
        return result;
    }
    // The key is a plain pointer because null is a case of its own, the top level. Unlike the
    // content of Lookup, text must not be null.
    int List(const char* key, std::string* text) {
        Bytes got;
        int result = vlc_list(kHost, Port(), kTimeoutMs, key, &got.data, &got.length);
        *text = got.Text();
        return result;
    }

    TestDaemon m_Daemon;
};

// key and stored differ in just one row, where //listing is published and listing is stored.
// Lookups are made with both, the dump is compared with stored.
struct RoundTrip {
    const char* name;
    std::string key;    // as published
    std::string stored; // the key the daemon stores (leading slashes dropped)
    std::string content;
};

// The table is walked three times against one daemon: publish and look up, compare with the dump,
// then delete. The dump is matched by position, so the rows need distinct keys and the publishing
// order matters.
TEST_F(ClientAgainstDaemon, AwkwardKeysAndContentsRoundTripExactly) {
    // Several keys begin with a word that is also a command, in different cases. The library sends
    // such a key in a lookup with its first letter percent-encoded, for example list/x as
    // /%6Cist/x.
    const RoundTrip cases[] = {
        {"blanks and separators", "a b?c=d&e#f+g%h", "a b?c=d&e#f+g%h", "x = y & z ? #1 + %"},
        {"percent p content", "svc/p", "svc/p", "%p"},
        {"non-ASCII bytes", "caf\xc3\xa9/\xff", "caf\xc3\xa9/\xff", "\xe2\x82\xac \x80\xfe"},
        {"escape-like text", "k%41%zz", "k%41%zz", "%41%2F%%"},
        {"key beginning with list", "list/x", "list/x", "L"},
        {"key that is a command word", "Publish", "Publish", "P"},
        {"key beginning with deletetree", "deletetreehouse", "deletetreehouse", "D"},
        {"key beginning with dumpinfo", "DUMPINFO/a", "DUMPINFO/a", "I"},
        {"leading slashes before a word", "//listing", "listing", "slashes"},
        {"markup", "<b>x\"&amp;", "<b>x\"&amp;", "<i>&lt;\t\\"},
        {"empty content", "empty", "empty", ""},
        {"line ends in content", "lines", "lines", "a\r\nb\n"},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal, because a row left unpublished would shift every later index in the dump
        // comparison below.
        ASSERT_EQ(Publish(c.key, c.content), VLC_OK) << vlc_message();
        std::string content;
        // The query %p replaces each %p in the content by itself, so the content comes back as
        // published. With a null query the content %p would come back empty.
        EXPECT_EQ(Lookup(c.key, "%p", &content), VLC_OK) << vlc_message();
        EXPECT_EQ(content, c.content);
        // Looking up the stored form shows that both spellings reach the same mapping: //listing
        // and listing give the same content.
        EXPECT_EQ(Lookup(c.stored, "%p", &content), VLC_OK) << vlc_message();
        EXPECT_EQ(content, c.content);
    }

    vlc_mapping* mappings = nullptr;
    size_t count = 0;
    ASSERT_EQ(vlc_dump(kHost, Port(), kTimeoutMs, &mappings, &count), VLC_OK) << vlc_message();
    // Must be fatal: the loop below uses one index for both arrays, and a larger count would read
    // past the end of cases.
    ASSERT_EQ(count, sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(mappings[i].key, cases[i].stored);
    }
    // The page shows blanks, quotes, < and > as entities; they come back, but
    // a stored entity cannot be told from one the page made: only a lookup
    // gives the exact content.
    EXPECT_STREQ(mappings[0].shown_content, "x = y & z ? #1 + %");
    // Published as <i>&lt; and shown as <i><: the stored entity is decoded along with those the
    // page made, so the original text is lost here.
    EXPECT_STREQ(mappings[9].shown_content, "<i><\t\\");
    EXPECT_STREQ(mappings[11].shown_content, "a\nb\n") << "the page drops carriage returns";
    vlc_free(mappings);

    // Deletes by the published key and then looks up the stored one, so deleting //listing has to
    // remove listing.
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply;
        EXPECT_EQ(vlc_delete(kHost, Port(), kTimeoutMs, c.key.c_str(), &reply.data, &reply.length),
                  VLC_OK)
            << vlc_message();
        EXPECT_EQ(Lookup(c.stored, nullptr), VLC_NOT_FOUND);
    }
}

// Each %p is replaced, not just the first, and the query is put in as it stands: %20 is not
// decoded and & separates nothing. A null query replaces %p with nothing.
TEST_F(ClientAgainstDaemon, QueryIsSubstitutedAsSent) {
    ASSERT_EQ(Publish("svc", "port=%p;again=%p"), VLC_OK);
    std::string content;
    EXPECT_EQ(Lookup("svc", "80&x=%20", &content), VLC_OK);
    EXPECT_EQ(content, "port=80&x=%20;again=80&x=%20");
    EXPECT_EQ(Lookup("svc", nullptr, &content), VLC_OK);
    EXPECT_EQ(content, "port=;again=");
}

// The bound holds for the content after substitution, not as stored. The 1021 letters of grows
// plus xx make 1023 and pass, plus xxx they make 1024 and are refused. Publishing 1024 bytes still
// succeeds.
TEST_F(ClientAgainstDaemon, ResultOf1023BytesIsReadAnd1024GivesTooLarge) {
    ASSERT_EQ(Publish("fits", std::string(1023, 'a')), VLC_OK);
    ASSERT_EQ(Publish("over", std::string(1024, 'b')), VLC_OK);
    ASSERT_EQ(Publish("grows", std::string(1021, 'c') + "%p"), VLC_OK);
    std::string content;
    EXPECT_EQ(Lookup("fits", nullptr, &content), VLC_OK);
    EXPECT_EQ(content, std::string(1023, 'a'));
    EXPECT_EQ(Lookup("over", nullptr), VLC_REFUSED);
    // The status in the message shows that the daemon refused; a refusal by the library itself
    // says "refused locally" instead.
    EXPECT_NE(std::string(vlc_message()).find("413"), std::string::npos) << vlc_message();
    EXPECT_EQ(Lookup("grows", "xx"), VLC_OK);
    EXPECT_EQ(Lookup("grows", "xxx"), VLC_REFUSED);
}

// printers exists only as a directory above two mappings. Lookup and delete both treat it as not
// found, and only the tree delete accepts it.
TEST_F(ClientAgainstDaemon, MissingKeysAndDirectoriesAreNotFound) {
    ASSERT_EQ(Publish("printers/lab1", "port %p"), VLC_OK);
    ASSERT_EQ(Publish("printers/lab2/queue", "q"), VLC_OK);
    Bytes reply;
    std::string content;
    EXPECT_EQ(Lookup("nothing", nullptr), VLC_NOT_FOUND);
    EXPECT_EQ(Lookup("printers", nullptr, &content), VLC_NOT_FOUND);
    EXPECT_NE(content.find("<html>"), std::string::npos) << "the directory page is handed back";
    // Published in lower case and found in upper case: the daemon ignores case in keys.
    EXPECT_EQ(Lookup("PRINTERS/LAB1", "9100", &content), VLC_OK);
    EXPECT_EQ(content, "port 9100");
    EXPECT_EQ(vlc_delete(kHost, Port(), kTimeoutMs, "printers", nullptr, nullptr), VLC_NOT_FOUND);
    EXPECT_EQ(vlc_delete_tree(kHost, Port(), kTimeoutMs, "nowhere", nullptr, nullptr),
              VLC_NOT_FOUND);
    // Succeeds only if the plain delete of printers above left the directory in place.
    EXPECT_EQ(vlc_delete_tree(kHost, Port(), kTimeoutMs, "printers", &reply.data, &reply.length),
              VLC_OK);
    EXPECT_NE(reply.Text().find("Service Mapping Tree Deleted"), std::string::npos);
    // This key lies two levels below printers, so the tree delete reaches deeper than the direct
    // children.
    EXPECT_EQ(Lookup("printers/lab2/queue", nullptr), VLC_NOT_FOUND);
}

// A listing puts directories (D) before mappings (F), ends each line with CR LF and closes with an
// empty line. lab2 therefore comes before lab1 although lab1 was published first.
TEST_F(ClientAgainstDaemon, ListGivesTheLevelsLines) {
    ASSERT_EQ(Publish("printers/lab1", "a"), VLC_OK);
    ASSERT_EQ(Publish("printers/lab2/queue", "b"), VLC_OK);
    ASSERT_EQ(Publish("list/x", "c"), VLC_OK);
    std::string text;
    EXPECT_EQ(List("printers", &text), VLC_OK) << vlc_message();
    EXPECT_EQ(text, "D lab2\r\nF lab1\r\n\r\n");
    EXPECT_EQ(List(nullptr, &text), VLC_OK) << vlc_message();
    // Within one kind the order is that of publishing, not the alphabet: printers comes before
    // list.
    EXPECT_EQ(text, "D printers\r\nD list\r\n\r\n");
    EXPECT_EQ(List("list", &text), VLC_OK);
    EXPECT_EQ(text, "F x\r\n\r\n");
    // A level that does not exist is no error. It gives VLC_OK and just the closing empty line,
    // where a lookup would give VLC_NOT_FOUND.
    EXPECT_EQ(List("empty/level", &text), VLC_OK);
    EXPECT_EQ(text, "\r\n");
}

TEST_F(ClientAgainstDaemon, RequestLineOf4094IsSentAndLongerIsRefusedLocally) {
    // "GET /publish?k=" + content + " HTTP/1.0" is 24 characters besides the content.
    const std::string fits(4094 - 24, 'c');
    ASSERT_EQ(Publish("k", fits), VLC_OK) << vlc_message();
    EXPECT_EQ(Publish("k", fits + "c"), VLC_REFUSED);
    EXPECT_NE(std::string(vlc_message()).find("refused locally"), std::string::npos);
    // Encoded bytes count three times.
    EXPECT_EQ(Publish("k", std::string(1400, ' ')), VLC_REFUSED);
    // "GET /" and " HTTP/1.0" add 14 characters, so the line would be 4104 long. The blanks above
    // come to 1400 * 3 + 24 = 4224.
    EXPECT_EQ(Lookup(std::string(4090, 'k'), nullptr), VLC_REFUSED);

    // The content has 4070 bytes, far over the 1023 a lookup can return, so the dump is the way to
    // see what is stored.
    vlc_mapping* mappings = nullptr;
    size_t count = 0;
    ASSERT_EQ(vlc_dump(kHost, Port(), kTimeoutMs, &mappings, &count), VLC_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(mappings[0].shown_content, fits) << "the refused publishes changed nothing";
    vlc_free(mappings);
}

TEST(ClientLocally, BadArgumentsAreRefusedWithoutConnecting) {
    // Nothing listens on the port: a call that connected would give 3.
    unsigned short port = daemontest::FindFreePort();
    // Queries go out unencoded, so these characters would break the request line: a blank ends the
    // target, and CR or LF ends the line.
    const char* const queries[] = {"a b", "a\rb", "a\nb"};
    for (const char* query : queries) {
        EXPECT_EQ(vlc_lookup(kHost, port, kTimeoutMs, "k", query, nullptr, nullptr), VLC_REFUSED);
        EXPECT_NE(std::string(vlc_message()).find("refused locally"), std::string::npos);
    }
    // A null content is refused, unlike the empty string, which is a valid content.
    EXPECT_EQ(vlc_publish(kHost, port, kTimeoutMs, "k", nullptr, nullptr, nullptr), VLC_REFUSED);
    EXPECT_EQ(vlc_lookup(kHost, port, kTimeoutMs, nullptr, nullptr, nullptr, nullptr), VLC_REFUSED);
    // The counterpart to the refusals above: this call passes the argument checks and fails at
    // connecting, which also shows that the port really has no listener.
    EXPECT_EQ(vlc_lookup(kHost, port, kTimeoutMs, "k", "\t%p", nullptr, nullptr), VLC_NO_CONNECTION)
        << "a tab is an ordinary query character";
}

TEST(ClientLocally, DaemonNotRunningGivesNoConnectionWithinTheTimeOut) {
    unsigned short port = daemontest::FindFreePort();
    long start = daemontest::NowMs();
    Bytes got;
    EXPECT_EQ(vlc_lookup(kHost, port, 2000, "k", nullptr, &got.data, &got.length),
              VLC_NO_CONNECTION);
    // A refused connection has to be reported before the time-out of 2000 ms, not after waiting it
    // out.
    EXPECT_LT(daemontest::NowMs() - start, 2000);
    EXPECT_EQ(got.data, nullptr);
    EXPECT_NE(std::string(vlc_message()).find("no connection"), std::string::npos);
    // The top-level domain .invalid is reserved and never resolves, so this covers a failed name
    // lookup, which gives the same result as a refused connection.
    EXPECT_EQ(vlc_publish("no-such-host.invalid", port, 2000, "k", "v", nullptr, nullptr),
              VLC_NO_CONNECTION);
}

// The server does nothing useful until a test calls Script, which has to come before the client
// call it is meant for.
class ClientAgainstFake : public ::testing::Test {
protected:
    FakeServer m_Server;
};

TEST_F(ClientAgainstFake, SilenceGivesNoConnectionAtTheTimeOut) {
    m_Server.Script(FakeBehaviour::kSilence);
    long start = daemontest::NowMs();
    EXPECT_EQ(vlc_list(kHost, m_Server.Port(), 300, "k", nullptr, nullptr), VLC_NO_CONNECTION);
    long elapsed = daemontest::NowMs() - start;
    // The 10 ms below the time-out of 300 allow for clock rounding. The upper limit is loose and
    // just shows that the call did not hang.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    EXPECT_NE(std::string(vlc_message()).find("time-out"), std::string::npos);
}

TEST_F(ClientAgainstFake, RequestLinesCarryEncodedKeysAndQueriesAsGiven) {
    // One script serves all nine calls. The results are ignored, since an empty reply fails most
    // of them and what counts is the request line each one sent.
    m_Server.Script(FakeBehaviour::kReply, "");
    vlc_lookup(kHost, m_Server.Port(), kTimeoutMs, "list/x", nullptr, nullptr, nullptr);
    vlc_lookup(kHost, m_Server.Port(), kTimeoutMs, "/Delete me?", "q%p&", nullptr, nullptr);
    vlc_lookup(kHost, m_Server.Port(), kTimeoutMs, "plain/key", "", nullptr, nullptr);
    vlc_publish(kHost, m_Server.Port(), kTimeoutMs, "k=1", "%p&+#\xc3\xa9", nullptr, nullptr);
    vlc_list(kHost, m_Server.Port(), kTimeoutMs, nullptr, nullptr, nullptr);
    vlc_list(kHost, m_Server.Port(), kTimeoutMs, "a=b", nullptr, nullptr);
    vlc_delete(kHost, m_Server.Port(), kTimeoutMs, "a/b", nullptr, nullptr);
    vlc_delete_tree(kHost, m_Server.Port(), kTimeoutMs, "a", nullptr, nullptr);
    vlc_dump(kHost, m_Server.Port(), kTimeoutMs, nullptr, nullptr);
    // In "/Delete me?" the leading slash is dropped, the D becomes %44 because the key begins with
    // a command word, and the blank and ? are encoded, while the query q%p& stays raw. A null
    // query adds no ?, an empty one leaves a bare ?. The = inside the key k=1 becomes %3D, so the
    // first plain = separates key from content.
    const std::vector<std::string> expected = {
        "GET /%6Cist/x HTTP/1.0",   "GET /%44elete%20me%3F?q%p& HTTP/1.0",
        "GET /plain/key? HTTP/1.0", "GET /publish?k%3D1=%25p%26%2B%23%C3%A9 HTTP/1.0",
        "GET /list? HTTP/1.0",      "GET /list?a%3Db HTTP/1.0",
        "GET /delete?a/b HTTP/1.0", "GET /deletetree?a HTTP/1.0",
        "GET /dumpinfo HTTP/1.0",
    };
    // Comparing whole vectors also checks number and order, so a repeated or extra request fails
    // the test.
    EXPECT_EQ(m_Server.RequestLines(), expected);
}

// A document with the daemon's header block; the Content-Type given.
std::string Document(const std::string& status, const std::string& body = "<html></html>",
                     const std::string& type = "text/html") {
    // Works on a copy of the daemon's real header. Both searched texts must occur in it, since
    // replace throws when find gives npos; 6 and 9 are their lengths.
    std::string header = daemontest::kOkHeader;
    header.replace(header.find("200 OK"), 6, status);
    header.replace(header.find("text/html"), 9, type);
    return header + body;
}

enum Call { kLookup, kPublish, kList, kDump };

struct FakeCase {
    const char* name;
    Call call;
    FakeBehaviour behaviour;
    std::string reply;
    int expected;
};

// Makes the chosen call with fixed arguments and frees whatever it hands back, so the table of
// replies needs to compare nothing but the result.
int CallWith(Call call, unsigned short port) {
    Bytes got;
    switch (call) {
    case kLookup:
        return vlc_lookup(kHost, port, kTimeoutMs, "k", nullptr, &got.data, &got.length);
    case kPublish:
        return vlc_publish(kHost, port, kTimeoutMs, "k", "v", &got.data, &got.length);
    case kList:
        return vlc_list(kHost, port, kTimeoutMs, "k", &got.data, &got.length);
    case kDump: {
        // A dump hands back an array of mappings instead of bytes, so Bytes cannot own it and it
        // is freed here by hand.
        vlc_mapping* mappings = nullptr;
        size_t count = 0;
        int result = vlc_dump(kHost, port, kTimeoutMs, &mappings, &count);
        vlc_free(mappings);
        return result;
    }
    }
    // No enumerator gets here; the line gives the function a value on every path.
    return -1;
}

// The dump page of a real daemon holding one mapping, and where its rows end.
struct RealDumpPage {
    std::string page;
    size_t rowsEnd;
};

// Taking the page from a running daemon keeps the dump cases in step with the format it really
// sends. page holds the header block too, so it can serve as a whole reply.
RealDumpPage FetchDumpPage() {
    TestDaemon daemon;
    RealDumpPage result{"", 0};
    if (!daemon.Start() ||
        vlc_publish(kHost, daemon.Port(), kTimeoutMs, "k", "v", nullptr, nullptr) != VLC_OK)
        return result;
    result.page = daemontest::Exchange(daemon.Port(), "GET /dumpinfo HTTP/1.0\r\n\r\n");
    // Searches from the end, so the closing tag of the table is found and not an earlier match.
    result.rowsEnd = result.page.rfind("\r\n</table>");
    return result;
}

// Replies fall into three groups. Those recognised as the daemon's give the result of their
// status, 404 as VLC_NOT_FOUND and other errors as VLC_REFUSED. Unrecognised ones give
// VLC_NO_CONNECTION. A lookup is the exception: since contents come raw, a reply without the
// daemon's header counts as content, even an empty one or a foreign 404.
TEST_F(ClientAgainstFake, EveryReplyShapeGivesItsResult) {
    const RealDumpPage dump = FetchDumpPage();
    ASSERT_NE(dump.rowsEnd, std::string::npos);
    const std::string rowStart = "<tr><td valign=top>";
    // Some rows change one detail of a genuine reply: substr(8) drops "HTTP/1.0", so just the
    // version differs. In the dump rows, a page that stops early gives VLC_REFUSED, while a
    // complete page with a malformed row gives VLC_NO_CONNECTION. For a list, a body cut short
    // gives VLC_NO_CONNECTION.
    const FakeCase cases[] = {
        {"lookup: raw content", kLookup, FakeBehaviour::kReply, "hello", VLC_OK},
        {"lookup: closed at once is empty content", kLookup, FakeBehaviour::kReply, "", VLC_OK},
        {"lookup: a status line without the Server line is content", kLookup, FakeBehaviour::kReply,
         "HTTP/1.0 404 Not Found\r\n\r\n", VLC_OK},
        {"lookup: 404", kLookup, FakeBehaviour::kReply, Document("404 Not Found"), VLC_NOT_FOUND},
        {"lookup: directory page", kLookup, FakeBehaviour::kReply,
         Document("200 OK", "<html>\r\n<p>\r\n\r\n</html>\r\n"), VLC_NOT_FOUND},
        {"lookup: 413", kLookup, FakeBehaviour::kReply, Document("413 Entity Too Large"),
         VLC_REFUSED},
        {"lookup: 403", kLookup, FakeBehaviour::kReply, Document("403 Forbidden"), VLC_REFUSED},
        {"lookup: 500", kLookup, FakeBehaviour::kReply, Document("500 Internal ServerError"),
         VLC_REFUSED},
        {"lookup: 503", kLookup, FakeBehaviour::kReply, Document("503 Service Unavailable"),
         VLC_REFUSED},
        {"lookup: raw reply of the whole bound", kLookup, FakeBehaviour::kReply,
         std::string(VLC_MAX_LOOKUP_REPLY, 'g'), VLC_OK},
        {"lookup: raw reply past the bound", kLookup, FakeBehaviour::kReply,
         std::string(VLC_MAX_LOOKUP_REPLY + 1, 'g'), VLC_NO_CONNECTION},
        {"lookup: the daemon's 200 header without a page", kLookup, FakeBehaviour::kReply,
         Document("200 OK", "x"), VLC_NO_CONNECTION},
        {"lookup: reset", kLookup, FakeBehaviour::kReset, "", VLC_REFUSED},
        {"publish: added", kPublish, FakeBehaviour::kReply, daemontest::kAddedDocument, VLC_OK},
        {"publish: closed without a reply", kPublish, FakeBehaviour::kReply, "", VLC_NO_CONNECTION},
        {"publish: garbage", kPublish, FakeBehaviour::kReply, "\x01\xffgarbage\r\n\r\n",
         VLC_NO_CONNECTION},
        {"publish: header block cut short", kPublish, FakeBehaviour::kReply,
         "HTTP/1.0 200 Found\r\nServer: x", VLC_NO_CONNECTION},
        {"publish: another server's 200", kPublish, FakeBehaviour::kReply,
         "HTTP/1.0 200 OK\r\nServer: other\r\n\r\n<html></html>", VLC_NO_CONNECTION},
        {"publish: the daemon's Server line after another header", kPublish, FakeBehaviour::kReply,
         "HTTP/1.0 200 Found\r\nX: y\r\nServer: ZV Service Locator/1.0.0 (SLServer)\r\n\r\n"
         "<html><head><title>Service Mapping Added</title></head></html>",
         VLC_NO_CONNECTION},
        {"publish: HTTP/1.1", kPublish, FakeBehaviour::kReply,
         "HTTP/1.1" + daemontest::kAddedDocument.substr(8), VLC_NO_CONNECTION},
        {"publish: the daemon's 200 header with another document", kPublish, FakeBehaviour::kReply,
         Document("200 Found"), VLC_NO_CONNECTION},
        {"publish: the delete document", kPublish, FakeBehaviour::kReply,
         daemontest::kDeletedDocument, VLC_NO_CONNECTION},
        {"publish: 404", kPublish, FakeBehaviour::kReply, Document("404 Not Found"), VLC_NOT_FOUND},
        {"publish: 403", kPublish, FakeBehaviour::kReply, Document("403 Forbidden"), VLC_REFUSED},
        {"publish: 500", kPublish, FakeBehaviour::kReply, Document("500 Internal ServerError"),
         VLC_REFUSED},
        {"publish: unknown status", kPublish, FakeBehaviour::kReply, Document("302 Found"),
         VLC_REFUSED},
        {"publish: reset", kPublish, FakeBehaviour::kReset, "", VLC_REFUSED},
        {"list: text/html", kList, FakeBehaviour::kReply, Document("200 OK", "F a\r\n\r\n"),
         VLC_OK},
        {"list: text/plain", kList, FakeBehaviour::kReply,
         Document("200 OK", "D a\r\nF b\r\n\r\n", "text/plain"), VLC_OK},
        {"list: body cut short", kList, FakeBehaviour::kReply, Document("200 OK", "D a\r\nF b"),
         VLC_NO_CONNECTION},
        {"list: not a listing", kList, FakeBehaviour::kReply, Document("200 OK", "<html>"),
         VLC_NO_CONNECTION},
        {"list: a bare 200", kList, FakeBehaviour::kReply, "HTTP/1.0 200 OK\r\n\r\nF a\r\n\r\n",
         VLC_NO_CONNECTION},
        {"list: 500", kList, FakeBehaviour::kReply, Document("500 Internal ServerError"),
         VLC_REFUSED},
        {"dump: whole page", kDump, FakeBehaviour::kReply, dump.page, VLC_OK},
        {"dump: cut short", kDump, FakeBehaviour::kReply, dump.page.substr(0, dump.rowsEnd),
         VLC_REFUSED},
        {"dump: a row cut short", kDump, FakeBehaviour::kReply,
         dump.page.substr(0, dump.page.find(rowStart) + rowStart.size() + 40), VLC_REFUSED},
        {"dump: garbage rows", kDump, FakeBehaviour::kReply,
         dump.page.substr(0, dump.page.find(rowStart)) + "<tr>k" + dump.page.substr(dump.rowsEnd),
         VLC_NO_CONNECTION},
        {"dump: closed without a reply", kDump, FakeBehaviour::kReply, "", VLC_NO_CONNECTION},
        {"dump: another server's page", kDump, FakeBehaviour::kReply,
         "HTTP/1.0 200 OK\r\nServer: other\r\n\r\n" + dump.page.substr(dump.page.find("<html>")),
         VLC_NO_CONNECTION},
    };
    for (const FakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same server is scripted anew for each row, before the call, so no row sees the
        // previous reply.
        m_Server.Script(c.behaviour, c.reply);
        EXPECT_EQ(CallWith(c.call, m_Server.Port()), c.expected) << vlc_message();
    }
}

} // namespace
