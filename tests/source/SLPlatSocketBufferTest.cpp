// The socket's receive buffer must keep every rule of unbuffered reading:
// lines that straddle receives, carriage returns at a receive's edge, lines
// longer than the buffer, the too-long limit with the rest left unread, Recv
// and the drain taking buffered bytes first, and the exit stopping reads of
// bytes already buffered.
#include "SLPlatSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "SocketPairHelpers.h"

using daemontest::ConnectTo;
using daemontest::NowMs;
using daemontest::SendAll;

namespace {

class SocketBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Pair.Open());
        m_Client = m_Pair.Client();
        m_Server = m_Pair.Server();
    }

    // Sends the pieces with pauses, so that each arrives in a receive of its own.
    void SendInPieces(const std::vector<std::string>& pieces)
    {
        for (const std::string& piece : pieces) {
            ASSERT_TRUE(SendAll(m_Client, piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }

    std::string RecvExactly(long length)
    {
        std::string bytes(size_t(length), '\0');
        bytes.resize(size_t(m_Server->Recv(&bytes[0], length, 1000)));
        return bytes;
    }

    SocketPair m_Pair;
    int m_Client = -1;
    SLPlatSocket* m_Server = nullptr;
};

TEST_F(SocketBufferTest, LinesStraddleReceivesAndLeaveTheRestToRecv)
{
    std::thread sender([this] { SendInPieces({"GE", "T /a\r", "\nHost: x\r\n", "\r\nbody"}); });
    char line[64];
    ASSERT_TRUE(m_Server->ReadLine(line, sizeof line, 2000));
    EXPECT_STREQ(line, "GET /a");
    ASSERT_TRUE(m_Server->ReadLine(line, sizeof line, 2000));
    EXPECT_STREQ(line, "Host: x");
    ASSERT_TRUE(m_Server->ReadLine(line, sizeof line, 2000));
    EXPECT_STREQ(line, "");
    sender.join();
    EXPECT_EQ(RecvExactly(4), "body");
}

TEST_F(SocketBufferTest, LongLinesAcrossManyReceivesAndTheTooLongLimit)
{
    // Longer than one receive can fetch, with carriage returns all along.
    std::string longLine;
    for (int i = 0; i < 1000; ++i)
        longLine += "abc\r";
    std::string withoutCr;
    for (char c : longLine)
        if (c != '\r')
            withoutCr += c;
    ASSERT_TRUE(SendAll(m_Client, longLine + "\n" + std::string(4095, 'x') + "\nZZ"));

    std::vector<char> buffer(4096);
    ASSERT_TRUE(m_Server->ReadLine(buffer.data(), 4096, 2000));
    EXPECT_EQ(std::string(buffer.data()), withoutCr);
    // 4095 characters do not fit a 4096-byte buffer: the read fails on the
    // last of them and leaves the line feed and what follows unread.
    EXPECT_FALSE(m_Server->ReadLine(buffer.data(), 4096, 2000));
    EXPECT_EQ(RecvExactly(3), "\nZZ");
}

TEST_F(SocketBufferTest, DrainDiscardsBufferedBytesAndEndsWhenThePeerCloses)
{
    ASSERT_TRUE(SendAll(m_Client, "GET /x HTTP/1.0\r\n\r\nleft over"));
    char line[64];
    ASSERT_TRUE(m_Server->ReadLine(line, sizeof line, 2000));
    shutdown(m_Client, SHUT_WR);
    long start = NowMs();
    m_Server->Close(true);
    EXPECT_LT(NowMs() - start, 2000);
    EXPECT_FALSE(m_Server->IsValid());
}

TEST_F(SocketBufferTest, ExitStopsReadsOfBytesAlreadyBuffered)
{
    ASSERT_TRUE(SendAll(m_Client, "one\ntwo\nthree"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    char line[64];
    ASSERT_TRUE(m_Server->ReadLine(line, sizeof line, 2000));
    EXPECT_STREQ(line, "one");
    ASSERT_TRUE(SLPlatSocket::SignallerSignalExit());
    EXPECT_FALSE(m_Server->ReadLine(line, sizeof line, 2000));
    char byte;
    EXPECT_EQ(m_Server->Recv(&byte, 1, 2000), 0);
}

} // namespace
