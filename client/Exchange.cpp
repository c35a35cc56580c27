#include "Exchange.h"

#include "Message.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantreldclient {

namespace {

long NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The end of the exchange on the monotonic clock; no end for a negative
// time-out.
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : m_Unlimited(timeoutMs < 0), m_End(NowMs() + (timeoutMs < 0 ? 0 : timeoutMs)) {}

    // Milliseconds left for poll: -1 without limit, 0 once passed.
    int Left() const {
        if (m_Unlimited)
            return -1;
        long left = m_End - NowMs();
        return left > 0 ? int(left) : 0;
    }

private:
    bool m_Unlimited;
    long m_End;
};

// Closes the descriptor on every way out.
class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void Reset(int fd) {
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = fd;
    }
    int Fd() const { return m_Fd; }

private:
    int m_Fd = -1;
};

enum class Wait { kReady, kTimedOut, kFailed };

// Waits for events on fd until the deadline; repeats after a signal.
Wait WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        struct pollfd entry = {fd, events, 0};
        int ready = poll(&entry, 1, deadline.Left());
        if (ready > 0)
            return Wait::kReady;
        if (ready == 0)
            return Wait::kTimedOut;
        if (errno != EINTR)
            return Wait::kFailed;
    }
}

// The system's text for an error, without strerror's shared buffer (calls
// may run on several threads at once).
class ErrorText {
public:
    explicit ErrorText(int error) : m_Text(strerror_r(error, m_Buffer, sizeof m_Buffer)) {}
    const char* Text() const { return m_Text; }

private:
    char m_Buffer[128];
    const char* m_Text;
};

void ReportBroken(const Peer& peer, const char* step, int error) {
    SetMessage("the connection to %s:%u broke %s: %s", peer.host, peer.port, step,
               ErrorText(error).Text());
}

void ReportNoConnection(const Peer& peer, const char* reason) {
    SetMessage("no connection to %s:%u: %s", peer.host, peer.port, reason);
}

// Connects a non-blocking socket to one address before the deadline.
ExchangeResult ConnectOne(const Peer& peer, const struct addrinfo& address,
                          const Deadline& deadline, Socket& socket) {
    socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0) {
        ReportNoConnection(peer, ErrorText(errno).Text());
        return ExchangeResult::kNoConnection;
    }
    if (connect(socket.Fd(), address.ai_addr, address.ai_addrlen) == 0)
        return ExchangeResult::kDone;
    if (errno != EINPROGRESS && errno != EINTR) {
        ReportNoConnection(peer, ErrorText(errno).Text());
        return ExchangeResult::kNoConnection;
    }
    Wait wait = WaitFor(socket.Fd(), POLLOUT, deadline);
    if (wait == Wait::kTimedOut) {
        SetMessage("time-out: no connection to %s:%u within %d ms", peer.host, peer.port,
                   peer.timeoutMs);
        return ExchangeResult::kTimedOut;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (wait == Wait::kFailed || getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        ReportNoConnection(peer, ErrorText(error).Text());
        return ExchangeResult::kNoConnection;
    }
    return ExchangeResult::kDone;
}

// Tries the host's IPv4 addresses in turn (the daemon listens on IPv4 only).
ExchangeResult Connect(const Peer& peer, const Deadline& deadline, Socket& socket) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* addresses = nullptr;
    int failure = getaddrinfo(peer.host, nullptr, &hints, &addresses);
    if (failure != 0) {
        ReportNoConnection(peer, gai_strerror(failure));
        return ExchangeResult::kNoConnection;
    }
    ExchangeResult result = ExchangeResult::kNoConnection;
    for (struct addrinfo* a = addresses; a; a = a->ai_next) {
        reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_port = htons(peer.port);
        result = ConnectOne(peer, *a, deadline, socket);
        if (result != ExchangeResult::kNoConnection)
            break;
    }
    freeaddrinfo(addresses);
    return result;
}

// After a send or recv that failed: kDone to try again once the socket is
// ready, else the failure, reported.
ExchangeResult AwaitReady(const Peer& peer, int fd, short events, const Deadline& deadline,
                          const char* step) {
    if (errno == EINTR)
        return ExchangeResult::kDone;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ReportBroken(peer, step, errno);
        return ExchangeResult::kBroken;
    }
    Wait wait = WaitFor(fd, events, deadline);
    if (wait == Wait::kTimedOut) {
        SetMessage("time-out: no reply from %s:%u within %d ms", peer.host, peer.port,
                   peer.timeoutMs);
        return ExchangeResult::kTimedOut;
    }
    if (wait == Wait::kFailed) {
        ReportBroken(peer, step, errno);
        return ExchangeResult::kBroken;
    }
    return ExchangeResult::kDone;
}

ExchangeResult SendAll(const Peer& peer, int fd, const char* bytes, size_t length,
                       const Deadline& deadline) {
    while (length > 0) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes += sent;
            length -= size_t(sent);
            continue;
        }
        ExchangeResult result = AwaitReady(peer, fd, POLLOUT, deadline, "while sending");
        if (result != ExchangeResult::kDone)
            return result;
    }
    return ExchangeResult::kDone;
}

ExchangeResult ReceiveAll(const Peer& peer, int fd, const Deadline& deadline, ByteBuffer& reply) {
    const size_t kChunk = 65536;
    for (;;) {
        // One byte past the bound is read, so that a reply of exactly the
        // bound is told apart from a longer one.
        size_t wanted = peer.maxReplyBytes - reply.Length() + 1;
        if (wanted > kChunk)
            wanted = kChunk;
        if (!reply.Reserve(wanted)) {
            SetMessage("out of memory while reading the reply of %s:%u", peer.host, peer.port);
            return ExchangeResult::kNoMemory;
        }
        ssize_t got = recv(fd, reply.Room(), wanted, 0);
        if (got == 0)
            return ExchangeResult::kDone;
        if (got > 0) {
            reply.Grow(size_t(got));
            if (reply.Length() > peer.maxReplyBytes)
                return ExchangeResult::kTooLong;
            continue;
        }
        ExchangeResult result = AwaitReady(peer, fd, POLLIN, deadline, "before the reply ended");
        if (result != ExchangeResult::kDone)
            return result;
    }
}

} // namespace

ExchangeResult Exchange(const Peer& peer, const char* request, size_t length, ByteBuffer& reply) {
    Deadline deadline(peer.timeoutMs);
    Socket socket;
    ExchangeResult result = Connect(peer, deadline, socket);
    if (result == ExchangeResult::kDone)
        result = SendAll(peer, socket.Fd(), request, length, deadline);
    if (result == ExchangeResult::kDone)
        result = ReceiveAll(peer, socket.Fd(), deadline, reply);
    return result;
}

} // namespace vantreldclient
