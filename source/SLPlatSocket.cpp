#include "SLPlatSocket.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

long SLPlatSocket::M_ApplicationInitialized = 0;
std::atomic<int> SLPlatSocket::M_SignalleeFD(-1);
std::atomic<int> SLPlatSocket::M_SignallerFD(-1);
std::atomic<int> SLPlatSocket::M_ConsumedSignalleeFD(-1);
std::atomic<long (*)()> SLPlatSocket::M_TimeOfDayClock(nullptr);

namespace {

const unsigned long kLocalhostAddress = 0x7F000001UL;
const unsigned long kNoAddress = 0xFFFFFFFFUL;
const long kDrainByteTimeout = 60000;

// This machine's addresses: see LearnLocalHostAddresses.
unsigned long gLocalHostAddresses[SLPlatSocket::kMaxLocalHostAddresses];
long gLocalHostAddressCount = 0;
char gLocalHostName[256] = "";

void CloseDescriptor(std::atomic<int>& descriptor)
{
    int fd = descriptor.exchange(-1);
    if (fd != -1)
        close(fd);
}

int PollTimeout(long timeout)
{
    if (timeout < 0)
        return -1;
    return timeout > INT_MAX ? INT_MAX : (int)timeout;
}

// Runs the reentrant host-name lookup for IPv4 addresses; the answer is the
// caller's own and must be released with freeaddrinfo.
struct addrinfo* LookUpIPv4(const char* name)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* answer = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answer) != 0)
        return nullptr;
    return answer;
}

unsigned long AddressOf(const struct addrinfo* entry)
{
    const struct sockaddr_in* address = (const struct sockaddr_in*)entry->ai_addr;
    return ntohl(address->sin_addr.s_addr);
}

bool IsDottedQuad(const char* name)
{
    int parts[4];
    if (sscanf(name, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return false;
    for (int part : parts)
        if (part < 0 || part > 255)
            return false;
    return true;
}

} // namespace

// ---- process-wide operations ---------------------------------------------

bool SLPlatSocket::ApplicationInit()
{
    if (M_ApplicationInitialized == 0)
        M_ApplicationInitialized = 1;
    return true;
}

bool SLPlatSocket::ApplicationUninit()
{
    if (M_ApplicationInitialized == 0)
        return true;
    CloseDescriptor(M_SignalleeFD);
    CloseDescriptor(M_ConsumedSignalleeFD);
    CloseDescriptor(M_SignallerFD);
    M_ApplicationInitialized = 0;
    return true;
}

bool SLPlatSocket::SignallerPrepare()
{
    if (M_SignalleeFD.load() != -1)
        return true;
    CloseDescriptor(M_SignallerFD);
    CloseDescriptor(M_ConsumedSignalleeFD);
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    M_SignalleeFD.store(ends[0]);
    M_SignallerFD.store(ends[1]);
    return true;
}

bool SLPlatSocket::SignallerSignalExit()
{
    int fd = M_SignallerFD.exchange(-1);
    if (fd == -1)
        return false;
    close(fd);
    return true;
}

bool SLPlatSocket::ExitSignalled()
{
    return M_SignallerFD.load() == -1 || M_SignalleeFD.load() == -1;
}

// Whether an operation must stop before its call because of the exit. Takes
// the signallee out as a wait that saw the exit does, so that every later
// wait reports it at once.
bool SLPlatSocket::_StopForExit()
{
    if (M_SignalleeFD.load() == -1)
        return true;
    if (M_SignallerFD.load() != -1)
        return false;
    _TakeOutSignallee();
    return true;
}

// Once the exit is seen, takes the signallee out so that every later wait
// reports the exit at once. Only the thread that obtains the real
// descriptor keeps it for the final close; the others see -1.
void SLPlatSocket::_TakeOutSignallee()
{
    int consumed = M_SignalleeFD.exchange(-1);
    if (consumed != -1)
        M_ConsumedSignalleeFD.store(consumed);
}

long SLPlatSocket::Millisecs()
{
    long (*clock)() = M_TimeOfDayClock.load();
    if (clock != nullptr)
        return clock();
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (long)now.tv_sec * 1000 + (long)now.tv_usec / 1000;
}

void SLPlatSocket::SetTimeOfDayClock(long (*clock)())
{
    M_TimeOfDayClock.store(clock);
}

long SLPlatSocket::MonotonicMillisecs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void SLPlatSocket::Sleep(long ms)
{
    if (ms <= 0)
        return;
    struct timespec remaining;
    remaining.tv_sec = ms / 1000;
    remaining.tv_nsec = (ms % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
}

unsigned long SLPlatSocket::GetLocalhostAddress()
{
    return kLocalhostAddress;
}

unsigned long SLPlatSocket::ResolveHostname(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return kLocalhostAddress;
    if (IsDottedQuad(name))
        return ntohl(inet_addr(name));
    struct addrinfo* answer = LookUpIPv4(name);
    if (answer == nullptr)
        return kNoAddress;
    unsigned long address = answer->ai_addr != nullptr ? AddressOf(answer) : kNoAddress;
    freeaddrinfo(answer);
    return address;
}

long SLPlatSocket::LearnLocalHostAddresses()
{
    unsigned long addresses[kMaxLocalHostAddresses];
    long count = 0;
    char hostName[1024];
    gLocalHostName[0] = '\0';
    if (gethostname(hostName, sizeof hostName) == 0) {
        hostName[sizeof hostName - 1] = '\0';
        if (strlen(hostName) < sizeof gLocalHostName)
            memcpy(gLocalHostName, hostName, strlen(hostName) + 1);
        struct addrinfo* answer = LookUpIPv4(hostName);
        for (struct addrinfo* entry = answer; entry != nullptr && count < kMaxLocalHostAddresses;
             entry = entry->ai_next)
            if (entry->ai_addr != nullptr)
                addresses[count++] = AddressOf(entry);
        if (answer != nullptr)
            freeaddrinfo(answer);
    }
    return SetLocalHostAddresses(addresses, count);
}

long SLPlatSocket::SetLocalHostAddresses(const unsigned long* addresses, long count)
{
    if (count < 0)
        count = 0;
    if (count > kMaxLocalHostAddresses)
        count = kMaxLocalHostAddresses;
    for (long index = 0; index < count; ++index)
        gLocalHostAddresses[index] = addresses[index];
    gLocalHostAddressCount = count;
    return count;
}

bool SLPlatSocket::IsLocalHostAddress(unsigned long address)
{
    for (long index = 0; index < gLocalHostAddressCount; ++index)
        if (gLocalHostAddresses[index] == address)
            return true;
    return false;
}

bool SLPlatSocket::IsLocalHostName(const char* name)
{
    return name != nullptr && gLocalHostName[0] != '\0' && strcasecmp(name, gLocalHostName) == 0;
}

// ---- construction ---------------------------------------------------------

SLPlatSocket::SLPlatSocket()
{
    if (_OpenSocket() && !_SetNonBlocking())
        _CloseSocket();
}

SLPlatSocket::SLPlatSocket(
    AlreadyNonBlocking, int socket, unsigned short localPort, unsigned long remoteAddress, unsigned short remotePort)
    : m_Socket(socket)
    , m_LocalPort(localPort)
    , m_RemoteAddress(remoteAddress)
    , m_RemotePort(remotePort)
    , m_WriteSideOpen(1)
    , m_ReadSideOpen(1)
    , m_AcceptedAt(MonotonicMillisecs())
{
}

SLPlatSocket::SLPlatSocket(int socket, unsigned short localPort, unsigned long remoteAddress, unsigned short remotePort)
    : SLPlatSocket(AlreadyNonBlocking(), socket, localPort, remoteAddress, remotePort)
{
    if (m_Socket != -1 && !_SetNonBlocking())
        _CloseSocket();
}

static_assert(sizeof(SLPlatSocket) <= 1024, "keep sockets within the small-block cache");

SLPlatSocket::~SLPlatSocket()
{
    _CloseSocket();
}

bool SLPlatSocket::_OpenSocket()
{
    m_Socket = socket(AF_INET, SOCK_STREAM, 0);
    return m_Socket != -1;
}

bool SLPlatSocket::_SetNonBlocking()
{
    if (!_IsSocketValid())
        return false;
    int on = 1;
    return ioctl(m_Socket, FIONBIO, &on) == 0;
}

void SLPlatSocket::_CloseSocket()
{
    // Bytes received before the close belong to a connection that is gone.
    m_RecvStart = 0;
    m_RecvEnd = 0;
    if (m_Socket == -1)
        return;
    close(m_Socket);
    m_Socket = -1;
}

// ---- listening --------------------------------------------------------------

bool SLPlatSocket::Bind(unsigned short port)
{
    if (!BindTo(INADDR_ANY, port)) {
        perror("vantreld: bind()");
        return false;
    }
    return true;
}

bool SLPlatSocket::BindTo(unsigned long hostAddress, unsigned short port)
{
    if (!_IsSocketValid())
        return false;
    m_LocalPort = port;
    // Lets a restarted daemon take its port while connections of the earlier
    // run linger in TIME_WAIT; a second live listener still fails.
    int on = 1;
    setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(static_cast<uint32_t>(hostAddress));
    if (bind(m_Socket, (struct sockaddr*)&address, sizeof address) != 0)
        return false;
    if (port == 0) {
        socklen_t length = sizeof address;
        if (getsockname(m_Socket, (struct sockaddr*)&address, &length) == 0)
            m_LocalPort = ntohs(address.sin_port);
    }
    return true;
}

bool SLPlatSocket::Listen(long backlog)
{
    if (!_IsSocketValid())
        return false;
    // A fixed send buffer instead of one the kernel grows to megabytes: a
    // peer that reads nothing holds at most this much of kernel memory.
    // Accepted sockets inherit it, which spares a call per connection.
    int sendBuffer = kAcceptedSendBufferBytes;
    setsockopt(m_Socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return listen(m_Socket, (int)backlog) == 0;
}

SLPlatSocket* SLPlatSocket::Accept(long timeout)
{
    if (!_WaitForReadable(timeout))
        return nullptr;
    return _AcceptNow();
}

SLPlatSocket* SLPlatSocket::AcceptWaiting()
{
    if (!_IsSocketValid() || _StopForExit())
        return nullptr;
    return _AcceptNow();
}

SLPlatSocket* SLPlatSocket::_AcceptNow()
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    socklen_t length = sizeof peer;
    // accept4 hands the descriptor over non-blocking, which spares a call.
    int fd = accept4(m_Socket, (struct sockaddr*)&peer, &length, SOCK_NONBLOCK);
    if (fd < 0)
        return nullptr;
    SLPlatSocket* accepted = new (std::nothrow)
        SLPlatSocket(AlreadyNonBlocking(), fd, m_LocalPort, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
    if (accepted == nullptr)
        close(fd);
    return accepted;
}

// ---- connecting ---------------------------------------------------------------

bool SLPlatSocket::Connect(unsigned long address, unsigned short port, long timeout)
{
    if (!_IsSocketValid() || address == 0)
        return false;
    m_RemoteAddress = address;
    m_RemotePort = port;
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl((uint32_t)address);
    if (connect(m_Socket, (struct sockaddr*)&target, sizeof target) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    if (!_WaitForWriteable(timeout)) {
        _CloseSocket();
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// ---- data transfer ------------------------------------------------------------

long SLPlatSocket::Recv(char* buffer, long length, long timeout)
{
    return _Transfer(buffer, length, timeout, false);
}

long SLPlatSocket::Send(const char* buffer, long length, long timeout)
{
    return _Transfer(const_cast<char*>(buffer), length, timeout, true);
}

// The loop behind Recv and Send: moves exactly length bytes unless the peer,
// a failure, the time-out (for the whole call) or the exit stops it, and
// returns the count moved. Recv takes buffered bytes first. Send never writes
// to buffer.
long SLPlatSocket::_Transfer(char* buffer, long length, long timeout, bool sending)
{
    if (!_IsSocketValid() || length < 1 || (sending && m_SendStalled))
        return 0;
    long start = timeout >= 0 ? MonotonicMillisecs() : 0;
    // Buffered bytes count as received only while the exit is not signalled,
    // as each byte's wait would have reported it.
    long moved = sending || _StopForExit() ? 0 : _TakeBuffered(buffer, length);
    while (moved < length) {
        long count = _MoveSome(buffer + moved, length - moved, timeout, start, sending);
        if (count == 0)
            break;
        moved += count;
    }
    return moved;
}

// One send or receive of up to wanted bytes, tried at once; only when it
// would block comes the wait, bounded by what is left of timeout since
// start. Returns the count moved, or 0 when the peer closed, the call
// failed, the time ran out or the exit was signalled.
long SLPlatSocket::_MoveSome(char* buffer, long wanted, long timeout, long start, bool sending)
{
    for (;;) {
        long remaining = -1;
        if (timeout >= 0) {
            remaining = timeout - (MonotonicMillisecs() - start);
            if (remaining < 0)
                return 0;
        }
        if (_StopForExit() || DeadlinePassed())
            return 0;
        ssize_t count = sending ? send(m_Socket, buffer, (size_t)wanted, 0) : recv(m_Socket, buffer, (size_t)wanted, 0);
        if (count > 0)
            return (long)count;
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return 0;
        bool stallBound = false;
        long wait = _BoundedWait(remaining, sending, &stallBound);
        if (!(sending ? _WaitForWriteable(wait) : _WaitForReadable(wait))) {
            // Only a wait that the stall limit ended says the peer took nothing
            // for that long.
            m_SendStalled = stallBound && !DeadlinePassed();
            return 0;
        }
    }
}

// The wait a blocked call may make: what is left of its time-out
// (remaining, negative for none), shortened to the deadline and, for a send,
// to the stall limit; stallBound tells whether the stall limit set it.
long SLPlatSocket::_BoundedWait(long remaining, bool sending, bool* stallBound) const
{
    long wait = remaining;
    if (m_Deadline >= 0) {
        long left = m_Deadline - MonotonicMillisecs();
        left = left < 0 ? 0 : left;
        if (wait < 0 || left < wait)
            wait = left;
    }
    *stallBound = false;
    if (sending && m_SendStallLimit >= 0 && (wait < 0 || m_SendStallLimit < wait)) {
        wait = m_SendStallLimit;
        *stallBound = true;
    }
    return wait;
}

bool SLPlatSocket::DeadlinePassed() const
{
    return m_Deadline >= 0 && MonotonicMillisecs() >= m_Deadline;
}

long SLPlatSocket::_TakeBuffered(char* buffer, long length)
{
    long available = m_RecvEnd - m_RecvStart;
    long taken = available < length ? available : length;
    if (taken > 0) {
        memcpy(buffer, m_RecvBuffer + m_RecvStart, (size_t)taken);
        m_RecvStart += taken;
    }
    return taken;
}

// Refills the empty receive buffer with one receive; the first byte that
// arrives gets the whole time-out, as every byte of a line does.
bool SLPlatSocket::_FillRecvBuffer(long timeout)
{
    m_RecvStart = 0;
    m_RecvEnd = 0;
    if (!_IsSocketValid())
        return false;
    long start = timeout >= 0 ? MonotonicMillisecs() : 0;
    m_RecvEnd = _MoveSome(m_RecvBuffer, kRecvBufferSize, timeout, start, false);
    return m_RecvEnd > 0;
}

bool SLPlatSocket::ReadLine(char* buffer, long size, long timeout)
{
    if (buffer == nullptr || size < 2)
        return false;
    long count = 0;
    for (;;) {
        if (_StopForExit() || (m_RecvStart == m_RecvEnd && !_FillRecvBuffer(timeout)))
            return false;
        const char* next = m_RecvBuffer + m_RecvStart;
        const char* end = m_RecvBuffer + m_RecvEnd;
        const char* newline = (const char*)memchr(next, '\n', (size_t)(end - next));
        const char* stop = newline != nullptr ? newline : end;
        // Copies the line's bytes up to stop without its carriage returns;
        // the byte that fills the buffer to size - 1 ends it as too long.
        while (next < stop) {
            const char* cr = (const char*)memchr(next, '\r', (size_t)(stop - next));
            const char* piece = cr != nullptr ? cr : stop;
            long length = piece - next;
            if (count + length >= size - 1) {
                length = size - 1 - count;
                memcpy(buffer + count, next, (size_t)length);
                m_RecvStart = (next + length) - m_RecvBuffer;
                return false;
            }
            memcpy(buffer + count, next, (size_t)length);
            count += length;
            next = cr != nullptr ? cr + 1 : stop;
        }
        if (newline != nullptr) {
            m_RecvStart = (newline + 1) - m_RecvBuffer;
            buffer[count] = '\0';
            return true;
        }
        m_RecvStart = m_RecvEnd;
    }
}

bool SLPlatSocket::SendString(const char* text, long timeout)
{
    if (text == nullptr)
        return false;
    long length = (long)strlen(text);
    if (length == 0)
        return true;
    return Send(text, length, timeout) == length;
}

// ---- closing ----------------------------------------------------------------

bool SLPlatSocket::EndRequestLineWait()
{
    for (;;) {
        int state = kAwaitingLine;
        if (m_LineWait.compare_exchange_strong(state, kLineRead))
            return true;
        if (state != kCutting)
            return state == kLineRead;
        sched_yield();
    }
}

bool SLPlatSocket::CutIfAwaitingRequestLine()
{
    int state = kAwaitingLine;
    if (!m_LineWait.compare_exchange_strong(state, kCutting))
        return false;
    shutdown(m_Socket, SHUT_RD);
    m_LineWait.store(kCut);
    return true;
}

void SLPlatSocket::Close(bool drain)
{
    EndRequestLineWait();
    if (!_IsSocketValid())
        return;
    ShutdownWriteSide();
    if (drain && !m_SendStalled)
        _Drain(m_DrainLimit);
    _CloseSocket();
}

bool SLPlatSocket::DiscardReceived()
{
    m_RecvStart = 0;
    m_RecvEnd = 0;
    if (!_IsSocketValid())
        return false;
    // A few receives at most, so that a peer that floods cannot keep the
    // caller here; what is left waits for the next call.
    for (int i = 0; i < 16; ++i) {
        ssize_t count = recv(m_Socket, m_RecvBuffer, kRecvBufferSize, 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (count < 0)
            return true;
    }
    return true;
}

// Discards what the peer still sends, buffered bytes first, until it
// closes, a receive fails, 60 s pass without a byte, the deadline passes, or
// (when totalTimeout is not negative) that many milliseconds have passed in
// all. The peer has
// seldom sent or closed yet when the drain begins, so it waits before each
// receive.
void SLPlatSocket::_Drain(long totalTimeout)
{
    m_RecvStart = 0;
    m_RecvEnd = 0;
    long start = totalTimeout >= 0 ? MonotonicMillisecs() : 0;
    for (;;) {
        if (DeadlinePassed())
            return;
        long wait = kDrainByteTimeout;
        if (totalTimeout >= 0) {
            long remaining = totalTimeout - (MonotonicMillisecs() - start);
            if (remaining <= 0)
                return;
            if (remaining < wait)
                wait = remaining;
        }
        bool unused = false;
        wait = _BoundedWait(wait, false, &unused);
        if (!_WaitForReadable(wait))
            return;
        if (recv(m_Socket, m_RecvBuffer, kRecvBufferSize, 0) <= 0)
            return;
    }
}

void SLPlatSocket::ShutdownWriteSide()
{
    if (_IsSocketValid() && m_WriteSideOpen) {
        shutdown(m_Socket, SHUT_WR);
        m_WriteSideOpen = 0;
    }
}

void SLPlatSocket::ShutdownReadSide()
{
    if (_IsSocketValid() && m_ReadSideOpen) {
        shutdown(m_Socket, SHUT_RD);
        m_ReadSideOpen = 0;
    }
}

bool SLPlatSocket::IsLocalConnection()
{
    return m_RemoteAddress == kLocalhostAddress || IsLocalHostAddress(m_RemoteAddress);
}

// ---- waiting ------------------------------------------------------------------

long SLPlatSocket::WaitForAnyReadable(SLPlatSocket* const* sockets, bool* ready, long count, long timeout)
{
    const long kMostSockets = 128;
    if (count < 1 || count > kMostSockets)
        return -1;
    struct pollfd entries[kMostSockets + 1];
    for (long i = 0; i < count; ++i)
        entries[i] = { sockets[i]->m_Socket, POLLIN, 0 };
    if (_PollWithExit(entries, count, timeout) != kWaitReady)
        return -1;
    long readyCount = 0;
    for (long i = 0; i < count; ++i) {
        ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        readyCount += ready[i] ? 1 : 0;
    }
    return readyCount;
}

// Polls count socket entries and, after them, the signallee (entries has
// room for it). The exit takes precedence over whatever else is ready.
SLPlatSocket::WaitEnd SLPlatSocket::_PollWithExit(struct pollfd* entries, long count, long timeout)
{
    int signallee = M_SignalleeFD.load();
    if (signallee == -1)
        return kWaitExit;
    entries[count] = { signallee, POLLIN, 0 };
    int ready = poll(entries, (nfds_t)count + 1, PollTimeout(timeout));
    if (ready == 0)
        return kWaitTimedOut;
    if (ready < 0)
        return kWaitFailed;
    if (entries[count].revents == 0)
        return kWaitReady;
    _TakeOutSignallee();
    return kWaitExit;
}

long SLPlatSocket::_WaitForReadable(long timeout)
{
    return _DoubleSocketSelect(timeout, POLLIN) != 0;
}

long SLPlatSocket::_WaitForWriteable(long timeout)
{
    return _DoubleSocketSelect(timeout, POLLOUT) != 0;
}

// One wait on the socket and the signallee. poll() is used so that
// descriptors of any number can be watched. The readiness a select() would
// report is kept: an error or hang-up makes the socket readable and writable,
// so the following call returns at once with the failure.
short SLPlatSocket::_DoubleSocketSelect(long timeout, short events)
{
    if (!_IsSocketValid())
        return 0;
    struct pollfd entries[2];
    entries[0] = { m_Socket, events, 0 };
    if (_PollWithExit(entries, 1, timeout) != kWaitReady)
        return 0;
    short came = entries[0].revents;
    if (came & (POLLHUP | POLLERR))
        came |= POLLIN | POLLOUT;
    return static_cast<short>(came & events);
}

bool SLPlatSocket::IsPeerGone() const
{
    if (m_Socket == -1)
        return true;
    struct pollfd entry = { m_Socket, POLLIN, 0 };
    int ready;
    do {
        ready = poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}
