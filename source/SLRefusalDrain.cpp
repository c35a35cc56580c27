#include "SLRefusalDrain.h"

#include "SLPlatSocket.h"

namespace {

// The close of a refused connection whose drain is over (or never began).
void CloseAndDestroy(SLPlatSocket* socket)
{
    socket->Close(false);
    delete socket;
}

} // namespace

SLRefusalDrain::SLRefusalDrain()
    : m_Sockets()
    , m_EndsAt()
    , m_Count(0)
{
}

SLRefusalDrain::~SLRefusalDrain()
{
    while (m_Count > 0)
        _End(m_Count - 1);
}

void SLRefusalDrain::Add(SLPlatSocket* socket, long limit)
{
    if (!socket)
        return;
    if (m_Count == kMostDrains) {
        CloseAndDestroy(socket);
        return;
    }
    socket->ShutdownWriteSide();
    m_Sockets[m_Count] = socket;
    m_EndsAt[m_Count] = SLPlatSocket::MonotonicMillisecs() + limit;
    ++m_Count;
}

bool SLRefusalDrain::WaitBeside(SLPlatSocket* listener, long limit)
{
    SLPlatSocket* sockets[kMostDrains + 1];
    bool ready[kMostDrains + 1];
    long endsAt = limit >= 0 ? SLPlatSocket::MonotonicMillisecs() + limit : -1;
    while (m_Count > 0) {
        long now = SLPlatSocket::MonotonicMillisecs();
        long wait = _NextWait(now);
        if (endsAt >= 0) {
            if (now >= endsAt)
                return true;
            if (endsAt - now < wait)
                wait = endsAt - now;
        }
        sockets[0] = listener;
        for (long i = 0; i < m_Count; ++i)
            sockets[i + 1] = m_Sockets[i];
        long readyCount = SLPlatSocket::WaitForAnyReadable(sockets, ready, m_Count + 1, wait);
        if (readyCount < 0)
            return false;
        _Serve(readyCount > 0 ? ready + 1 : nullptr, SLPlatSocket::MonotonicMillisecs());
        if (readyCount > 0 && ready[0])
            return true;
    }
    return true;
}

void SLRefusalDrain::_Serve(const bool* ready, long now)
{
    // From the end, so that moving the last socket into an ended one's place
    // never skips a socket not yet looked at.
    for (long i = m_Count - 1; i >= 0; --i) {
        bool peerDone = ready && ready[i] && !m_Sockets[i]->DiscardReceived();
        if (peerDone || now >= m_EndsAt[i])
            _End(i);
    }
}

void SLRefusalDrain::_End(long index)
{
    CloseAndDestroy(m_Sockets[index]);
    --m_Count;
    m_Sockets[index] = m_Sockets[m_Count];
    m_EndsAt[index] = m_EndsAt[m_Count];
    m_Sockets[m_Count] = nullptr;
}

long SLRefusalDrain::_NextWait(long now) const
{
    long nearest = m_EndsAt[0];
    for (long i = 1; i < m_Count; ++i)
        if (m_EndsAt[i] < nearest)
            nearest = m_EndsAt[i];
    return nearest > now ? nearest - now : 0;
}
