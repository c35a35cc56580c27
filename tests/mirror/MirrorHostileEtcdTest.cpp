// A mirror whose "etcd" answers every call with a malformed or hostile
// reply: it keeps running and never touches the local table outside fleet/.
#include "Base64.h"
#include "DaemonHelpers.h"
#include "MirrorHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mirrortest;

namespace {

std::string B64(const std::string& text)
{
    return mirror::EncodeBase64(text);
}

// Replies in turn, whatever was asked.
std::vector<std::string> HostileReplies()
{
    // This key lies below the hosts prefix, so the replies that use it are wrong only in what
    // follows: a value that is a number, or a mod_revision with more digits than 64 bits can hold.
    // The 100000 nested brackets further down are aimed at a parser that recurses once per level.
    const std::string inside = B64("/vantreld/hosts/evil/x");
    return {
        "this is not JSON",
        "{\"kvs\": \"not an array\", \"header\": {\"revision\": \"5\"}}",
        "{\"kvs\": [{\"key\": \"!!not base64!!\", \"value\": \"eA==\"}]}",
        "{\"kvs\": [{\"key\": \"" + B64("/outside/the/range") + "\", \"value\": \"eA==\"}]}",
        "{\"kvs\": [{\"key\": \"" + inside + "\", \"value\": 12}]}",
        "{\"kvs\": [{\"key\": \"" + inside + "\", \"mod_revision\": \"99999999999999999999999\"}]}",
        "{\"more\": true, \"header\": {\"revision\": \"7\"}}",
        "{\"ID\": {\"nested\": 1}, \"TTL\": \"10\"}",
        "{\"ID\": \"-5\", \"TTL\": \"-1\"}",
        "{\"result\": {\"TTL\": [1, 2]}}",
        "{\"succeeded\": \"yes\"}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"result\": {\"created\": true}}\n{\"result\": {\"events\": [{\"type\": \"BOGUS\"}]}}\n",
        "{\"result\": {\"events\": [{\"kv\": {\"key\": \"" + B64("/vantreld/hosts/A") +
            "\"}}, {\"type\": \"DELETE\", \"kv\": 5}]}}\n",
        "{\"result\": {\"events\": [{\"kv\": {\"key\": \"" + B64("own/key") + "\", \"value\": \"" +
            B64("forged") + "\"}}]}}\n",
        "",
        "\xff\xfe\x00\x01",
    };
}

// Accepts one connection at a time on its own thread and answers each with the next body of
// HostileReplies, without looking at what was asked. Only m_Stop and m_Served are shared with the
// test's thread while it runs, and both are atomic.
class HostileServer {
public:
    HostileServer()
    {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still zero here, so the kernel picks a free one; getsockname below reads it
        // back for Port().
        bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_Listener, 64);
        getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        // Started last, because Serve uses the listening socket at once.
        m_Thread = std::thread([this] { Serve(); });
    }
    ~HostileServer()
    {
        // An idle Serve notices the flag within its 100 ms poll. The listener is closed only after
        // the join, so the thread never polls a descriptor that is already closed.
        m_Stop = true;
        m_Thread.join();
        close(m_Listener);
    }
    unsigned short Port() const { return m_Port; }
    int Served() const { return m_Served.load(); }

private:
    void Serve()
    {
        const std::vector<std::string> replies = HostileReplies();
        size_t next = 0;
        while (!m_Stop) {
            pollfd ready{m_Listener, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The request is read although its content is ignored: closing a socket with unread
            // input can reset the connection and cost the client the reply.
            ReadRequest(fd);
            const std::string& body = replies[next++ % replies.size()];
            // next was already advanced above, so requests 5, 10, 15 and so on get status 500. As
            // 17 bodies do not divide by 5, the second pass pairs them differently: the fifth body
            // goes out with 500 on request 5 and with 200 on request 22.
            std::string reply = "HTTP/1.1 " + std::string(next % 5 == 0 ? "500 Oops" : "200 OK") +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
            daemontest::SendAll(fd, reply, 1000);
            close(fd);
            ++m_Served;
        }
    }

    // The header block and as much of the body as arrives within 200 ms.
    static void ReadRequest(int fd)
    {
        std::string request;
        char buffer[4096];
        // Ends after 50 reads at the latest, or sooner when the client is silent for 200 ms,
        // closes, or has sent the whole request.
        for (int rounds = 0; rounds < 50; ++rounds) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0)
                return;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
            size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            size_t length = request.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". Without that header the body counts as empty
            // and the blank line ends the request.
            size_t expected =
                length == std::string::npos ? 0 : size_t(atol(request.c_str() + length + 16));
            // The 4 is the blank line's "\r\n\r\n": with end at 100 and a Content-Length of 20,
            // reading stops at 124 bytes.
            if (request.size() >= end + 4 + expected)
                return;
        }
    }

    int m_Listener = -1;
    unsigned short m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Served{0};
    std::thread m_Thread;
};

TEST(MirrorHostileEtcdTest, MalformedRepliesNeverCrashOrTouchTheTableOutsideFleet)
{
    daemontest::TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    // The same key as in the forged watch event, which carries it without the fleet's prefix; the
    // lookup at the end must still find "mine".
    ASSERT_TRUE(Publish(daemon.Port(), "own/key", "mine"));
    ASSERT_TRUE(Publish(daemon.Port(), "A/x", "also mine"));
    HostileServer server;
    MirrorProcess mirror;
    ASSERT_TRUE(mirror.Start(
        MirrorArgs("http://127.0.0.1:" + std::to_string(server.Port()), "B", daemon, 3)));

    // Every reply twice over, whichever call of the mirror gets which.
    const int wanted = 2 * int(HostileReplies().size());
    long end = daemontest::NowMs() + 30000;
    // A mirror that exits ends the loop early, and the checks below then report it with its log.
    while (daemontest::NowMs() < end && mirror.IsRunning() && server.Served() < wanted) {
        // A new value in every round gives the mirror a local change to export, so it has reason
        // to keep calling the server.
        ASSERT_TRUE(Publish(daemon.Port(), "churn", std::to_string(daemontest::NowMs())));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(mirror.IsRunning()) << mirror.Err();
    EXPECT_GE(server.Served(), wanted) << "the mirror stopped asking";
    EXPECT_EQ("mine", Lookup(daemon.Port(), "own/key", ""));
    EXPECT_EQ("also mine", Lookup(daemon.Port(), "A/x", ""));
    std::string dump = daemontest::Exchange(daemon.Port(), "GET /dumpinfo HTTP/1.0\r\n\r\n");
    // The three rows are own/key, A/x and churn, which is replaced on each publish and so counts
    // once. A mapping imported from a hostile reply would add a fourth.
    EXPECT_EQ(3, CountOccurrences(dump, "<tr><td valign=top>")) << dump;
}

} // namespace
