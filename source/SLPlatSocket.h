// SLPlatSocket: the server's IPv4 TCP stream socket, kept in non-blocking
// mode. Every operation waits with a time limit (milliseconds; negative means
// no limit, 0 means look once) and wakes when the process-wide exit is
// signalled.
//
// The exit signaller is one pipe. Every wait also watches its read end (the
// signallee); closing the write end wakes all waiting threads at once. The
// first wait that sees it takes the signallee out by an atomic exchange, so
// later waits report the exit at once. The descriptor taken out is closed
// exactly once, by ApplicationUninit (or the next SignallerPrepare), after
// every thread has been joined: closing it while other threads may still be
// about to wait on its number could let a new socket reuse that number and
// hide the exit from them.
//
// Receiving is buffered: ReadLine takes its line from bytes fetched with one
// receive of up to kRecvBufferSize bytes, and Recv and the draining close
// use bytes left in the buffer first. The rules stay those of unbuffered
// reading: a line too long fails, each byte of a line gets the whole
// time-out, and what follows a request is discarded by the drain.
//
// Receives and sends are tried first; only one that would block waits (for
// the exit as well), so a socket whose data is ready costs one call. An exit
// already signalled stops every operation before its call, as the wait
// would have.
//
// Bounds: besides the time-out of each call, an accepted socket can carry
// three bounds that hold whatever its callers ask. A deadline (on the
// MonotonicMillisecs clock) ends every wait, receive, send and drain once it
// has passed. A send stall limit ends a send whose peer has taken no byte for
// that long; the socket is then stalled: later sends fail at once and the
// draining close skips its drain, since the peer reads nothing. The drain
// limit bounds the whole draining close (60 s unless set). A socket starts
// with no deadline and no stall limit.
//
// Ownership and threads: a socket object is used by one thread at a time
// (the listener by the listener thread, an accepted socket by the thread that
// serves it), with one exception: the request-line watch. An accepted socket
// starts awaiting its request line, and until the serving thread ends that
// wait (EndRequestLineWait, which Close also does), another thread may cut
// the connection with CutIfAwaitingRequestLine: the read side is shut down,
// so that the serving thread's wait ends as if the peer had closed. The
// watch's state is atomic, and the descriptor is closed only after the wait
// has ended, so the cut never reaches a closed or reused descriptor. The
// signaller statics are shared by all threads.
#ifndef VANTRELD_SLPLATSOCKET_H
#define VANTRELD_SLPLATSOCKET_H

#include <atomic>

struct pollfd;

class SLPlatSocket {
public:
    static bool ApplicationInit();
    static bool ApplicationUninit();
    static bool SignallerPrepare();
    static bool SignallerSignalExit();
    // True once the exit has been signalled (or when the signaller was never
    // prepared): tells a failed wait from the exit.
    static bool ExitSignalled();
    // The time of day in milliseconds, for what is shown or logged; no time
    // limit is measured with it, since the time of day may be set back or on.
    static long Millisecs();
    // Replaces the time of day that Millisecs reads (null: the system's),
    // so that a test can step it.
    static void SetTimeOfDayClock(long (*clock)());
    // A clock that never goes back, in milliseconds: the clock of every
    // time-out and deadline.
    static long MonotonicMillisecs();
    static void Sleep(long ms);
    static unsigned long GetLocalhostAddress();
    // For callers that name a peer; the daemon itself resolves no name.
    // Dotted text is converted without lookup; a null or empty name gives
    // 127.0.0.1; failure gives 255.255.255.255. Safe for concurrent calls.
    // Other names go through the system's name service, which reads files
    // and may load modules: never called after the root change.
    static unsigned long ResolveHostname(const char* name);
    // Waits up to timeout for any of count (1 to 128) sockets to become
    // readable (or fail), or for the exit. Sets ready[i] for each socket that
    // did and returns how many did: 0 when the time ran out, -1 when the wait
    // failed or the exit was signalled.
    static long WaitForAnyReadable(SLPlatSocket* const* sockets, bool* ready, long count, long timeout);

    // The addresses of this machine's host name, which IsLocalConnection
    // compares peers with. Looked up once at start-up, before the root
    // change: inside the new root every user may plant the files and
    // modules the name service would read, and a name service that does
    // not answer would stall every comparison. Set before any server thread
    // starts and read-only afterwards. LearnLocalHostAddresses returns the
    // number of addresses kept (none when the name does not resolve: then
    // only 127.0.0.1 is local); SetLocalHostAddresses replaces the list and
    // returns the number kept (at most kMaxLocalHostAddresses).
    // The host name itself is kept too (empty when it cannot be had), for
    // IsLocalHostName.
    static constexpr long kMaxLocalHostAddresses = 16;
    static long LearnLocalHostAddresses();
    static long SetLocalHostAddresses(const unsigned long* addresses, long count);
    // Whether address is one of the learnt addresses, and whether name is
    // the learnt host name (in any letter case). Make no lookup.
    static bool IsLocalHostAddress(unsigned long address);
    static bool IsLocalHostName(const char* name);

    SLPlatSocket();
    SLPlatSocket(int socket, unsigned short localPort, unsigned long remoteAddress, unsigned short remotePort);
    ~SLPlatSocket();

    SLPlatSocket(const SLPlatSocket&) = delete;
    SLPlatSocket& operator=(const SLPlatSocket&) = delete;

    bool Bind(unsigned short port);
    // Binds to address (host byte order) and port without reporting a
    // failure, whose cause errno then holds.
    bool BindTo(unsigned long address, unsigned short port);
    bool Listen(long backlog);
    // The accepted socket's send buffer is fixed at
    // kAcceptedSendBufferBytes (the kernel counts twice that with its
    // bookkeeping), inherited from the listening socket.
    SLPlatSocket* Accept(long timeout);
    // As Accept, but only a connection that is already waiting: null at
    // once when none is (or the exit is signalled).
    SLPlatSocket* AcceptWaiting();
    static const int kAcceptedSendBufferBytes = 65536;
    bool Connect(unsigned long address, unsigned short port, long timeout);
    long Recv(char* buffer, long length, long timeout);
    long Send(const char* buffer, long length, long timeout);
    bool ReadLine(char* buffer, long size, long timeout);
    bool SendString(const char* text, long timeout);
    void Close(bool drain);
    // Discards what the peer has sent so far, without waiting; false once
    // the peer has closed or the socket failed (a drain is then done).
    bool DiscardReceived();
    void ShutdownWriteSide();
    // For a caller that wants no more bytes; the daemon drains instead.
    void ShutdownReadSide();
    long IsWriteSideOpen() { return m_WriteSideOpen; }
    long IsReadSideOpen() { return m_ReadSideOpen; }
    // The request-line watch (see the top of this file). EndRequestLineWait:
    // true when the request line may be served, false when the connection was
    // cut first (it waits for a cut under way to finish). The other two may
    // be called from any thread: whether the wait goes on, and the cut, true
    // when it cut the connection.
    bool EndRequestLineWait();
    bool IsAwaitingRequestLine() const { return m_LineWait.load() == kAwaitingLine; }
    bool CutIfAwaitingRequestLine();
    // Whether the peer is 127.0.0.1 or one of the host's learnt addresses.
    // Makes no lookup and touches no file.
    bool IsLocalConnection();

    unsigned short GetLocalPort() const { return m_LocalPort; }
    unsigned long GetRemoteAddress() const { return m_RemoteAddress; }
    unsigned short GetRemotePort() const { return m_RemotePort; }
    bool IsValid() const { return _IsSocketValid(); }
    // The descriptor, for a caller that waits on many sockets in one poll
    // (the operator port); the socket still owns it.
    int GetDescriptor() const { return m_Socket; }

    // When this socket adopted its connection (in Accept, or the adopting
    // constructor), on the MonotonicMillisecs clock; 0 for other sockets.
    long GetAcceptedAt() const { return m_AcceptedAt; }
    // Negative: no deadline.
    void SetDeadline(long deadline) { m_Deadline = deadline; }
    bool DeadlinePassed() const;
    // Negative: sends wait as long as their time-out allows.
    void SetSendStallLimit(long limit) { m_SendStallLimit = limit; }
    // The longest the draining close may drain, in milliseconds.
    void SetDrainLimit(long limit) { m_DrainLimit = limit; }
    // True when the peer has reset the connection (or it is closed both
    // ways): nothing sent could reach it. Looks once and reads nothing. A
    // peer that only ended its sending direction is still there.
    bool IsPeerGone() const;

private:
    bool _OpenSocket();
    bool _SetNonBlocking();
    void _CloseSocket();
    bool _IsSocketValid() const { return m_Socket != -1; }
    SLPlatSocket* _AcceptNow();
    long _WaitForReadable(long timeout);
    long _WaitForWriteable(long timeout);
    // One wait for events (POLLIN, POLLOUT): the events that came, or 0
    // when the time ran out, the wait failed or the exit was signalled.
    short _DoubleSocketSelect(long timeout, short events);
    long _Transfer(char* buffer, long length, long timeout, bool sending);
    long _MoveSome(char* buffer, long wanted, long timeout, long start, bool sending);
    long _BoundedWait(long remaining, bool sending, bool* stallBound) const;
    long _TakeBuffered(char* buffer, long length);
    bool _FillRecvBuffer(long timeout);
    void _Drain(long totalTimeout);
    enum WaitEnd { kWaitReady, kWaitTimedOut, kWaitFailed, kWaitExit };
    static WaitEnd _PollWithExit(struct pollfd* entries, long count, long timeout);
    static bool _StopForExit();
    static void _TakeOutSignallee();

    // Adopts a descriptor that is already non-blocking (from accept4).
    struct AlreadyNonBlocking { };
    SLPlatSocket(AlreadyNonBlocking, int socket, unsigned short localPort, unsigned long remoteAddress,
        unsigned short remotePort);

    // A draining close waits at most this long in all, unless SetDrainLimit
    // says otherwise.
    static const long kDefaultDrainLimit = 60000;

    int m_Socket = -1;
    unsigned short m_LocalPort = 0;
    unsigned long m_RemoteAddress = 0;
    unsigned short m_RemotePort = 0;
    long m_WriteSideOpen = 0;
    long m_ReadSideOpen = 0;
    long m_AcceptedAt = 0;
    long m_Deadline = -1;
    long m_SendStallLimit = -1;
    long m_DrainLimit = kDefaultDrainLimit;
    bool m_SendStalled = false;
    enum LineWait { kAwaitingLine, kCutting, kCut, kLineRead };
    std::atomic<int> m_LineWait { kAwaitingLine };

    // Holds any request line of ordinary length; longer lines take several
    // receives. Sized so that the whole object stays within the allocator's
    // per-thread cache of small blocks (1032 bytes), which makes creating
    // and freeing one per connection cheap.
    static const long kRecvBufferSize = 920;
    long m_RecvStart = 0; // next unread byte in m_RecvBuffer
    long m_RecvEnd = 0; // end of the bytes received into m_RecvBuffer
    char m_RecvBuffer[kRecvBufferSize];

    static long M_ApplicationInitialized;
    static std::atomic<int> M_SignalleeFD;
    static std::atomic<int> M_SignallerFD;
    static std::atomic<int> M_ConsumedSignalleeFD; // taken out, not yet closed
    static std::atomic<long (*)()> M_TimeOfDayClock; // null: the system's
};

#endif
