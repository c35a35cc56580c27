// A tiny stand-in for the daemon: it listens on 127.0.0.1 on a free port
// and answers every connection, one at a time, as the test scripted it,
// which lets tests show how a client takes garbage, replies cut short,
// resets and silence. It records the request lines it received. Its thread
// is joined by Stop() or the destructor; every wait is bounded.
#ifndef VANTRELD_TESTS_FAKESERVERHELPERS_H
#define VANTRELD_TESTS_FAKESERVERHELPERS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

enum class FakeBehaviour {
    kReply,   // send the reply bytes, then close
    kReset,   // close with a reset, sending nothing
    kSilence, // send nothing and keep the connection until Stop()
    kStream,  // send the stream's head, its chunks with a pause before each, then its tail
};

// What kStream sends: head, then chunk `count` times (for ever when count is
// negative, until the client closes or Stop()), each after pauseMs, then
// tail and the close.
struct FakeStream {
    std::string head;
    std::string chunk;
    long count = -1;
    int pauseMs = 0;
    std::string tail;
};

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // What the next connections get.
    void Script(FakeBehaviour behaviour, const std::string& reply = std::string());
    void Script(const FakeStream& stream);
    unsigned short Port() const { return m_Port; }
    // The request lines received so far, without their line ends.
    std::vector<std::string> RequestLines();
    void Stop();

private:
    void _Serve();
    void _Answer(int fd);
    void _Stream(int fd, const FakeStream& stream);

    int m_ListenFd;
    unsigned short m_Port;
    std::atomic<bool> m_Stop;
    std::mutex m_Lock; // guards the fields below
    FakeBehaviour m_Behaviour;
    std::string m_Reply;
    FakeStream m_Stream;
    std::vector<std::string> m_Lines;
    std::thread m_Thread;
};

} // namespace clienttest

#endif
