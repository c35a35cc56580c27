// A lookup that a browser loads as a page (Sec-Fetch-Mode: navigate) gets a
// status line and text/plain headers before its content; every other reply
// stays as it is, byte for byte. The real browser's view is BrowserTest.
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace daemontest;

namespace {

// A request line with the version given and the header lines, then the
// empty line.
std::string Request(const std::string& target, const std::vector<std::string>& headers,
                    const std::string& version = " HTTP/1.1")
{
    // The version carries its own leading blank, so an empty version gives the bare line "GET
    // /svc?8080" with no stray space before the line end.
    std::string request = "GET " + target + version + "\r\n";
    for (const std::string& header : headers)
        request += header + "\r\n";
    return request + "\r\n";
}

// What Chromium sends for an address typed into its address bar.
std::vector<std::string> TypedAddressHeaders()
{
    return {"Host: 127.0.0.1:3580",
            "Connection: keep-alive",
            "Upgrade-Insecure-Requests: 1",
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Sec-Fetch-Site: none",
            "Sec-Fetch-Mode: navigate",
            "Sec-Fetch-User: ?1",
            "Sec-Fetch-Dest: document",
            "Accept-Encoding: gzip, deflate, br",
            "Accept-Language: en-US,en;q=0.9"};
}

// Google Test builds a new fixture for each test, so each one starts its own daemon holding just
// these four mappings and cannot see what another test published.
class BrowserLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Contents are percent-encoded for the request line: "port%3D%25p" is stored as "port=%p",
        // and a lookup puts its query in place of %p, so /svc?8080 answers "port=8080". The
        // content of "big" is 1000 letters and a %p, short enough to publish but made longer by
        // each byte of the query.
        ASSERT_TRUE(m_Daemon.Start());
        Publish("svc", "port%3D%25p");
        Publish("dir/leaf", "x");
        Publish("empty", "");
        Publish("big", std::string(1000, 'b') + "%25p");
    }

    // Key and content must already be percent-encoded. The assertion ends only this helper when it
    // fails: the test is marked as failed but goes on running.
    void Publish(const std::string& key, const std::string& content)
    {
        ASSERT_EQ(kAddedDocument,
                  Send("GET /publish?" + key + "=" + content + " HTTP/1.0\r\n\r\n"));
    }

    std::string Send(const std::string& request) { return Exchange(m_Daemon.Port(), request); }

    TestDaemon m_Daemon;
};

TEST_F(BrowserLookup, OnlyABrowsersPageLoadGetsTheStatusLine)
{
    // A line of 508 characters, overlong for the daemon. The row that uses it checks that such a
    // line is passed over without losing the mode line that follows.
    const std::string cookie = "Cookie: " + std::string(500, 'c');
    // One row is one request. The flag shown says whether the status line and headers must come
    // before the content "port=8080", which is the same for all rows.
    struct Case {
        const char* name;
        std::string request;
        bool shown;
    } cases[] = {
        {"typed address", Request("/svc?8080", TypedAddressHeaders()), true},
        {"link followed",
         Request("/svc?8080", {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: navigate"}), true},
        {"name in other letter case", Request("/svc?8080", {"sec-fetch-mode: navigate"}), true},
        {"blanks around the value", Request("/svc?8080", {"Sec-Fetch-Mode: \t navigate  "}), true},
        {"after an overlong line", Request("/svc?8080", {cookie, "Sec-Fetch-Mode: navigate"}),
         true},
        {"no version", Request("/svc?8080", {"Sec-Fetch-Mode: navigate"}, ""), true},
        {"image", Request("/svc?8080", {"Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"}),
         false},
        {"fetch", Request("/svc?8080", {"Sec-Fetch-Mode: cors", "Origin: https://pages.example"}),
         false},
        {"other value", Request("/svc?8080", {"Sec-Fetch-Mode: navigates"}), false},
        {"other header", Request("/svc?8080", {"X-Sec-Fetch-Mode: navigate"}), false},
        {"overlong mode line",
         Request("/svc?8080", {"Sec-Fetch-Mode: navigate" + std::string(200, ' ') + "x"}), false},
        {"beyond 100 lines",
         Request("/svc?8080",
                 [] {
                     // With 100 filler lines the mode line is the 101st, just past the number of
                     // lines that count, so the request is answered as if it had no mode line.
                     std::vector<std::string> lines(100, "X-Filler: 1");
                     lines.push_back("Sec-Fetch-Mode: navigate");
                     return lines;
                 }()),
         false},
        {"curl",
         Request("/svc?8080", {"Host: 127.0.0.1:3580", "User-Agent: curl/7.88.1", "Accept: */*"}),
         false},
        // Header lines of an HTTP/1.0 request are never read: the reply comes
        // without the empty line that would end them.
        {"HTTP/1.0", "GET /svc?8080 HTTP/1.0\r\nSec-Fetch-Mode: navigate\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole reply is compared. A row that is not shown must therefore yield exactly
        // "port=8080", without one byte of header before it.
        EXPECT_EQ(std::string(c.shown ? kShownTextHeader : "") + "port=8080", Send(c.request));
    }
}

TEST_F(BrowserLookup, OtherRepliesToABrowserAreUnchanged)
{
    const std::vector<std::string> navigate = {"Sec-Fetch-Mode: navigate"};
    // A mapping with empty content is still a found mapping: the reply is the header alone, not
    // the not-found document.
    EXPECT_EQ(kShownTextHeader, Send(Request("/empty", navigate))) << "an empty content";
    EXPECT_EQ(kNotFoundDocument, Send(Request("/missing", navigate)));
    // The 30 letters of the query take the place of %p, so the content would grow from 1000 to
    // 1030 bytes. The refusal is sent as to any client, without the page-load header.
    EXPECT_EQ(kTooLargeDocument, Send(Request("/big?" + std::string(30, 'q'), navigate)));
    // Only dir/leaf was published, so /dir is a directory without a content of its own and is
    // answered with the HTML page of links.
    EXPECT_EQ(kOkHeader + "<html>\r\n<p>\r\n<a href=\"/dir/leaf\">leaf</a><br>\r\n\r\n</html>\r\n",
              Send(Request("/dir", navigate)));
    EXPECT_EQ(kListHeader + "F leaf\r\n\r\n", Send(Request("/list?dir", navigate)));
    const std::string dump = Send(Request("/dumpinfo", navigate));
    // Position 0 means that the reply begins with the usual HTML header, with nothing put before
    // it. The rest of the dump is checked only for the key.
    EXPECT_EQ(0u, dump.find(kOkHeader));
    EXPECT_NE(std::string::npos, dump.find(">dir/leaf<"));
}

// The navigation reply and the listing say charset=utf-8 only for text that
// is all UTF-8; other bytes get no charset. The HTML pages keep their header.
TEST_F(BrowserLookup, OnlyUTF8TextIsLabelledAsUTF8)
{
    const std::vector<std::string> navigate = {"Sec-Fetch-Mode: navigate"};
    // The encoded form serves as both key and content, so one row tests the bytes in a lookup and
    // in a listing. The content field holds the same bytes decoded, as the replies must carry
    // them.
    struct {
        const char* name;
        std::string encoded;
        std::string content;
        bool utf8;
    } cases[] = {
        {"ASCII", "plain", "plain", true},
        {"two- and three-byte forms", "caf%C3%A9%E2%82%AC", "caf\xc3\xa9\xe2\x82\xac", true},
        {"four-byte form", "%F0%9F%98%80", "\xf0\x9f\x98\x80", true},
        {"Latin-1", "caf%E9", "caf\xe9", false},
        {"overlong slash", "%C0%AF", "\xc0\xaf", false},
        {"surrogate", "%ED%A0%80", "\xed\xa0\x80", false},
        {"cut short", "%E2%82", "\xe2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish("text/" + c.encoded, c.encoded);
        EXPECT_EQ((c.utf8 ? kShownTextHeader : kShownTextHeaderWithoutCharset) + c.content,
                  Send(Request("/text/" + c.encoded, navigate)));
        // Sent as HTTP/1.0 without headers, which shows that the charset of a listing depends on
        // the bytes of its keys and not on who asks.
        EXPECT_EQ((c.utf8 ? kListHeader : kListHeaderWithoutCharset) + "F " + c.content +
                      "\r\n\r\n",
                  Send("GET /list?text HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(0u, Send(Request("/text", navigate)).find(kOkHeader));
        // Empties the directory for the next row. A leaf left behind would add a second "F" line
        // to the next listing, and its bytes could change the charset too.
        Send("GET /deletetree?text HTTP/1.0\r\n\r\n");
    }
}

// A browser whose header block never ends is served once the request's time
// limit has passed, as any other lookup.
TEST(BrowserLookupBounds, AHeaderBlockThatNeverEndsIsServedAtTheTimeLimit)
{
    DaemonSettings settings;
    // The limit is set low so that the test ends soon; it must be in the settings before the
    // daemon starts.
    settings.environment.push_back("VANTRELD_TIME_LIMITS=request=1000");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start(settings));
    ASSERT_EQ(kAddedDocument, Exchange(daemon.Port(), "GET /publish?svc=up HTTP/1.0\r\n\r\n"));
    int fd = ConnectTo(daemon.Port());
    ASSERT_GE(fd, 0);
    // Each line is complete but the empty line that ends the block is missing, and the connection
    // stays open, so the daemon has to wait for more.
    ASSERT_TRUE(SendAll(fd, "GET /svc HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nX-Filler: 1\r\n"));
    long start = NowMs();
    bool timedOut = false;
    const std::string reply = ReadUntilClose(fd, 10000, &timedOut);
    close(fd);
    // Two checks on the end of the wait: the daemon itself closed the connection, and it did so
    // well before the 10000 ms that the reader would have waited.
    EXPECT_FALSE(timedOut);
    EXPECT_LT(NowMs() - start, 5000);
    // The mode line arrived before the limit, so it still counts although the block was never
    // finished.
    EXPECT_EQ(kShownTextHeader + "up", reply);
}

} // namespace
