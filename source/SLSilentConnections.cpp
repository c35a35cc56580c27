#include "SLSilentConnections.h"

#include "SLPlatSocket.h"

SLSilentConnections::SLSilentConnections()
    : m_Sockets()
    , m_Newer()
    , m_Older()
    , m_Oldest(-1)
    , m_Newest(-1)
{
}

void SLSilentConnections::Add(int slot, SLPlatSocket* socket)
{
    if (slot < 0 || slot >= kMostConnections || socket == nullptr)
        return;
    Remove(slot);
    m_Sockets[slot] = socket;
    m_Older[slot] = m_Newest;
    m_Newer[slot] = -1;
    if (m_Newest >= 0)
        m_Newer[m_Newest] = slot;
    else
        m_Oldest = slot;
    m_Newest = slot;
}

void SLSilentConnections::Remove(int slot)
{
    if (slot >= 0 && slot < kMostConnections && m_Sockets[slot] != nullptr)
        _Unlink(slot);
}

long SLSilentConnections::NextDue(long limit) const
{
    if (m_Oldest < 0)
        return -1;
    return m_Sockets[m_Oldest]->GetAcceptedAt() + limit;
}

long SLSilentConnections::CutOverdue(long now, long limit)
{
    // Connections are listed in acceptance order, so the walk stops at the
    // first one still waiting within its limit; every connection passed on
    // the way leaves the list, which keeps the walks short in all.
    while (m_Oldest >= 0) {
        SLPlatSocket* socket = m_Sockets[m_Oldest];
        bool waiting = socket->IsAwaitingRequestLine();
        if (waiting && socket->GetAcceptedAt() + limit > now)
            break;
        if (waiting)
            socket->CutIfAwaitingRequestLine();
        _Unlink(m_Oldest);
    }
    return NextDue(limit);
}

void SLSilentConnections::_Unlink(int slot)
{
    int older = m_Older[slot];
    int newer = m_Newer[slot];
    if (older >= 0)
        m_Newer[older] = newer;
    else
        m_Oldest = newer;
    if (newer >= 0)
        m_Older[newer] = older;
    else
        m_Newest = older;
    m_Sockets[slot] = nullptr;
}
