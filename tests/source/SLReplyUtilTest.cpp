/*
 * Checks, byte for byte, what the reply functions and SLReplyPage send through a socket. The
 * fixture joins two sockets, gives one to an SLPlatSocket and reads the other. A test sends first
 * and calls Received last, because that call closes the sending side. Nothing is read in between,
 * so what a test sends must fit into the pair's buffers.
 */
#include "SLReplyUtil.h"

#include "SLPlatSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Follows the status line in the header block and in the documents, and ends with the empty line
// that closes the headers. The redirect goes without these lines.
const char kHeaderLines[] = "Server: ZV Service Locator/1.0.0 (SLServer)\r\n"
                            "Connection: close\r\n"
                            "Content-Type: text/html\r\n"
                            "\r\n";

// One end of a socket pair adopted by an SLPlatSocket; the test reads what
// the replies send from the other end.
class SLReplyUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SLPlatSocket::ApplicationInit();
        ASSERT_TRUE(SLPlatSocket::SignallerPrepare());
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        // Kept beside m_Socket so that a test can send on the descriptor directly. SLPlatSocket
        // has taken it over, so TearDown closes just the peer.
        m_SocketFD = fds[0];
        m_Peer = fds[1];
        m_Socket = new SLPlatSocket(fds[0], 0, 0x7F000001, 0);
    }

    void TearDown() override
    {
        // After Received the pointer is null, and deleting null does nothing.
        delete m_Socket;
        close(m_Peer);
    }

    // Everything sent so far (the sender is closed first).
    std::string Received()
    {
        // The loop below ends when read returns 0, which happens once the other end is closed.
        // With the socket still open it would block forever. Data already sent stays readable
        // after the close.
        delete m_Socket;
        m_Socket = nullptr;
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = read(m_Peer, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    int m_SocketFD = -1;
    int m_Peer = -1;
    SLPlatSocket* m_Socket = nullptr;
};

TEST_F(SLReplyUtilTest, HeaderBlockAloneEndsWithTheEmptyLine)
{
    EXPECT_TRUE(SLReplyUtilSendHeader(m_Socket, "200 OK", -1));
    EXPECT_EQ(std::string("HTTP/1.0 200 OK\r\n") + kHeaderLines, Received());
}

TEST_F(SLReplyUtilTest, NotFoundDocumentByteForByte)
{
    EXPECT_TRUE(SLReplyUtilSendDoc_404_NotFound(m_Socket, -1));
    EXPECT_EQ(std::string("HTTP/1.0 404 Not Found\r\n") + kHeaderLines +
                  "<html>\r\n"
                  "<head><title>URL Not Found</title></head>\r\n"
                  "<body>The specified URL does not exist.</body>\r\n"
                  "</html>\r\n",
              Received());
}

TEST_F(SLReplyUtilTest, RedirectHasOnlyTheLocationHeader)
{
    EXPECT_TRUE(SLReplyUtilSendRedirect(m_Socket, "/elsewhere", -1));
    EXPECT_EQ("HTTP/1.0 301 Moved Permanently\r\nLocation: /elsewhere\r\n\r\n", Received());
}

TEST_F(SLReplyUtilTest, FixedDocumentsCarryTheirExactTexts)
{
    typedef bool (*Sender)(SLPlatSocket*, long);
    struct Case {
        Sender send;
        // Status and title are separate columns because they can differ, as in "403 Forbidden"
        // with the title "Request Forbidden".
        const char* status;
        const char* title;
        const char* body;
    } cases[] = {
        {SLReplyUtilSendDoc_400_Bad_Request, "400 Bad Request", "Bad Request",
         "The request could not be understood by the server due to malformed syntax"},
        {SLReplyUtilSendDoc_403_Forbidden, "403 Forbidden", "Request Forbidden",
         "You are not authorized to view this page."},
        {SLReplyUtilSendDoc_413_EntityTooLarge, "413 Entity Too Large", "Entity Too Large",
         "The requested URL is too large to return."},
        {SLReplyUtilSendDoc_500_InternalError, "500 Internal ServerError", "Internal Server Error",
         "The server encountered an unexpected condition which prevented it from fulfilling "
         "the request"},
        {SLReplyUtilSendDoc_501_Not_Implemented, "501 Not Implemented", "Not Implemented",
         "The server does not support the functionality required to fulfill the request"},
        {SLReplyUtilSendDoc_502_BadGateway, "502 Bad Gateway", "Bad Gateway",
         "The proxy server received an invalid response from the upstream server."},
        {SLReplyUtilSendDoc_503_ServiceUnavailable, "503 Service Unavailable",
         "Service Unavailable", "The server is currently unable to handle the request."},
        {SLReplyUtilSendDoc_504_GatewayTimeout, "504 Gateway Timeout", "Gateway Timeout",
         "The proxy server did not receive a timely response from the upstream server."},
    };
    // All documents go out on one socket and arrive as one stream, so the expected texts are
    // joined in sending order and compared once.
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(c.send(m_Socket, -1)) << c.status;
        expected += std::string("HTTP/1.0 ") + c.status + "\r\n" + kHeaderLines +
                    "<html>\r\n<head><title>" + c.title + "</title></head>\r\n<body>" + c.body +
                    "</body>\r\n</html>\r\n";
    }
    EXPECT_EQ(expected, Received());
}

TEST_F(SLReplyUtilTest, OverlongDocumentIsCutAt4095Characters)
{
    // The title alone exceeds the limit. The 4095 characters include the status line and headers,
    // the closing tags are lost, and the send still reports true.
    std::string title(5000, 't');
    EXPECT_TRUE(SLReplyUtilSendDoc(m_Socket, "200 Found", title.c_str(), "body", -1));
    std::string text = Received();
    EXPECT_EQ(4095u, text.size());
    EXPECT_EQ(std::string::npos, text.find("</html>"));
}

TEST_F(SLReplyUtilTest, PeerThatReadsNothingMakesTheSendFailAfterItsTimeout)
{
    // Fill the pair's buffers so that nothing more can be sent.
    char block[4096] = {};
    // MSG_DONTWAIT makes send return -1 instead of waiting once the buffers are full. The pass
    // count merely bounds the loop.
    for (int i = 0; i < 100000 && send(m_SocketFD, block, sizeof block, MSG_DONTWAIT) > 0; ++i) {
    }
    // errno must be read directly after the loop; it shows that full buffers ended it and not some
    // other error.
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_FALSE(SLReplyUtilSendDoc_404_NotFound(m_Socket, 200));
}

// A page goes out whole however long it is, escapes that straddle the
// writer's buffer included; after a failed send it reports false.
TEST_F(SLReplyUtilTest, PageOfAnyLengthArrivesWhole)
{
    // Puts the first escape at offset 4095, where "<&" and the quote grow from 3 characters to 15.
    const std::string filler(4095, 'a');
    {
        SLReplyPage page(m_Socket, 1000);
        page.Append(filler.c_str());
        page.AppendMarkupEscaped("<&\"");
        page.AppendUrlEncoded("a b/~");
        // Differs from AppendMarkupEscaped in leaving "&" as it is; a space becomes "&nbsp;" and
        // the pair "\r\n" a single "<br>".
        page.AppendContentAsHTML("x y\r\n<z>\"&");
        for (int i = 0; i < 3000; ++i)
            page.Append("0123456789");
        EXPECT_TRUE(page.Flush());
    }
    EXPECT_EQ(
        filler + "&lt;&amp;&quot;" + "a%20b/~" + "x&nbsp;y<br>&lt;z&gt;&quot;&" +
            [] {
                std::string digits;
                for (int i = 0; i < 3000; ++i)
                    digits += "0123456789";
                return digits;
            }(),
        Received());
}

TEST_F(SLReplyUtilTest, PageReportsAFailedSend)
{
    // By default, writing to a closed peer raises SIGPIPE and ends the process; ignored, it lets
    // the send return an error.
    signal(SIGPIPE, SIG_IGN); // as the daemon does
    close(m_Peer);
    // Keeps TearDown from closing a descriptor number that may have been given out again;
    // close(-1) just fails.
    m_Peer = -1;
    SLReplyPage page(m_Socket, 1000);
    for (int i = 0; i < 1000; ++i)
        page.Append("0123456789");
    // A send may already have failed during the appends, whose outcome is not looked at here, so
    // Flush has to report earlier failures too.
    EXPECT_FALSE(page.Flush());
}

} // namespace
