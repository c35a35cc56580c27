// Changes that a web page or a browser's page load makes a browser send are
// refused; the same changes from curl, from the daemon's own HTTP/1.0
// clients and every lookup, list and dump keep working. The browser header sets are copied from
// what Chromium and Firefox send for an <img> tag, a fetch() and a typed address; the curl set from
// curl 7.88.
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace daemontest;

namespace {

// Chromium loading <img src="http://127.0.0.1:3580/..."> from another site.
std::string ChromiumImage(const std::string& target)
{
    // There is no Origin here, and the Host is a loopback address that would be accepted by
    // itself. What gives the request away is the fetch metadata, with its cross-site mark.
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host: 127.0.0.1:3580\r\n"
           "Connection: keep-alive\r\n"
           "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
           "sec-ch-ua-mobile: ?0\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36\r\n"
           "sec-ch-ua-platform: \"Linux\"\r\n"
           "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
           "Sec-Fetch-Site: cross-site\r\n"
           "Sec-Fetch-Mode: no-cors\r\n"
           "Sec-Fetch-Dest: image\r\n"
           "Referer: https://pages.example/\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n"
           "Accept-Language: en-US,en;q=0.9\r\n"
           "\r\n";
}

// Firefox running fetch("http://localhost:3580/...", {mode: "no-cors"}).
std::string FirefoxFetch(const std::string& target)
{
    // Carries both an Origin and a cross-site mark, under a Host that names this machine.
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host: localhost:3580\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\n"
           "Accept: */*\r\n"
           "Accept-Language: en-US,en;q=0.5\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n"
           "Referer: https://pages.example/\r\n"
           "Origin: https://pages.example\r\n"
           "Connection: keep-alive\r\n"
           "Sec-Fetch-Dest: empty\r\n"
           "Sec-Fetch-Mode: no-cors\r\n"
           "Sec-Fetch-Site: cross-site\r\n"
           "\r\n";
}

// A page whose own name was rebound to 127.0.0.1, loading from itself: a
// same-origin request, so neither Origin nor a cross-site mark.
std::string RebindingPage(const std::string& target, bool fetchMetadata)
{
    // Without the fetch metadata, as an older browser sends it, the foreign name in Host is the
    // only thing that tells this request from one by a local program.
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host: rebind.pages.example:3580\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36\r\n"
           "Accept: */*\r\n" +
           std::string(fetchMetadata ? "Sec-Fetch-Site: same-origin\r\n"
                                       "Sec-Fetch-Mode: no-cors\r\n"
                                       "Sec-Fetch-Dest: image\r\n"
                                     : "") +
           "Accept-Language: en-US,en;q=0.9\r\n"
           "\r\n";
}

// The user typing the address: a navigation that no page started.
std::string TypedAddress(const std::string& target)
{
    // Nothing here points to another site: no Origin, Sec-Fetch-Site is none and the Host is
    // local. A refusal must rest on the marks of a navigation, which are the navigate mode or the
    // upgrade line together with an Accept that names text/html.
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host: localhost:3580\r\n"
           "Connection: keep-alive\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Sec-Fetch-Site: none\r\n"
           "Sec-Fetch-Mode: navigate\r\n"
           "Sec-Fetch-User: ?1\r\n"
           "Sec-Fetch-Dest: document\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n"
           "Accept-Language: en-US,en;q=0.9\r\n"
           "\r\n";
}

// The host goes into the Host line as given, so a caller chooses whether it has a port.
std::string Curl(const std::string& target, const std::string& host = "127.0.0.1:3580")
{
    return "GET " + target +
           " HTTP/1.1\r\n"
           "Host: " +
           host +
           "\r\n"
           "User-Agent: curl/7.88.1\r\n"
           "Accept: */*\r\n"
           "\r\n";
}

// Adds no header of its own, not even Host, so a request can carry one mark alone and show that
// this mark decides the answer.
std::string WithHeaders(const std::string& target, const std::vector<std::string>& headers)
{
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    for (const std::string& header : headers)
        request += header + "\r\n";
    return request + "\r\n";
}

std::string HostName()
{
    char name[256] = {0};
    // The buffer starts zeroed and its last byte is kept out of the call, so the name ends in a
    // zero byte even if it had to be cut.
    gethostname(name, sizeof name - 1);
    return name;
}

// Each test has its own daemon, so a key published or deleted in one test cannot affect another.
class BrowserRefusal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Daemon.Start()); }

    std::string Send(const std::string& request) { return Exchange(m_Daemon.Port(), request); }

    // An HTTP/1.0 lookup is answered with the bare content, so the result can be compared directly
    // with what was published.
    std::string Lookup(const std::string& key) { return Send("GET /" + key + " HTTP/1.0\r\n\r\n"); }

    // Goes over HTTP/1.0 without headers, a path on which changes are accepted, to prepare
    // mappings for the requests under test.
    void Publish(const std::string& key, const std::string& content)
    {
        ASSERT_EQ(kAddedDocument,
                  Send("GET /publish?" + key + "=" + content + " HTTP/1.0\r\n\r\n"));
    }

    TestDaemon m_Daemon;
};

TEST_F(BrowserRefusal, ChangesFromWebPagesAreRefusedAndChangeNothing)
{
    // The requests below all aim at these two mappings: they publish or delete svc, or delete the
    // tree. Looking both up at the end therefore shows whether any request took effect.
    Publish("svc", "original");
    Publish("tree/leaf", "kept");
    struct Case {
        const char* name;
        std::string request;
    };
    // The first rows are whole browser requests; later ones hold a single mark or go past a limit.
    // When the headers cannot be read in full, the change is refused, since a mark could be in the
    // part not read. In the last row 70 lines of 1012 bytes, line ends included, make 70840 bytes,
    // above 65536, while 70 lines stay below the limit of 100, so the size alone is tested.
    const std::vector<Case> cases = {
        {"image tag publish", ChromiumImage("/publish?svc=http://pages.example/")},
        {"fetch publish", FirefoxFetch("/publish?svc=http://pages.example/")},
        {"rebinding publish", RebindingPage("/publish?svc=x", true)},
        {"rebinding publish, old browser", RebindingPage("/publish?svc=x", false)},
        {"image tag delete", ChromiumImage("/delete?svc")},
        {"fetch deletetree", FirefoxFetch("/deletetree?tree")},
        {"rebinding delete", RebindingPage("/delete?svc", false)},
        {"Origin alone", WithHeaders("/publish?svc=x", {"Origin: null"})},
        {"Origin in any case", WithHeaders("/publish?svc=x", {"oRiGiN:https://pages.example"})},
        {"cross-site mark alone", WithHeaders("/publish?svc=x", {"Sec-Fetch-Site: same-site"})},
        {"typed address publish", TypedAddress("/publish?svc=x")},
        {"typed address deletetree", TypedAddress("/deletetree?tree")},
        {"navigation mark alone", WithHeaders("/delete?svc", {"Sec-Fetch-Mode: Navigate"})},
        {"navigation without fetch metadata",
         WithHeaders("/publish?svc=x", {"Host: 127.0.0.1:3580", "Upgrade-Insecure-Requests: 1",
                                        "Accept: text/html,application/xhtml+xml,*/*;q=0.8"})},
        {"navigation marks in either order",
         WithHeaders("/delete?svc", {"accept: TEXT/HTML", "upgrade-insecure-requests: 1"})},
        {"Host with a name", WithHeaders("/publish?svc=x", {"Host: pages.example"})},
        {"one of two Host lines",
         WithHeaders("/publish?svc=x", {"Host: localhost", "Host: pages.example"})},
        {"empty Host", WithHeaders("/publish?svc=x", {"Host:"})},
        {"Origin after an overlong line",
         WithHeaders("/publish?svc=x",
                     {"Cookie: " + std::string(500, 'c'), "Origin: https://pages.example"})},
        {"overlong Origin",
         WithHeaders("/publish?svc=x", {"Origin: https://" + std::string(300, 'o') + ".example"})},
        {"overlong Host", WithHeaders("/publish?svc=x", {"Host: " + std::string(200, 'h')})},
        {"101 header lines",
         WithHeaders("/publish?svc=x", std::vector<std::string>(101, "X-Filler: 1"))},
        {"block over 64 KiB",
         WithHeaders("/publish?svc=x",
                     std::vector<std::string>(70, "X-Filler: " + std::string(1000, 'f')))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kForbiddenDocument, Send(c.request));
    }
    // The refusal document by itself would not prove that nothing was done, so the mappings are
    // read back after the whole run.
    EXPECT_EQ("original", Lookup("svc"));
    EXPECT_EQ("kept", Lookup("tree/leaf"));
}

// The counterpart of the refusals: several rows differ from a refused one by a single step, such
// as 100 header lines here against 101 there.
TEST_F(BrowserRefusal, ChangesFromProgramsStillWork)
{
    struct Case {
        const char* name;
        std::string request;
        std::string key;
    };
    // Each row publishes a key of its own, so the lookup after it proves that this very request
    // was carried out. Asking for HTML and the upgrade mark are each accepted alone; only both
    // together count as a navigation. The overlong Cookie is accepted because its name is
    // harmless, unlike an overlong Origin or Host.
    const std::vector<Case> cases = {
        {"curl to 127.0.0.1", Curl("/publish?a=1"), "a"},
        {"curl to localhost", Curl("/publish?b=1", "localhost:3580"), "b"},
        {"curl to LOCALHOST without port", Curl("/publish?c=1", "LOCALHOST"), "c"},
        {"curl to this machine's name", Curl("/publish?d=1", HostName() + ":3580"), "d"},
        {"curl to [::1]", Curl("/publish?e=1", "[::1]:3580"), "e"},
        {"no headers at all", "GET /publish?g=1 HTTP/1.1\r\n\r\n", "g"},
        {"asking for HTML", WithHeaders("/publish?f=1", {"Accept: text/html"}), "f"},
        {"upgrade mark without HTML",
         WithHeaders("/publish?h=1", {"Upgrade-Insecure-Requests: 1", "Accept: */*"}), "h"},
        {"overlong harmless header",
         WithHeaders("/publish?i=1", {"Cookie: " + std::string(500, 'c')}), "i"},
        {"100 header lines",
         WithHeaders("/publish?j=1", std::vector<std::string>(100, "X-Filler: 1")), "j"},
        // Header lines of an HTTP/1.0 request are never read.
        {"HTTP/1.0 with browser headers",
         "GET /publish?k=1 HTTP/1.0\r\nOrigin: https://pages.example\r\nHost: "
         "pages.example\r\n\r\n",
         "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kAddedDocument, Send(c.request));
        EXPECT_EQ("1", Lookup(c.key));
    }
    // Deletes the keys that the first two rows published, so it has to follow the loop.
    EXPECT_EQ(kDeletedDocument, Send(Curl("/delete?a")));
    EXPECT_EQ(kTreeDeletedDocument, Send(Curl("/deletetree?b", "localhost")));
}

// A change is taken only under a Host that names this machine and nothing
// else: no page can have such a name rebound to it, and browsers mark what
// they send there.
TEST_F(BrowserRefusal, ChangesTakeOnlyHostsThatNameThisMachine)
{
    // The host is sent exactly as written, and taken says whether a publish under it must succeed.
    struct Case {
        std::string host;
        bool taken;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:3580", true},
        {"127.0.0.1", true},
        {"127.1.2.3:3580", true},
        {"localhost", true},
        {"LocalHost:3580", true},
        {"[::1]:3580", true},
        {"[::1]", true},
        {HostName(), true},
        {HostName() + ":3580", true},
        {"0.0.0.0:3580", false},
        {"0.0.0.0", false},
        {"[::]:3580", false},
        {"[::ffff:7f00:1]:3580", false},
        {"10.1.2.3", false},
        {"198.51.100.1:3580", false},
        {"[2001:db8::1]:3580", false},
        {"pages.example", false},
        {"localhost.pages.example:3580", false},
        {"127.0.0.1.pages.example", false},
        {"[::1", false},
    };
    // An address of this machine's name, as the daemon learnt it.
    addrinfo hints = {};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    // A machine whose name has no IPv4 address skips this row and still runs the fixed ones. Only
    // the first address is used.
    if (getaddrinfo(HostName().c_str(), nullptr, &hints, &answer) == 0 && answer) {
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr, text,
                  sizeof text);
        cases.push_back({std::string(text) + ":3580", true});
        freeaddrinfo(answer);
    }
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // A fresh key for each row, h1, h2 and so on. With a shared key, the value left by an
        // accepted row would hide whether a later one was refused.
        const std::string key = "h" + std::to_string(++serial);
        EXPECT_EQ(c.taken ? kAddedDocument : kForbiddenDocument,
                  Send(Curl("/publish?" + key + "=1", c.host)));
        EXPECT_EQ(c.taken ? "1" : kNotFoundDocument, Lookup(key));
    }
    // This mapping is published without a Host; the two requests after it show that deleting
    // follows the same Host rule as publishing.
    Publish("svc", "kept");
    EXPECT_EQ(kForbiddenDocument, Send(Curl("/delete?svc", "0.0.0.0:3580")));
    EXPECT_EQ(kForbiddenDocument, Send(Curl("/deletetree?svc", "[::]")));
    EXPECT_EQ("kept", Lookup("svc"));
}

TEST_F(BrowserRefusal, LookupsListsAndDumpsFromBrowsersAreServed)
{
    // Stored as "port=%p". The query 80 fills in the %p, and a lookup without a query leaves
    // nothing in its place.
    Publish("web/page", "port=%25p");
    // The mode is no-cors and not navigate, so the content comes back bare, without a status line.
    EXPECT_EQ("port=80", Send(FirefoxFetch("/web/page?80")));
    EXPECT_EQ("port=", Send(RebindingPage("/web/page", true)));
    const std::string listing = Send(ChromiumImage("/list?web"));
    // The listing has headers before its lines, so the entry is searched for and not compared with
    // the whole reply.
    EXPECT_NE(std::string::npos, listing.find("F page\r\n"));
    const std::string dump = Send(FirefoxFetch("/dumpinfo"));
    EXPECT_NE(std::string::npos, dump.find("web/page"));
}

} // namespace
