// SLSilentConnections: the served connections that have not yet sent their
// request line, oldest first, so that the listener can cut those that are
// late while the connection slots are crowded.
//
// A connection normally has 60 s for its request line. While more than half
// of the slots are busy, the listener gives it a shorter limit instead and
// cuts it once that has passed (SLPlatSocket::CutIfAwaitingRequestLine): a
// crowd of connections that send nothing then frees its slots in seconds,
// while a request that arrives whole is never touched.
//
// Used by the listener thread only. Each entry is a connection slot (0 to
// kMostConnections - 1) with the socket its thread serves; the listener
// adds a slot when it starts the slot's thread and removes it before it
// destroys the socket. The list holds no socket of its own.
#ifndef VANTRELD_SLSILENTCONNECTIONS_H
#define VANTRELD_SLSILENTCONNECTIONS_H

class SLPlatSocket;

class SLSilentConnections {
public:
    static const int kMostConnections = 512;

    SLSilentConnections();

    SLSilentConnections(const SLSilentConnections&) = delete;
    SLSilentConnections& operator=(const SLSilentConnections&) = delete;

    // Lists the connection just accepted, as the newest.
    void Add(int slot, SLPlatSocket* socket);
    // Forgets the slot's connection, if it is listed.
    void Remove(int slot);

    // When the oldest listed connection reaches limit milliseconds since its
    // acceptance (on the MonotonicMillisecs clock); -1 with none listed.
    long NextDue(long limit) const;

    // Cuts every listed connection that has waited limit milliseconds or
    // more by now, and forgets those that are no longer waiting. Returns
    // NextDue(limit) of what is left: a time after now, or -1.
    long CutOverdue(long now, long limit);

private:
    void _Unlink(int slot);

    SLPlatSocket* m_Sockets[kMostConnections];
    // A list in acceptance order, linked by slot; -1 ends it.
    int m_Newer[kMostConnections];
    int m_Older[kMostConnections];
    int m_Oldest;
    int m_Newest;
};

#endif
