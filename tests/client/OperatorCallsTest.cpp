// The client library's calls on the operator port against a fake server:
// the JSON of snapshots and changes read byte for byte (escapes, base64,
// Content-Length), the results of 410, 404 and errors, hostile bodies
// refused whole (as no answer of the daemon's), and the exact request lines.
#include "FakeServerHelpers.h"

#include "vantreld_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using clienttest::FakeBehaviour;
using clienttest::FakeServer;

namespace {

const char kHost[] = "127.0.0.1";
const int kTimeoutMs = 5000;

// Builds a whole HTTP reply. With withLength false there is no Content-Length, and only the close
// of the connection marks the end of the body.
std::string Reply(const std::string& status, const std::string& body, bool withLength = true) {
    std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
}

// A feed handed back by the library, freed on scope exit.
struct Feed {
    vlc_feed* feed = nullptr;
    ~Feed() { vlc_free(feed); }
};

// Key() and Content() build their strings from pointer and length, so bytes after a zero byte are
// compared too.
std::string Key(const vlc_record& r) { return std::string(r.key, r.key_length); }
std::string Content(const vlc_record& r) { return std::string(r.content, r.content_length); }

TEST(OperatorCallsTest, SnapshotRecordsArriveByteForByte) {
    FakeServer server;
    const std::string body =
        "{\"epoch\": \"18446744073709551615\", \"revision\": 7, \"future\": {\"a\": [1, 2.5e3, "
        "null, true]},\n \"mappings\": ["
        "{\"revision\": 3, \"key\": \"svc/a\", \"content\": \"http://a/%p\\t\\\"q\\\"\\\\\"},"
        "{\"revision\": 5, \"key\": \"caf\\u00e9/\\ud83d\\ude00\", \"content\": \"\"},"
        "{\"revision\": 7, \"key_base64\": \"/w==\", \"content_base64\": \"AP8K\"}]}";
    // The body ends at its Content-Length even if more bytes follow.
    server.Script(FakeBehaviour::kReply, Reply("200 OK", body) + "trailing garbage");
    Feed got;
    ASSERT_EQ(VLC_OK, vlc_snapshot(kHost, server.Port(), kTimeoutMs, "svc/a b", &got.feed))
        << vlc_message();
    // The epoch is text, compared as a string, although this one looks like a number.
    EXPECT_STREQ("18446744073709551615", got.feed->epoch);
    EXPECT_EQ(7u, got.feed->revision);
    ASSERT_EQ(3u, got.feed->count);
    const vlc_record* r = got.feed->records;
    EXPECT_EQ("svc/a", Key(r[0]));
    // JSON escapes are undone, but "%p" has to stay as it is: content is neither percent-decoded
    // nor used as a format.
    EXPECT_EQ("http://a/%p\t\"q\"\\", Content(r[0]));
    // The snapshot's records carry no "kind" in the JSON, yet each is expected to read as a put.
    EXPECT_EQ(VLC_PUT, r[0].kind);
    EXPECT_EQ(3u, r[0].revision);
    EXPECT_EQ("caf\xc3\xa9/\xf0\x9f\x98\x80", Key(r[1]));
    EXPECT_EQ("", Content(r[1]));
    EXPECT_EQ("\xff", Key(r[2]));
    // "AP8K" decodes to the bytes 00 ff 0a. The explicit length 3 is needed because a std::string
    // made from the literal alone would stop at the leading zero byte.
    EXPECT_EQ(std::string("\0\xff\n", 3), Content(r[2]));
    // The space in the prefix goes out as %20, while the slash stays unescaped.
    EXPECT_EQ(std::vector<std::string>{"GET /v1/snapshot?prefix=svc/a%20b HTTP/1.1"},
              server.RequestLines());
}

TEST(OperatorCallsTest, ChangesTheirKindsAndTheRequestLine) {
    FakeServer server;
    // This reply is sent without a Content-Length, so the client has to accept the close as the
    // end of the body.
    server.Script(FakeBehaviour::kReply,
                  Reply("200 OK",
                        "{\"epoch\":\"e1\",\"revision\":12,\"oldest\":2,\"more\":true,\"changes\":["
                        "{\"revision\":10,\"kind\":\"put\",\"key\":\"a\",\"content\":\"1\"},"
                        "{\"revision\":11,\"kind\":\"delete\",\"key\":\"a\"},"
                        "{\"revision\":12,\"kind\":\"deletetree\",\"key\":\"t\"}]}",
                        false));
    Feed got;
    ASSERT_EQ(VLC_OK, vlc_changes(kHost, server.Port(), kTimeoutMs, 9, "e1", "p&q", 3, &got.feed))
        << vlc_message();
    EXPECT_EQ(1, got.feed->more);
    EXPECT_EQ(2u, got.feed->oldest);
    ASSERT_EQ(3u, got.feed->count);
    EXPECT_EQ(VLC_PUT, got.feed->records[0].kind);
    EXPECT_EQ(VLC_DELETE, got.feed->records[1].kind);
    EXPECT_EQ(VLC_DELETE_TREE, got.feed->records[2].kind);
    // A delete has no "content" member; it reads as empty content of length 0.
    EXPECT_EQ("", Content(got.feed->records[2]));
    // The "&" of the prefix must go out as %26, or the daemon would see "q" as a parameter of its
    // own.
    EXPECT_EQ(std::vector<std::string>{"GET /v1/changes?since=9&epoch=e1&prefix=p%26q&wait=3 "
                                       "HTTP/1.1"},
              server.RequestLines());
}

TEST(OperatorCallsTest, GoneNotFoundAndRefusals) {
    struct Case {
        const char* name;
        std::string reply;
        int result;
        const char* messagePart;
    };
    // Each row pairs a reply with the result code it must give and a piece of text that
    // vlc_message() must contain. For "gone" that text holds the oldest revision from the body,
    // for "busy" the status number.
    const Case cases[] = {
        {"gone", Reply("410 Gone", "{\"epoch\":\"e2\",\"oldest\":40,\"error\":\"x\"}"), VLC_GONE,
         "oldest 40"},
        {"no feed", Reply("404 Not Found", "{\"error\":\"the change log is off\"}"), VLC_NOT_FOUND,
         "the change log is off"},
        {"bad request", Reply("400 Bad Request", "{\"error\":\"since is no number\"}"), VLC_REFUSED,
         "since is no number"},
        {"busy", Reply("503 Service Unavailable", "{\"error\":\"busy\"}"), VLC_REFUSED, "503"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.Script(FakeBehaviour::kReply, c.reply);
        Feed got;
        EXPECT_EQ(c.result,
                  vlc_changes(kHost, server.Port(), kTimeoutMs, 1, nullptr, nullptr, 0, &got.feed))
            << c.name;
        EXPECT_NE(std::string::npos, std::string(vlc_message()).find(c.messagePart))
            << c.name << ": " << vlc_message();
        // A 410 still hands back a feed, with the epoch and the oldest revision from its body.
        // After the other failures the pointer must still be null.
        if (c.result == VLC_GONE) {
            ASSERT_NE(nullptr, got.feed);
            EXPECT_STREQ("e2", got.feed->epoch);
            EXPECT_EQ(40u, got.feed->oldest);
        } else {
            EXPECT_EQ(nullptr, got.feed) << c.name;
        }
    }
}

TEST(OperatorCallsTest, HostileBodiesAreRefusedWhole) {
    // The brackets balance, so this is valid JSON and nothing but its depth of 100 can get it
    // refused.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Left open after "content": so that a case can append its own faulty value and then close the
    // record, the array and the object.
    const std::string record = "{\"revision\":1,\"kind\":\"put\",\"key\":\"k\",\"content\":";
    struct Case {
        const char* name;
        std::string reply;
    };
    // Each reply is meant to break one rule. "cut short" announces 99 bytes and sends 13;
    // "revision too large" is 2^64, one more than 64 bits can hold; "lone surrogate" has a high
    // half with no low half after it; "bad base64" has its padding in front.
    const Case cases[] = {
        {"not JSON", Reply("200 OK", "<html>")},
        {"no epoch", Reply("200 OK", "{\"revision\":1,\"changes\":[]}")},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"epoch\":\"e\"}"},
        {"length no number", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n{\"epoch\":\"e\"}"},
        {"revision too large",
         Reply("200 OK", "{\"epoch\":\"e\",\"revision\":18446744073709551616}")},
        {"negative revision", Reply("200 OK", "{\"epoch\":\"e\",\"revision\":-1}")},
        {"unknown kind", Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[{\"kind\":\"move\","
                                         "\"key\":\"k\"}]}")},
        {"record without key", Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[{}]}")},
        {"lone surrogate",
         Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[" + record + "\"\\ud800\"}]}")},
        {"bad escape", Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[" + record + "\"\\x41\"}]}")},
        {"raw control character",
         Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[" + record + "\"a\nb\"}]}")},
        {"bad base64",
         Reply("200 OK", "{\"epoch\":\"e\",\"changes\":[{\"key_base64\":\"=AAA\"}]}")},
        {"too deep", Reply("200 OK", "{\"epoch\":\"e\",\"x\":" + deep + "}")},
        {"trailing text", Reply("200 OK", "{\"epoch\":\"e\"} {}")},
        {"missing comma", Reply("200 OK", "{\"epoch\":\"e\" \"revision\":1}")},
        {"no status line", "{\"epoch\":\"e\"}"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.Script(FakeBehaviour::kReply, c.reply);
        Feed got;
        // The 200 status in most rows does not help: a body that cannot be read counts as no
        // answer at all, and no partly filled feed may come back.
        EXPECT_EQ(VLC_NO_CONNECTION,
                  vlc_changes(kHost, server.Port(), kTimeoutMs, 0, nullptr, nullptr, 0, &got.feed))
            << c.name << ": " << vlc_message();
        EXPECT_EQ(nullptr, got.feed) << c.name;
    }
}

TEST(OperatorCallsTest, OperatorGetHandsBackTheBody) {
    FakeServer server;
    server.Script(FakeBehaviour::kReply, Reply("200 OK", "{\"status\":\"ok\"}"));
    char* body = nullptr;
    size_t length = 0;
    ASSERT_EQ(VLC_OK,
              vlc_operator_get(kHost, server.Port(), kTimeoutMs, "/healthz", &body, &length));
    EXPECT_EQ("{\"status\":\"ok\"}", std::string(body, length));
    vlc_free(body);
    FakeServer silent;
    silent.Script(FakeBehaviour::kSilence);
    // This server takes the request and then says nothing, so only the client's own time limit can
    // end the call. It is 200 ms here because the test waits it out in full.
    EXPECT_EQ(VLC_NO_CONNECTION,
              vlc_operator_get(kHost, silent.Port(), 200, "/healthz", &body, &length));
    vlc_free(body);
}

} // namespace
