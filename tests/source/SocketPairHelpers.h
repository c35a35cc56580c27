// A connected pair for socket-level tests: an SLPlatSocket listener on a
// free port, a plain client descriptor connected to it from 127.0.0.1, and
// the accepted SLPlatSocket. The exit signaller is prepared for the pair's
// life and released with it.
#ifndef VANTRELD_TESTS_SOCKETPAIRHELPERS_H
#define VANTRELD_TESTS_SOCKETPAIRHELPERS_H

#include <memory>

#include <unistd.h>

#include "DaemonHelpers.h"
#include "SLPlatSocket.h"

class SocketPair {
public:
    // False when any step failed; the pair is then unusable.
    bool Open()
    {
        if (!SLPlatSocket::ApplicationInit() || !SLPlatSocket::SignallerPrepare())
            return false;
        m_Listener.reset(new SLPlatSocket());
        if (!m_Listener->Bind(0) || !m_Listener->Listen(4))
            return false;
        m_Client = daemontest::ConnectTo(m_Listener->GetLocalPort());
        if (m_Client < 0)
            return false;
        m_Server.reset(m_Listener->Accept(2000));
        return m_Server != nullptr;
    }

    ~SocketPair()
    {
        CloseClient();
        m_Server.reset();
        m_Listener.reset();
        SLPlatSocket::ApplicationUninit();
    }

    void CloseClient()
    {
        if (m_Client >= 0)
            close(m_Client);
        m_Client = -1;
    }

    int Client() const { return m_Client; }
    SLPlatSocket* Server() const { return m_Server.get(); }

private:
    std::unique_ptr<SLPlatSocket> m_Listener;
    std::unique_ptr<SLPlatSocket> m_Server;
    int m_Client = -1;
};

#endif
