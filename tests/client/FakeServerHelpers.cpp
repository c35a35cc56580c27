/*
 * Serves scripted replies over loopback TCP from one background thread, which accepts a
 * connection, reads its request, answers and closes before it takes the next. The constructor
 * binds the socket and starts that thread; Script() and RequestLines() share the fields under
 * m_Lock with it, and the atomic m_Stop ends its loops. The script is copied once per connection,
 * after the request has been read, so a new script does not alter an answer already under way.
 */
#include "FakeServerHelpers.h"

#include "DaemonHelpers.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clienttest {

namespace {

const int kPollStepMs = 20;
const long kRequestReadMs = 2000;

// Reads the request up to its empty line (bounded in time), so that closing
// afterwards never resets a connection with unread bytes.
std::string ReadRequest(int fd) {
    std::string request;
    long end = daemontest::NowMs() + kRequestReadMs;
    // The empty line may arrive split over two reads, so the search covers all the text gathered
    // so far, not just the last chunk.
    while (request.find("\r\n\r\n") == std::string::npos && daemontest::NowMs() < end) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, kPollStepMs) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        // End of stream or an error hands back what has come so far, possibly nothing.
        if (got <= 0)
            break;
        request.append(chunk, size_t(got));
    }
    return request;
}

} // namespace

FakeServer::FakeServer()
    : m_ListenFd(-1), m_Port(0), m_Stop(false), m_Behaviour(FakeBehaviour::kReply) {
    m_ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    // The port stays 0 in the zeroed address, so the kernel picks a free one, which getsockname()
    // then reports.
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // On failure Port() stays 0 and no thread runs.
    if (m_ListenFd < 0 || bind(m_ListenFd, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(m_ListenFd, 16) != 0 ||
        getsockname(m_ListenFd, (struct sockaddr*)&address, &size) != 0)
        return;
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { _Serve(); });
}

FakeServer::~FakeServer() { Stop(); }

void FakeServer::Script(FakeBehaviour behaviour, const std::string& reply) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Behaviour = behaviour;
    m_Reply = reply;
}

void FakeServer::Script(const FakeStream& stream) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Behaviour = FakeBehaviour::kStream;
    m_Stream = stream;
}

std::vector<std::string> FakeServer::RequestLines() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Lines;
}

void FakeServer::Stop() {
    // The flag must be set before the join, or the thread would never end. The socket is closed
    // after the join because _Serve() still polls it until then. A second call finds nothing left
    // to do, so the destructor may follow an explicit Stop().
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_ListenFd >= 0)
        close(m_ListenFd);
    m_ListenFd = -1;
}

void FakeServer::_Serve() {
    while (!m_Stop) {
        struct pollfd entry = {m_ListenFd, POLLIN, 0};
        if (poll(&entry, 1, kPollStepMs) <= 0)
            continue;
        int fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        _Answer(fd);
        close(fd);
    }
}

void FakeServer::_Answer(int fd) {
    std::string request = ReadRequest(fd);
    FakeBehaviour behaviour;
    std::string reply;
    FakeStream stream;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Without a line end find() gives npos, and the whole text is recorded.
        m_Lines.push_back(request.substr(0, request.find("\r\n")));
        behaviour = m_Behaviour;
        reply = m_Reply;
        stream = m_Stream;
    }
    if (behaviour == FakeBehaviour::kStream) {
        _Stream(fd, stream);
        return;
    }
    if (behaviour == FakeBehaviour::kReset) {
        // Lingering for zero seconds turns the close() in _Serve() into a reset.
        struct linger abort = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;
    }
    if (behaviour == FakeBehaviour::kSilence) {
        while (!m_Stop)
            poll(nullptr, 0, kPollStepMs);
        return;
    }
    daemontest::SendAll(fd, reply, 5000);
    shutdown(fd, SHUT_WR);
}

// Every send is bounded, so a client that stops reading ends the stream
// within a second; a client that closes ends it at once.
void FakeServer::_Stream(int fd, const FakeStream& stream) {
    const long kSendMs = 1000;
    if (!daemontest::SendAll(fd, stream.head, kSendMs))
        return;
    for (long sent = 0; !m_Stop && (stream.count < 0 || sent < stream.count); ++sent) {
        // The wait goes in steps of kPollStepMs to notice m_Stop, so a pauseMs of 30 lasts about
        // 40 ms.
        for (long end = daemontest::NowMs() + stream.pauseMs; !m_Stop && daemontest::NowMs() < end;)
            poll(nullptr, 0, kPollStepMs);
        if (!daemontest::SendAll(fd, stream.chunk, kSendMs))
            return;
    }
    if (daemontest::SendAll(fd, stream.tail, kSendMs))
        shutdown(fd, SHUT_WR);
}

} // namespace clienttest
