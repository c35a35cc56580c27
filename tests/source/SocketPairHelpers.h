// Loopback fixtures for socket-level tests. A LoopbackListener prepares the
// socket layer and the exit signaller for its life, listens with an
// SLPlatSocket on a free port and makes connected pairs: a plain client
// descriptor connected to it from 127.0.0.1 (or another source address) and
// the accepted SLPlatSocket. A SocketPair is one such pair with its own
// listener. Everything is released with the object.
#ifndef VANTRELD_TESTS_SOCKETPAIRHELPERS_H
#define VANTRELD_TESTS_SOCKETPAIRHELPERS_H

#include <memory>
#include <vector>

#include <unistd.h>

#include "DaemonHelpers.h"
#include "SLPlatSocket.h"

class LoopbackListener {
public:
    // False when any step failed; the listener is then unusable.
    bool Open(long backlog)
    {
        if (!SLPlatSocket::ApplicationInit() || !SLPlatSocket::SignallerPrepare())
            return false;
        m_Listener.reset(new SLPlatSocket());
        return m_Listener->Bind(0) && m_Listener->Listen(backlog);
    }

    ~LoopbackListener()
    {
        for (int fd : m_Clients)
            if (fd >= 0)
                close(fd);
        m_Listener.reset();
        SLPlatSocket::ApplicationUninit();
    }

    // Connects a client (from sourceAddress when it is not null) and accepts
    // it; null when either failed. The client descriptor is closed with the
    // listener unless CloseClient closed it before.
    std::unique_ptr<SLPlatSocket> Pair(int* clientFd, const char* sourceAddress = nullptr)
    {
        *clientFd = daemontest::ConnectTo(m_Listener->GetLocalPort(), sourceAddress);
        if (*clientFd < 0)
            return nullptr;
        m_Clients.push_back(*clientFd);
        return std::unique_ptr<SLPlatSocket>(m_Listener->Accept(2000));
    }

    void CloseClient(int fd)
    {
        for (int& client : m_Clients)
            if (client == fd)
                client = -1;
        close(fd);
    }

    // Closes the listening socket; the pairs made stay open.
    void CloseListener() { m_Listener.reset(); }

    SLPlatSocket* Listener() const { return m_Listener.get(); }

private:
    std::unique_ptr<SLPlatSocket> m_Listener;
    std::vector<int> m_Clients;
};

class SocketPair {
public:
    // False when any step failed; the pair is then unusable.
    bool Open()
    {
        if (!m_Listener.Open(4))
            return false;
        m_Server = m_Listener.Pair(&m_Client);
        return m_Server != nullptr;
    }

    void CloseClient()
    {
        if (m_Client >= 0)
            m_Listener.CloseClient(m_Client);
        m_Client = -1;
    }

    int Client() const { return m_Client; }
    SLPlatSocket* Server() const { return m_Server.get(); }

private:
    LoopbackListener m_Listener; // released last, after the accepted socket
    std::unique_ptr<SLPlatSocket> m_Server;
    int m_Client = -1;
};

#endif
