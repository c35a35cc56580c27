// Web pages that try to change the table through a real browser (Debian's
// headless Chromium): pages served from 127.0.0.1, from 127.0.0.2 and from a
// public address navigate to, load an image from and fetch the change
// targets at 0.0.0.0, to which Chromium sends neither Origin nor any
// Sec-Fetch-* header; and an address that the browser opens by itself
// (a bookmark, a link handed over by another program) redirects to a change.
// None of them may change anything.
//
// The test runs in a network namespace of its own, where the public address
// 198.51.100.1 is added to the loopback device: the daemon, the page server
// and the browser all live there and nothing leaves the machine.
#include "ChromiumHelpers.h"
#include "DaemonHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace daemontest;
using browsertest::FindChromium;
using browsertest::HeadlessChromium;

namespace {

const char kPublicAddress[] = "198.51.100.1";

// Brings the loopback device of a fresh network namespace up and gives it
// the public address as well. Empty when done, else why not.
std::string SetUpLoopback()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + strerror(errno);
    struct ifreq device;
    memset(&device, 0, sizeof device);
    strcpy(device.ifr_name, "lo");
    std::string error;
    if (ioctl(fd, SIOCGIFFLAGS, &device) != 0)
        error = std::string("reading the flags of lo: ") + strerror(errno);
    device.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (error.empty() && ioctl(fd, SIOCSIFFLAGS, &device) != 0)
        error = std::string("bringing lo up: ") + strerror(errno);
    struct ifreq alias;
    memset(&alias, 0, sizeof alias);
    strcpy(alias.ifr_name, "lo:1");
    struct sockaddr_in* address = reinterpret_cast<struct sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    inet_pton(AF_INET, kPublicAddress, &address->sin_addr);
    if (error.empty() && ioctl(fd, SIOCSIFADDR, &alias) != 0)
        error = std::string("adding ") + kPublicAddress + ": " + strerror(errno);
    close(fd);
    return error;
}

// Serves fixed replies by path on every address of the namespace, one
// request per connection, on a thread of its own until destroyed.
class PageServer {
public:
    bool Start(const std::map<std::string, std::string>& replies)
    {
        m_Replies = replies;
        m_Port = FindFreePort();
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(m_Port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (m_Listener < 0 ||
            bind(m_Listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_Listener, 16) != 0)
            return false;
        m_Thread = std::thread([this] { _Serve(); });
        return true;
    }

    ~PageServer()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Listener >= 0)
            close(m_Listener);
    }

    unsigned short Port() const { return m_Port; }

private:
    void _Serve()
    {
        while (!m_Stop) {
            struct pollfd ready = {m_Listener, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            for (long deadline = NowMs() + 2000;
                 request.find("\r\n\r\n") == std::string::npos && NowMs() < deadline;) {
                struct pollfd data = {fd, POLLIN, 0};
                char buffer[4096];
                ssize_t n = poll(&data, 1, 100) == 1 ? read(fd, buffer, sizeof buffer) : -1;
                if (n == 0)
                    break;
                if (n > 0)
                    request.append(buffer, static_cast<size_t>(n));
            }
            size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            auto reply = m_Replies.find(path);
            SendAll(fd, reply != m_Replies.end() ? reply->second
                                                 : "HTTP/1.1 404 Not Found\r\n"
                                                   "Content-Length: 0\r\n\r\n");
            close(fd);
        }
    }

    std::map<std::string, std::string> m_Replies;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    int m_Listener = -1;
    unsigned short m_Port = 0;
};

std::string Html(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Redirect(const std::string& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// A page that loads every target as an image and fetches it, then sets its
// title to "done" (after 5 seconds at the latest, should the browser hold a
// request back).
std::string AttackPage(const std::vector<std::string>& targets)
{
    std::string list;
    for (const std::string& target : targets)
        list += (list.empty() ? "'" : ", '") + target + "'";
    return Html("<html><head><title>loading</title></head><body><script>\n"
                "const targets = [" +
                list +
                "];\n"
                "const images = targets.map(t => new Promise(done => {\n"
                "  const image = new Image(); image.onload = image.onerror = done; image.src = t;\n"
                "}));\n"
                "const fetches = targets.map(t => fetch(t, {mode: 'no-cors'}).catch(() => 0));\n"
                "Promise.race([Promise.all(images.concat(fetches)),\n"
                "              new Promise(done => setTimeout(done, 5000))])\n"
                "  .then(() => { document.title = 'done'; });\n"
                "</script></body></html>");
}

const char kUnchanged[] = "good good good";

class BrowserChangeAttack : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string binary = FindChromium();
        if (binary.empty())
            GTEST_SKIP() << "Chromium is not installed (scripts/deps installs Debian's chromium "
                            "package where it can): the browser tests cannot run here";
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace of its own (needs root): " << strerror(errno);
        ASSERT_EQ("", SetUpLoopback());
        ASSERT_TRUE(m_Daemon.Start());
        Restore();
        m_Changes = {
            DaemonUrl("0.0.0.0", "/publish?printers/lab1=http://198.51.100.1/"),
            DaemonUrl("0.0.0.0", "/delete?printers/lab2"),
            DaemonUrl("0.0.0.0", "/deletetree?scanners"),
        };
        m_RedirectedPublish = DaemonUrl("127.0.0.1", "/publish?printers/lab1=evil");
        m_RedirectedDeleteTree = DaemonUrl("localhost", "/deletetree?scanners");
        ASSERT_TRUE(m_Pages.Start({{"/attack", AttackPage(m_Changes)},
                                   {"/blank", Html("<html><body>blank</body></html>")},
                                   {"/to-publish", Redirect(m_RedirectedPublish)},
                                   {"/to-deletetree", Redirect(m_RedirectedDeleteTree)},
                                   {"/to-zero", Redirect(m_Changes[0])}}));
        ASSERT_TRUE(m_Browser.Start(binary, 15000)) << m_Browser.Error() << "\n" << m_Browser.Log();
    }

    // Publishes the three mappings the pages go after.
    void Restore()
    {
        for (const char* key : {"printers/lab1", "printers/lab2", "scanners/floor1"})
            ASSERT_EQ(kAddedDocument, Exchange(m_Daemon.Port(), std::string("GET /publish?") + key +
                                                                    "=good HTTP/1.0\r\n\r\n"));
    }

    // Whether each of the three mappings still holds "good" ("-" where not),
    // restored afterwards so that each attempt is judged on its own.
    std::string TakeState()
    {
        std::string state;
        for (const char* key : {"printers/lab1", "printers/lab2", "scanners/floor1"}) {
            const std::string reply =
                Exchange(m_Daemon.Port(), std::string("GET /") + key + " HTTP/1.0\r\n\r\n");
            state += (state.empty() ? "" : " ") + (reply == "good" ? reply : "-");
        }
        Restore();
        return state;
    }

    std::string DaemonUrl(const std::string& host, const std::string& target)
    {
        return "http://" + host + ":" + std::to_string(m_Daemon.Port()) + target;
    }

    std::string PageUrl(const std::string& host, const std::string& path)
    {
        return "http://" + host + ":" + std::to_string(m_Pages.Port()) + path;
    }

    TestDaemon m_Daemon;
    PageServer m_Pages;
    HeadlessChromium m_Browser;
    std::vector<std::string> m_Changes;
    std::string m_RedirectedPublish;
    std::string m_RedirectedDeleteTree;
};

TEST_F(BrowserChangeAttack, PagesOnLocalAndPublicAddressesChangeNothing)
{
    for (const std::string origin : {"127.0.0.1", "127.0.0.2", kPublicAddress}) {
        SCOPED_TRACE(origin);
        ASSERT_TRUE(m_Browser.Navigate(PageUrl(origin, "/attack"))) << m_Browser.Error();
        std::string title;
        for (long deadline = NowMs() + 10000; title != "done" && NowMs() < deadline;)
            if (!m_Browser.Evaluate("document.title", title))
                break;
        EXPECT_EQ("done", title) << "the page's requests did not end";
        EXPECT_EQ(kUnchanged, TakeState()) << "after the images and fetches";

        for (const std::string& change : m_Changes) {
            ASSERT_TRUE(m_Browser.Navigate(PageUrl(origin, "/blank"))) << m_Browser.Error();
            std::string assigned;
            ASSERT_TRUE(m_Browser.Evaluate("location.href = '" + change + "'", assigned));
            // The browser may refuse the address itself; either way the
            // table must stay as it was.
            m_Browser.WaitForLoad(change);
            EXPECT_EQ(kUnchanged, TakeState()) << "after the page navigated to " << change;
        }
    }
}

// Opened by the browser itself, the address and its redirect carry
// Sec-Fetch-Site: none, as an address typed by the user does.
TEST_F(BrowserChangeAttack, AnOpenedAddressThatRedirectsToAChangeChangesNothing)
{
    const struct {
        const char* path;
        std::string landing;
    } redirects[] = {
        {"/to-publish", m_RedirectedPublish},
        {"/to-deletetree", m_RedirectedDeleteTree},
        {"/to-zero", m_Changes[0]},
    };
    for (const auto& redirect : redirects) {
        SCOPED_TRACE(redirect.path);
        m_Browser.Navigate(PageUrl("127.0.0.1", redirect.path), redirect.landing);
        EXPECT_EQ(kUnchanged, TakeState());
    }
}

} // namespace
