// The socket wrapper over loopback: binding, time-outs, the line reader, the
// draining close and the exit signal waking blocked waits.
#include "SLPlatSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SocketPairHelpers.h"

using daemontest::ConnectTo;
using daemontest::NowMs;
using daemontest::ReadUntilClose;
using daemontest::SendAll;

namespace {

// Counts directory entries, which include ".", ".." and the descriptor opened for the listing
// itself. The result is therefore too high by the same amount on each call, and only differences
// between two calls mean anything.
int CountOpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

// A prepared exit signaller and a listener on a free port that makes
// connected pairs: a raw client descriptor and the accepted SLPlatSocket.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Loopback.Open(16)); }

    // Stores the raw client descriptor through clientFd and hands the accepted socket to the
    // caller, who owns it. A source address sets where the client appears to connect from.
    std::unique_ptr<SLPlatSocket> Pair(int* clientFd, const char* sourceAddress = nullptr)
    {
        return m_Loopback.Pair(clientFd, sourceAddress);
    }

    void CloseClient(int fd) { m_Loopback.CloseClient(fd); }
    SLPlatSocket* Listener() const { return m_Loopback.Listener(); }

    LoopbackListener m_Loopback;
};

TEST_F(SocketTest, BindZeroTakesChosenPortAndSecondListenerFailsWithMessage)
{
    // The listener was bound to port 0, for which the kernel picks a free port; the tests have to
    // ask for the number.
    unsigned short port = Listener()->GetLocalPort();
    EXPECT_NE(port, 0);

    SLPlatSocket second;
    // Bind reports its failure on stderr, so the capture has to start before the call and be
    // collected right after it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.Bind(port));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vantreld: bind(): " + std::string(strerror(EADDRINUSE)) + "\n");
    EXPECT_EQ(second.GetLocalPort(), port); // stored before the bind
}

TEST_F(SocketTest, RebindsPortWhileEarlierConnectionIsInTimeWait)
{
    // Fetched now because the listener is closed before the port is bound again.
    unsigned short port = Listener()->GetLocalPort();
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    // The server side sends its FIN first, so it is the side left in TIME_WAIT.
    server->ShutdownWriteSide();
    // Returns once the server's FIN has arrived. Closing the client only after that fixes the
    // order of the two FINs.
    EXPECT_EQ(ReadUntilClose(client, 2000), "");
    CloseClient(client);
    server->Close(true);
    server.reset();
    // With the listener gone, the connection in TIME_WAIT is all that still holds the port. On
    // Linux a plain bind would then fail, so this passes only if the address is marked for reuse.
    m_Loopback.CloseListener();

    SLPlatSocket again;
    EXPECT_TRUE(again.Bind(port));
    EXPECT_TRUE(again.Listen(4));
}

TEST_F(SocketTest, AcceptedSocketCarriesAddressesAndOpenSides)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetRemoteAddress(), 0x7F000001UL);
    EXPECT_EQ(server->GetLocalPort(), Listener()->GetLocalPort());
    EXPECT_NE(server->GetRemotePort(), 0);
    EXPECT_EQ(server->IsReadSideOpen(), 1);
    EXPECT_EQ(server->IsWriteSideOpen(), 1);
    EXPECT_TRUE(server->IsLocalConnection());
    // The fixed send buffer comes from the listening socket; the kernel
    // reports twice the size asked for.
    int sendBuffer = 0;
    socklen_t length = sizeof sendBuffer;
    ASSERT_EQ(getsockopt(server->GetDescriptor(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length), 0);
    EXPECT_EQ(sendBuffer, 2 * SLPlatSocket::kAcceptedSendBufferBytes);
}

TEST_F(SocketTest, AcceptWaitingTakesOnlyAConnectionAlreadyWaiting)
{
    // Nobody has connected yet, so null must come back at once and not after a wait.
    long start = NowMs();
    EXPECT_EQ(Listener()->AcceptWaiting(), nullptr);
    EXPECT_LT(NowMs() - start, 500);

    int client = daemontest::ConnectTo(Listener()->GetLocalPort());
    ASSERT_GE(client, 0);
    std::unique_ptr<SLPlatSocket> server;
    // The handshake over loopback is done when connect returns; a few tries
    // cover a slow machine.
    for (int i = 0; i < 100 && !server; ++i) {
        server.reset(Listener()->AcceptWaiting());
        if (!server)
            usleep(10 * 1000);
    }
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetRemoteAddress(), 0x7F000001UL);
    ASSERT_TRUE(SendAll(client, "ping\n"));
    char line[8];
    EXPECT_TRUE(server->ReadLine(line, sizeof line, 2000));
    EXPECT_STREQ(line, "ping");
    close(client);

    // After the exit a waiting connection is left alone.
    int late = daemontest::ConnectTo(Listener()->GetLocalPort());
    ASSERT_GE(late, 0);
    // Gives the late connection time to reach the queue, so that the null below is due to the exit
    // and not to an empty queue.
    usleep(100 * 1000);
    EXPECT_TRUE(SLPlatSocket::SignallerSignalExit());
    EXPECT_EQ(Listener()->AcceptWaiting(), nullptr);
    close(late);
}

// The local-peer test compares with 127.0.0.1 and the learnt addresses of
// the host name only; it looks nothing up itself.
TEST_F(SocketTest, PeerIsLocalAt127001OrALearntHostAddress)
{
    struct Case {
        const char* name;
        std::vector<unsigned long> learnt;
        bool remoteIsLocal; // a peer at 127.0.0.2
    };
    const Case cases[] = {
        {"nothing learnt", {}, false},
        {"another address", {0x0A000001UL}, false},
        {"127.0.0.2 learnt", {0x7F000002UL}, true},
        {"127.0.0.2 after others", {0x0A000001UL, 0xC0A80001UL, 0x7F000002UL}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is static and replaced as a whole, so each case starts without the addresses of
        // the one before.
        SLPlatSocket::SetLocalHostAddresses(c.learnt.data(), (long)c.learnt.size());
        int client;
        std::unique_ptr<SLPlatSocket> local = Pair(&client);
        std::unique_ptr<SLPlatSocket> remote = Pair(&client, "127.0.0.2");
        ASSERT_TRUE(local && remote);
        EXPECT_TRUE(local->IsLocalConnection());
        EXPECT_EQ(remote->GetRemoteAddress(), 0x7F000002UL);
        EXPECT_EQ(remote->IsLocalConnection(), c.remoteIsLocal);
    }
    SLPlatSocket::SetLocalHostAddresses(nullptr, 0);
}

TEST(SLPlatSocketStatics, LearnsTheAddressesOfTheHostName)
{
    // The zeroed array and the length one short keep the name terminated even if gethostname has
    // to cut it.
    char host[1024] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    unsigned long first = SLPlatSocket::ResolveHostname(host);
    long count = SLPlatSocket::LearnLocalHostAddresses();
    // All ones stands for a name that did not resolve. That is possible on a test machine, and
    // then nothing may be learnt.
    if (first == 0xFFFFFFFFUL)
        EXPECT_EQ(count, 0);
    else
        EXPECT_GE(count, 1);
    EXPECT_LE(count, SLPlatSocket::kMaxLocalHostAddresses);

    // More addresses than the list holds keep the first ones.
    std::vector<unsigned long> many(SLPlatSocket::kMaxLocalHostAddresses + 4, 0x0A000001UL);
    EXPECT_EQ(SLPlatSocket::SetLocalHostAddresses(many.data(), (long)many.size()),
              SLPlatSocket::kMaxLocalHostAddresses);
    EXPECT_EQ(SLPlatSocket::SetLocalHostAddresses(nullptr, 0), 0);
}

// Bytes that arrived before a close without draining are not handed out
// afterwards: without a descriptor, reading a line fails at once.
TEST_F(SocketTest, ReadLineAfterCloseFindsNothingFromBeforeTheClose)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    // Both lines go out together, so the second has normally reached the socket's own buffer by
    // the time the first is read.
    ASSERT_TRUE(SendAll(client, "a\nb\n"));
    char line[8];
    ASSERT_TRUE(server->ReadLine(line, sizeof line, 1000));
    EXPECT_STREQ(line, "a");
    server->Close(false);
    EXPECT_FALSE(server->ReadLine(line, sizeof line, 1000));
}

TEST_F(SocketTest, RecvTimeOutsAndLengths)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    char buffer[16];

    long start = NowMs();
    // Zero length returns at once even with time-out -1, which otherwise waits without limit.
    EXPECT_EQ(server->Recv(buffer, 0, -1), 0);
    EXPECT_EQ(server->Send("x", 0, -1), 0);
    EXPECT_LT(NowMs() - start, 200);

    ASSERT_TRUE(SendAll(client, "abcd"));
    start = NowMs();
    // Recv tries to fill the whole length: with 4 of 10 bytes there it waits on for the rest, and
    // at the time-out returns the count it has. The lower bound of 450 ms proves the wait.
    EXPECT_EQ(server->Recv(buffer, 10, 500), 4);
    long elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    // Nothing there: time-out 0 looks once and returns.
    start = NowMs();
    EXPECT_EQ(server->Recv(buffer, 1, 0), 0);
    EXPECT_LT(NowMs() - start, 200);

    ASSERT_TRUE(SendAll(client, "wxyz"));
    CloseClient(client);
    start = NowMs();
    // The time-out is unlimited, so it is the peer's close that ends the wait, and the four bytes
    // that came before it are still returned.
    EXPECT_EQ(server->Recv(buffer, 10, -1), 4);
    EXPECT_LT(NowMs() - start, 2000);
}

TEST_F(SocketTest, ReadLineRules)
{
    // The cases run against an 8-byte buffer. Six letters are the most it takes: the seventh fails
    // the read although it would fit together with a closing zero, and the line feed after it
    // stays for the next Recv.
    struct Case {
        const char* name;
        std::string sent;
        bool result;
        const char* line;     // expected line when result is true
        const char* leftOver; // what the next Recv finds, if anything
    };
    const Case cases[] = {
        {"crlf ends line", "abc\r\n", true, "abc", ""},
        {"cr dropped inside", "a\rb\n", true, "ab", ""},
        {"six letters fit", "abcdef\n", true, "abcdef", ""},
        {"seven letters too long", "abcdefg\nZ", false, nullptr, "\nZ"},
        {"empty line", "\n", true, "", ""},
        {"peer closes mid-line", "abc", false, nullptr, ""},
        {"stops at first lf", "ab\ncd\n", true, "ab", "cd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int client;
        std::unique_ptr<SLPlatSocket> server = Pair(&client);
        ASSERT_TRUE(server);
        ASSERT_TRUE(SendAll(client, c.sent));
        // Closing the client first lets the unlimited ReadLine end in the case that has no line
        // feed.
        CloseClient(client);
        char line[8];
        // Filled with a visible character so that a missing closing zero cannot go unnoticed.
        memset(line, '#', sizeof line);
        EXPECT_EQ(server->ReadLine(line, sizeof line, -1), c.result);
        // The buffer is checked after a success only; its content after a failed read is left
        // open.
        if (c.result) {
            EXPECT_STREQ(line, c.line);
        }
        char rest[16];
        long count = server->Recv(rest, sizeof rest, 1000);
        EXPECT_EQ(std::string(rest, count), c.leftOver);
    }
}

TEST_F(SocketTest, ReadLineRefusesTinyBufferWithoutReadingAndTimesOut)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    char line[8];
    EXPECT_FALSE(server->ReadLine(nullptr, 8, 0));

    long start = NowMs();
    EXPECT_FALSE(server->ReadLine(line, 8, 300)); // silent peer
    long elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);

    ASSERT_TRUE(SendAll(client, "q\n"));
    // A one-byte buffer has no room for a character, so the call is refused before it takes
    // anything from the socket; the "q" read next proves that.
    EXPECT_FALSE(server->ReadLine(line, 1, -1));
    char first;
    EXPECT_EQ(server->Recv(&first, 1, 1000), 1);
    EXPECT_EQ(first, 'q');

    // Each byte gets the whole time-out anew: a slow but steady peer passes.
    auto trickle = std::async(std::launch::async, [client] {
        // The four bytes take about 600 ms in all, longer than the 400 ms time-out, but no gap
        // comes near it.
        for (const char* byte : {"a", "b", "c", "\n"}) {
            usleep(150 * 1000);
            SendAll(client, byte);
        }
    });
    char rest[8];
    // This line feed has to go first, or the ReadLine below would return an empty line at once.
    EXPECT_EQ(server->Recv(rest, 1, 1000), 1); // the LF after q
    EXPECT_TRUE(server->ReadLine(line, sizeof line, 400));
    EXPECT_STREQ(line, "abc");
    trickle.wait();
}

TEST_F(SocketTest, SendAndSendString)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    // Nothing to send counts as success, even with time-out 0, while a null string is a failure.
    EXPECT_TRUE(server->SendString("", 0));
    EXPECT_FALSE(server->SendString(nullptr, 0));
    EXPECT_TRUE(server->SendString("hello", 1000));
    // Send returns the number of bytes sent, whereas SendString only says whether all of them went
    // out.
    EXPECT_EQ(server->Send("!!", 2, 1000), 2);
    server->Close(false);
    // A close without draining still delivers what was already sent.
    EXPECT_EQ(ReadUntilClose(client, 2000), "hello!!");
    EXPECT_FALSE(server->IsValid());
}

TEST_F(SocketTest, SendToVanishedPeerFailsInsteadOfRaisingSigpipe)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    CloseClient(client);
    // A small send to a closed peer can still succeed, because the reset comes back only in answer
    // to it. A megabyte keeps Send going long enough to meet the error.
    std::string big(1 << 20, 'x');
    // Without this a write after the reset would end the whole test process.
    signal(SIGPIPE, SIG_IGN); // as the daemon does
    EXPECT_LT(server->Send(big.data(), (long)big.size(), 2000), (long)big.size());
}

TEST_F(SocketTest, DrainingCloseEndsWhenPeerClosesOrBoundIsReached)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    ASSERT_TRUE(SendAll(client, "ignored bytes"));
    CloseClient(client);
    long start = NowMs();
    server->Close(true);
    EXPECT_LT(NowMs() - start, 2000);
    // After the close only the write side counts as shut. The read side still reports open, so
    // IsValid is the call that tells whether a descriptor is left.
    EXPECT_EQ(server->IsWriteSideOpen(), 0);
    EXPECT_EQ(server->IsReadSideOpen(), 1);

    // A peer that keeps its side open and trickles bytes is cut off by the
    // overall bound, not held for 60 s per byte.
    server = Pair(&client);
    ASSERT_TRUE(server);
    auto trickle = std::async(std::launch::async, [client] {
        // Ten bytes 100 ms apart last about a second, well past the 400 ms limit, so the peer is
        // still sending when the drain is cut off.
        for (int i = 0; i < 10; ++i) {
            if (!SendAll(client, "b", 500))
                return;
            usleep(100 * 1000);
        }
    });
    start = NowMs();
    // The limit has to be set before Close, which does the draining.
    server->SetDrainLimit(400);
    server->Close(true);
    long elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 5000);
    EXPECT_FALSE(server->IsValid());
    // The thread still uses the client descriptor, so it must be done before this thread reads
    // from it.
    trickle.wait();
    EXPECT_EQ(ReadUntilClose(client, 2000), "");
}

TEST_F(SocketTest, ConnectRules)
{
    SLPlatSocket client;
    // Address 0 is refused without using up the object: the descriptor stays valid, no remote
    // address is stored, and the same object connects below.
    EXPECT_FALSE(client.Connect(0, Listener()->GetLocalPort(), 1000));
    EXPECT_TRUE(client.IsValid());
    EXPECT_EQ(client.GetRemoteAddress(), 0UL);

    EXPECT_TRUE(
        client.Connect(SLPlatSocket::GetLocalhostAddress(), Listener()->GetLocalPort(), 2000));
    EXPECT_EQ(client.GetRemoteAddress(), 0x7F000001UL);
    EXPECT_EQ(client.GetRemotePort(), Listener()->GetLocalPort());
    EXPECT_EQ(client.IsWriteSideOpen(), 0); // only accepted sockets start open
    std::unique_ptr<SLPlatSocket> server(Listener()->Accept(2000));
    ASSERT_NE(server, nullptr);
    // Sending works although the write side reports closed, so that report does not decide whether
    // a connected socket can send.
    EXPECT_TRUE(client.SendString("ping", 1000));
    char buffer[4];
    EXPECT_EQ(server->Recv(buffer, 4, 1000), 4);

    SLPlatSocket refused;
    // Nobody listens on a port that was just found free, so the connection is refused.
    EXPECT_FALSE(refused.Connect(0x7F000001UL, daemontest::FindFreePort(), 2000));
}

TEST_F(SocketTest, ObjectWithoutDescriptorFailsEverythingAtOnce)
{
    // The descriptor is -1. Most calls below pass the unlimited time-out -1, so one that waited at
    // all would hang the test and not merely slow it.
    SLPlatSocket dead(-1, 1, 2, 3);
    char buffer[4];
    long start = NowMs();
    EXPECT_FALSE(dead.IsValid());
    EXPECT_FALSE(dead.Bind(0));
    EXPECT_FALSE(dead.Listen(1));
    EXPECT_EQ(dead.Accept(-1), nullptr);
    EXPECT_FALSE(dead.Connect(0x7F000001UL, 1, -1));
    EXPECT_EQ(dead.Recv(buffer, 4, -1), 0);
    EXPECT_EQ(dead.Send(buffer, 4, -1), 0);
    EXPECT_FALSE(dead.ReadLine(buffer, 4, -1));
    EXPECT_FALSE(dead.SendString("x", -1));
    dead.Close(true);
    EXPECT_LT(NowMs() - start, 500);
}

TEST_F(SocketTest, ExitSignalWakesBlockedAcceptAndRecvAndLaterWaits)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);

    auto accepting = std::async(std::launch::async, [this] {
        SLPlatSocket* accepted = Listener()->Accept(-1);
        delete accepted;
        return accepted == nullptr;
    });
    auto receiving = std::async(std::launch::async, [&server] {
        char buffer[8];
        return server->Recv(buffer, 8, -1);
    });
    // Time for both threads to block, so that the signal has to wake them and is not simply found
    // on entry.
    usleep(200 * 1000);
    EXPECT_FALSE(SLPlatSocket::ExitSignalled());
    EXPECT_TRUE(SLPlatSocket::SignallerSignalExit());
    ASSERT_EQ(accepting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    ASSERT_EQ(receiving.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(accepting.get());
    EXPECT_EQ(receiving.get(), 0);

    EXPECT_TRUE(SLPlatSocket::ExitSignalled());
    // Only the first signal reports success; repeating it returns false and the exit stays
    // signalled.
    EXPECT_FALSE(SLPlatSocket::SignallerSignalExit());
    // Later waits report the exit at once, even with data waiting.
    ASSERT_TRUE(SendAll(client, "data\n"));
    // Lets the data arrive, so that the failures below come from the exit and not from an empty
    // socket.
    usleep(100 * 1000);
    char line[16];
    long start = NowMs();
    EXPECT_FALSE(server->ReadLine(line, sizeof line, -1));
    EXPECT_EQ(server->Recv(line, 4, -1), 0);
    server->Close(true);
    EXPECT_LT(NowMs() - start, 500);

    // The signallee taken out by the first wait is closed once, at the end.
    int before = CountOpenDescriptors();
    SLPlatSocket::ApplicationUninit();
    EXPECT_EQ(CountOpenDescriptors(), before - 1);
}

// The listener cuts, from its own thread, a connection that waits for its
// request line: the serving thread's wait ends as if the peer had closed,
// and the line counts as cut. Once the serving thread has ended the wait,
// the cut leaves the connection alone. A cut that races with a line coming
// in is decided one way only: either the line is served or the cut stands.
TEST_F(SocketTest, CutEndsAWaitForTheRequestLineFromAnotherThread)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    // An accepted socket starts out waiting for its request line; no call is needed to begin that
    // state.
    EXPECT_TRUE(server->IsAwaitingRequestLine());
    auto reading = std::async(std::launch::async, [&server] {
        char line[64];
        bool read = server->ReadLine(line, sizeof line, 5000);
        // True only if the read failed and EndRequestLineWait also reports the cut. A failed read
        // alone could be a time-out or a closed peer.
        return !read && !server->EndRequestLineWait();
    });
    // Time for the thread to block in ReadLine, so that the cut has to interrupt a real wait.
    usleep(100 * 1000);
    long start = NowMs();
    EXPECT_TRUE(server->CutIfAwaitingRequestLine());
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(reading.get()) << "the wait did not end as cut";
    // Far below the 5000 ms the read was allowed, so it was the cut that ended it.
    EXPECT_LT(NowMs() - start, 1000);
    EXPECT_FALSE(server->IsAwaitingRequestLine());
    EXPECT_FALSE(server->CutIfAwaitingRequestLine()) << "cut twice";

    int served;
    std::unique_ptr<SLPlatSocket> other = Pair(&served);
    ASSERT_TRUE(other);
    ASSERT_TRUE(SendAll(served, "GET /x HTTP/1.0\r\n"));
    shutdown(served, SHUT_WR);
    char line[64];
    ASSERT_TRUE(other->ReadLine(line, sizeof line, 2000));
    // The line was served first: ending the wait returns true, and from then on a cut is refused
    // and the reply still reaches the client.
    EXPECT_TRUE(other->EndRequestLineWait());
    EXPECT_FALSE(other->CutIfAwaitingRequestLine());
    EXPECT_TRUE(other->SendString("kept", 1000));
    other->Close(true);
    EXPECT_EQ("kept", ReadUntilClose(served, 2000));

    // Which side wins depends on timing, so the race is run many times with a new connection each
    // round.
    for (int round = 0; round < 50; ++round) {
        int racer;
        std::unique_ptr<SLPlatSocket> raced = Pair(&racer);
        ASSERT_TRUE(raced);
        auto serving = std::async(std::launch::async, [&raced] {
            char text[64];
            bool read = raced->ReadLine(text, sizeof text, 2000);
            // Called whether or not the read succeeded, since this call settles who won. A line
            // may have been read and the connection still have been cut.
            bool kept = raced->EndRequestLineWait();
            raced->Close(false);
            return read && kept;
        });
        ASSERT_TRUE(SendAll(racer, "GET /x HTTP/1.0\r\n"));
        bool cut = raced->CutIfAwaitingRequestLine();
        ASSERT_EQ(serving.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        // Exactly one of the two may be true. Both would mean that a cut connection was served,
        // neither that the request was lost without anyone having cut it.
        EXPECT_NE(cut, serving.get()) << "round " << round;
        CloseClient(racer);
    }
}

TEST_F(SocketTest, WaitWithoutPreparedSignallerReportsExitAtOnce)
{
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    // With a byte waiting, a result of 0 can only come from the missing signaller.
    ASSERT_TRUE(SendAll(client, "x"));
    // Takes away the pipe that SetUp prepared. A wait then has nothing to watch for the exit, and
    // must return at once instead of blocking with no way to be woken.
    SLPlatSocket::ApplicationUninit();
    char byte;
    long start = NowMs();
    EXPECT_EQ(server->Recv(&byte, 1, -1), 0);
    EXPECT_LT(NowMs() - start, 500);
}

TEST_F(SocketTest, SignallerPrepareTwiceMakesOnePipe)
{
    int before = CountOpenDescriptors();
    EXPECT_TRUE(SLPlatSocket::SignallerPrepare());
    // The fixture has prepared the signaller already, so the second call succeeds without opening
    // anything.
    EXPECT_EQ(CountOpenDescriptors(), before);
    // After Uninit a fresh pipe is made, and Uninit closes both ends.
    SLPlatSocket::ApplicationUninit();
    EXPECT_EQ(CountOpenDescriptors(), before - 2);
    // The signaller can be set up again after ApplicationUninit, in this order: ApplicationInit,
    // then SignallerPrepare.
    SLPlatSocket::ApplicationInit();
    EXPECT_TRUE(SLPlatSocket::SignallerPrepare());
    EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST_F(SocketTest, WaitsWatchDescriptorsAbove1024)
{
    // select can watch only descriptors below 1024 with its usual set size. This test needs higher
    // ones, so it is skipped where the limit cannot be raised.
    if (daemontest::RaiseDescriptorLimit(2048) < 2048)
        GTEST_SKIP() << "cannot raise the descriptor limit";
    std::vector<int> fillers;
    // New descriptors take the lowest free number, so 1100 open ones push those of the next pair
    // above 1024.
    for (int i = 0; i < 1100; ++i) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    int client;
    std::unique_ptr<SLPlatSocket> server = Pair(&client);
    ASSERT_TRUE(server);
    EXPECT_GT(client, 1024);

    auto receiving = std::async(std::launch::async, [&server] {
        char buffer[4];
        return server->Recv(buffer, 4, 3000);
    });
    usleep(100 * 1000);
    ASSERT_TRUE(SendAll(client, "high"));
    EXPECT_EQ(receiving.get(), 4);

    for (int fd : fillers)
        close(fd);
}

// A time of day that steps by gClockStep after its first reading, as when
// an operator or a time daemon sets the clock.
long gClockStep = 0;
// Counts the readings so that the first can be told from the later ones; it has to be reset before
// each wait under test.
long gClockReadings = 0;
long SteppingTimeOfDay()
{
    long now = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The first reading is the true time and each later one is shifted: with a step of 3600000 the
    // clock seems to jump an hour ahead once the wait has begun.
    return gClockReadings++ == 0 ? now : now + gClockStep;
}

TEST_F(SocketTest, TimeOfDayStepNeitherCutsNorStretchesAWait)
{
    // Measured by the time of day, a step forward would end the 400 ms wait at once, and a step
    // back would stretch it by an hour.
    for (long step : {3600000L, -3600000L}) {
        int client;
        std::unique_ptr<SLPlatSocket> server = Pair(&client);
        ASSERT_TRUE(server);
        // Bounds the wait should the step stretch it.
        server->SetDeadline(SLPlatSocket::MonotonicMillisecs() + 3000);
        gClockStep = step;
        gClockReadings = 0;
        SLPlatSocket::SetTimeOfDayClock(SteppingTimeOfDay);
        char buffer[4];
        long start = NowMs();
        long received = server->Recv(buffer, sizeof buffer, 400);
        long elapsed = NowMs() - start;
        // Restores the usual clock before the checks, so that nothing after the wait runs on the
        // stepping one.
        SLPlatSocket::SetTimeOfDayClock(nullptr);
        EXPECT_EQ(received, 0) << step;
        EXPECT_GE(elapsed, 380) << step;
        EXPECT_LT(elapsed, 2000) << step;
    }
}

TEST(SLPlatSocketStatics, ResolveHostnameAndClock)
{
    // An empty name and a null one both mean this machine. The broadcast address gives all ones,
    // the same value LearnsTheAddressesOfTheHostName takes as a failed lookup, so the result alone
    // cannot tell the two apart.
    struct Case {
        const char* name;
        unsigned long expected;
    };
    const Case cases[] = {
        {"", 0x7F000001UL},
        {"10.0.0.1", 0x0A000001UL},
        {"192.168.1.254", 0xC0A801FEUL},
        {"255.255.255.255", 0xFFFFFFFFUL},
        {"localhost", 0x7F000001UL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SLPlatSocket::ResolveHostname(c.name), c.expected) << c.name;
    EXPECT_EQ(SLPlatSocket::ResolveHostname(nullptr), 0x7F000001UL);
    EXPECT_EQ(SLPlatSocket::GetLocalhostAddress(), 0x7F000001UL);

    long start = SLPlatSocket::Millisecs();
    SLPlatSocket::Sleep(120);
    long elapsed = SLPlatSocket::Millisecs() - start;
    // Ten milliseconds below the 120 asked for, to allow for the rounding of both readings.
    EXPECT_GE(elapsed, 110);
    EXPECT_LT(elapsed, 5000);
}

TEST(SLPlatSocketStatics, ConcurrentLocalityLookupsAgree)
{
    char host[1024] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    unsigned long expected = SLPlatSocket::ResolveHostname(host);
    // Keeping the futures lets the lookups overlap: a future from std::async waits in its
    // destructor, so dropping each one at once would run them one after another.
    std::vector<std::future<bool>> lookups;
    for (int i = 0; i < 8; ++i)
        lookups.push_back(std::async(std::launch::async, [host, expected] {
            // Eight threads with 20 lookups each make 160, and one answer that differs from the
            // single-threaded one fails its thread.
            for (int round = 0; round < 20; ++round)
                if (SLPlatSocket::ResolveHostname(host) != expected)
                    return false;
            return true;
        }));
    for (auto& lookup : lookups)
        EXPECT_TRUE(lookup.get());
}

} // namespace
