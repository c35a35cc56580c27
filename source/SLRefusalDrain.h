// SLRefusalDrain: the connections the listener has refused, drained beside
// its accepting, so that a refused peer costs the listener no more than the
// sending of its document.
//
// After its 403, 500 or 503 document a refused connection is closed with
// draining like any other (what the peer still sends is read until it
// closes, so that closing does not reset the connection before the peer has
// read the document), but the drain happens in the listener's own wait for
// the next connection instead of holding it: at most kMostDrains
// connections at a time, each for at most the limit it was added with. A
// refusal that finds every place taken is closed at once.
//
// Used by the listener thread only. It owns the sockets it holds and
// destroys each when its drain ends, or all of them with itself.
#ifndef VANTRELD_SLREFUSALDRAIN_H
#define VANTRELD_SLREFUSALDRAIN_H

class SLPlatSocket;

class SLRefusalDrain {
public:
    static const int kMostDrains = 64;

    SLRefusalDrain();
    ~SLRefusalDrain();

    SLRefusalDrain(const SLRefusalDrain&) = delete;
    SLRefusalDrain& operator=(const SLRefusalDrain&) = delete;

    // Takes over a refused socket whose document has been sent, and drains
    // it for at most limit milliseconds (or closes it at once when all
    // places are taken).
    void Add(SLPlatSocket* socket, long limit);

    // Waits until the listener has a connection to accept, draining the
    // held connections meanwhile, for at most limit milliseconds (negative:
    // no limit). True when the listener is readable or the limit has passed
    // (or, with nothing held, the listener may be waited on directly); false
    // when a wait failed or the exit was signalled.
    bool WaitBeside(SLPlatSocket* listener, long limit);

    long Count() const { return m_Count; }

private:
    // Discards what each ready socket has sent and ends every drain that is
    // over (peer closed, or its time up).
    void _Serve(const bool* ready, long now);
    void _End(long index);
    long _NextWait(long now) const;

    SLPlatSocket* m_Sockets[kMostDrains];
    long m_EndsAt[kMostDrains]; // on the MonotonicMillisecs clock
    long m_Count;
};

#endif
