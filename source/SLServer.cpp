#include "SLServer.h"

#include <new>

#include "SLConnection.h"
#include "SLGlobals.h"
#include "SLPlatSocket.h"
#include "SLPlatThread.h"
#include "SLRegistry.h"
#include "SLReplyUtil.h"

namespace
{

const int kConnectionSlots = 512;
const long kListenBacklog = 256;
const long kRefusalSendTimeout = 1000;
// A refused peer is drained on the listener thread; this bounds the whole
// drain so that a peer that keeps its side open (or trickles bytes) cannot
// hold the listener and the connections queued behind it.
const long kRefusalDrainLimit = 2000;
// Pause after an accept failure that repeats at once (for example when the
// process has no descriptors left), so the listener does not spin.
const long kAcceptRetryPause = 100;

SLPlatThread gServerThread;
bool gServiceLocatorRunning = false;
SLPlatThread* gConnectionThreads[kConnectionSlots] = {};
SLPlatSocket* gListenSocket = nullptr;

void RefuseConnection(SLPlatSocket* socket, bool (*sendDocument)(SLPlatSocket*, long))
{
    sendDocument(socket, kRefusalSendTimeout);
    socket->CloseDrainBounded(kRefusalDrainLimit);
    delete socket;
}

void ReapFinishedThreads()
{
    for (SLPlatThread*& slot : gConnectionThreads) {
        if (slot != nullptr && slot->IsFinished()) {
            slot->WaitForStop();
            delete slot;
            slot = nullptr;
        }
    }
}

int FindFreeSlot()
{
    for (int index = 0; index < kConnectionSlots; ++index)
        if (gConnectionThreads[index] == nullptr)
            return index;
    return -1;
}

// Hands the accepted socket to a new connection thread, or refuses it.
// From a successful Start on, the socket belongs to that thread.
void HandOverConnection(SLPlatSocket* socket)
{
    if (gAcceptLocalOnly && !socket->IsLocalConnection()) {
        RefuseConnection(socket, SLReplyUtilSendDoc_403_Forbidden);
        return;
    }
    ReapFinishedThreads();
    int slot = FindFreeSlot();
    if (slot < 0) {
        RefuseConnection(socket, SLReplyUtilSendDoc_503_ServiceUnavailable);
        return;
    }
    SLPlatThread* thread = new (std::nothrow) SLPlatThread();
    if (thread == nullptr) {
        RefuseConnection(socket, SLReplyUtilSendDoc_500_InternalError);
        return;
    }
    gConnectionThreads[slot] = thread;
    if (thread->Start(ConnectionThreadProc, socket))
        return;
    RefuseConnection(socket, SLReplyUtilSendDoc_500_InternalError);
    delete thread;
    gConnectionThreads[slot] = nullptr;
}

} // namespace

void ServerThreadProc(void*)
{
    long failuresInARow = 0;
    for (;;) {
        SLPlatSocket* socket = gListenSocket->Accept(-1);
        if (socket != nullptr) {
            failuresInARow = 0;
            HandOverConnection(socket);
            continue;
        }
        // A null result is the exit, or a failed or interrupted accept; only
        // the exit ends the listener.
        if (SLPlatSocket::ExitSignalled())
            return;
        if (++failuresInARow > 1)
            SLPlatSocket::Sleep(kAcceptRetryPause);
    }
}

void ConnectionThreadProc(void* argument)
{
    SLPlatSocket* socket = static_cast<SLPlatSocket*>(argument);
    if (socket == nullptr)
        return;
    SLConnection* connection = new (std::nothrow) SLConnection(socket);
    if (connection == nullptr) {
        delete socket;
        return;
    }
    connection->ServiceConnection();
    delete connection;
}

long ServiceLocatorStart()
{
    if (gServiceLocatorRunning)
        return 0;
    gServiceLocatorRunning = true;
    for (SLPlatThread*& slot : gConnectionThreads)
        slot = nullptr;

    bool started = SLPlatSocket::ApplicationInit() && SLPlatSocket::SignallerPrepare();
    if (started) {
        gRegistry = new (std::nothrow) SLRegistry();
        gListenSocket = new (std::nothrow) SLPlatSocket();
        started = gListenSocket != nullptr && gRegistry != nullptr &&
                  gListenSocket->Bind(gServiceLocatorPort) &&
                  gListenSocket->Listen(kListenBacklog) &&
                  gServerThread.Start(ServerThreadProc, nullptr);
    }
    if (started)
        return 1;
    ServiceLocatorStop();
    return 0;
}

long ServiceLocatorStop()
{
    if (!gServiceLocatorRunning)
        return 0;
    gServiceLocatorRunning = false;
    SLPlatSocket::SignallerSignalExit();
    gServerThread.WaitForStop();
    for (SLPlatThread* thread : gConnectionThreads) {
        if (thread != nullptr) {
            thread->WaitForStop();
            delete thread;
        }
    }
    if (gRegistry != nullptr) {
        delete gRegistry;
        gRegistry = nullptr;
    }
    if (gListenSocket != nullptr) {
        delete gListenSocket;
        gListenSocket = nullptr;
    }
    SLPlatSocket::ApplicationUninit();
    return 1;
}
