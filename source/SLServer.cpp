#include "SLServer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include "SLChangeLog.h"
#include "SLConnection.h"
#include "SLGlobals.h"
#include "SLMetrics.h"
#include "SLOperatorServer.h"
#include "SLPlatSocket.h"
#include "SLPlatThread.h"
#include "SLRefusalDrain.h"
#include "SLRegistry.h"
#include "SLReplyBudget.h"
#include "SLReplyUtil.h"
#include "SLSilentConnections.h"
#include "SLTimeLimits.h"

namespace {

const int kConnectionSlots = 512;
const long kListenBacklog = 256;
const long kRefusalSendTimeout = 1000;
// Pause after an accept failure that repeats at once (for example when the
// process has no descriptors left), so the listener does not spin.
const long kAcceptRetryPause = 100;
// While more slots than this are busy, clients are many and the next
// connection has mostly arrived before the listener is back: it is taken
// without the wait first, which spares a poll call per connection. With
// one or two clients (the thread of a last connection may still be ending)
// the wait comes first: there a try found nothing for every second lookup.
const int kTakeWaitingAbove = 2;

SLPlatThread gServerThread;
bool gServiceLocatorRunning = false;
SLPlatThread* gConnectionThreads[kConnectionSlots] = {};
// The socket handed to the thread of each busy slot. The slot owns it and
// FreeSlot alone destroys it, when the thread has been joined (refused
// sockets excepted, which the refusal drain destroys): see
// ConnectionThreadProc in SLServer.h for why the thread does not.
SLPlatSocket* gConnectionSockets[kConnectionSlots] = {};
// Each slot's own thread stack, mapped at its first use and kept until the
// server stops: a thread on a stack of its caller's skips the C library's
// stack cache and, above all, the release of its unused stack pages when it
// ends (a madvise call, with a TLB flush on every processor that runs one of
// our threads). A stack is reused only after its thread has been joined.
void* gSlotStacks[kConnectionSlots] = {};
const size_t kStackGuardSize = 4096;
SLPlatSocket* gListenSocket = nullptr;

// One bit per slot, set while the slot holds a thread object, so that
// reaping and the search for the lowest free slot visit only what matters
// instead of walking all 512 slots twice per connection.
const int kSlotWordBits = 64;
const int kSlotWords = kConnectionSlots / kSlotWordBits;
uint64_t gBusySlots[kSlotWords] = {};
int gBusySlotCount = 0;

// While more than this many slots are busy, the slots are crowded: a
// connection gets gTimeLimits.crowdedRequestLine for its request line.
const int kCrowdedAbove = kConnectionSlots / 2;
static_assert(kConnectionSlots == SLSilentConnections::kMostConnections, "one list entry per slot");
SLSilentConnections gSilentConnections;
// The registry's observer while the feed is on; created after the registry
// and destroyed after it.
SLChangeLog* gChangeLog = nullptr;

void MarkSlot(int slot, bool busy)
{
    uint64_t bit = uint64_t(1) << (slot % kSlotWordBits);
    uint64_t& word = gBusySlots[slot / kSlotWordBits];
    if (((word & bit) != 0) == busy)
        return;
    word ^= bit;
    gBusySlotCount += busy ? 1 : -1;
    SLMetricsSetSlotsBusy(gBusySlotCount);
}

// Sends the document with a short time-out and leaves the draining close to
// the refusal drain, so that the listener goes on accepting at once.
void RefuseConnection(SLPlatSocket* socket, bool (*sendDocument)(SLPlatSocket*, long), SLRefusalDrain& drains)
{
    sendDocument(socket, kRefusalSendTimeout);
    drains.Add(socket, gTimeLimits.refusalDrain);
}

void FreeSlot(int slot)
{
    gSilentConnections.Remove(slot);
    delete gConnectionThreads[slot];
    delete gConnectionSockets[slot];
    gConnectionThreads[slot] = nullptr;
    gConnectionSockets[slot] = nullptr;
    MarkSlot(slot, false);
}

// Frees every slot whose thread has finished, in index order. A thread that
// has returned from its body but is still ending is joined without waiting
// only when waitForEnd is set; otherwise it keeps its slot until a later pass.
void ReapFinishedThreads(bool waitForEnd)
{
    for (int word = 0; word < kSlotWords; ++word) {
        uint64_t busy = gBusySlots[word];
        while (busy != 0) {
            int slot = word * kSlotWordBits + __builtin_ctzll(busy);
            busy &= busy - 1;
            SLPlatThread* thread = gConnectionThreads[slot];
            if (!thread->IsFinished())
                continue;
            if (waitForEnd)
                thread->WaitForStop();
            else if (!thread->TryWaitForStop())
                continue;
            FreeSlot(slot);
        }
    }
}

// The usable part of the slot's stack, above a guard page; null if it
// cannot be mapped.
void* SlotStack(int slot)
{
    if (gSlotStacks[slot] == nullptr) {
        size_t size = kStackGuardSize + kConnectionThreadStackSize;
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (block == MAP_FAILED)
            return nullptr;
        if (mprotect(block, kStackGuardSize, PROT_NONE) != 0) {
            munmap(block, size);
            return nullptr;
        }
        gSlotStacks[slot] = block;
    }
    return static_cast<char*>(gSlotStacks[slot]) + kStackGuardSize;
}

void ReleaseSlotStacks()
{
    for (void*& block : gSlotStacks) {
        if (block != nullptr)
            munmap(block, kStackGuardSize + kConnectionThreadStackSize);
        block = nullptr;
    }
}

// Starts the slot's thread on the slot's stack, or on a stack of the C
// library's when the mapping fails.
bool StartConnectionThread(int slot, SLPlatThread* thread, SLPlatSocket* socket)
{
    void* stack = SlotStack(slot);
    if (stack == nullptr)
        return thread->Start(ConnectionThreadProc, socket, kConnectionThreadStackSize);
    return thread->StartOnStack(ConnectionThreadProc, socket, stack, kConnectionThreadStackSize);
}

int FreeSlotCount()
{
    return kConnectionSlots - gBusySlotCount;
}

// The free slots a peer needs to get one: one for a peer of this machine,
// and for a peer of another machine as many as the reserve kept for local
// programs, so that remote peers cannot take the last slots from them. The
// locality test is made only while the reserve is short.
int SlotsNeeded(SLPlatSocket* socket)
{
    int reserve = static_cast<int>(gLocalSlotReserve);
    if (gAcceptLocalOnly || FreeSlotCount() >= reserve || socket->IsLocalConnection())
        return 1;
    return reserve;
}

int FindFreeSlot()
{
    for (int word = 0; word < kSlotWords; ++word)
        if (~gBusySlots[word] != 0)
            return word * kSlotWordBits + __builtin_ctzll(~gBusySlots[word]);
    return -1;
}

// Hands the accepted socket to a new connection thread, or refuses it.
// From a successful Start on, the socket is served by that thread.
void HandOverConnection(SLPlatSocket* socket, SLRefusalDrain& drains)
{
    if (gAcceptLocalOnly && !socket->IsLocalConnection()) {
        SLMetricsCountRefusal(SLRefusalNotLocal);
        RefuseConnection(socket, SLReplyUtilSendDoc_403_Forbidden, drains);
        return;
    }
    ReapFinishedThreads(false);
    // Before refusing for want of any slot, wait for the threads that are
    // only ending. A remote peer that finds the reserve short is refused
    // without that second pass: under a siege such refusals come one after
    // another, and the listener's time is what every peer waits for.
    if (FreeSlotCount() == 0)
        ReapFinishedThreads(true);
    if (FreeSlotCount() < SlotsNeeded(socket)) {
        SLMetricsCountRefusal(FreeSlotCount() == 0 ? SLRefusalSlotsFull : SLRefusalLocalSlotReserve);
        RefuseConnection(socket, SLReplyUtilSendDoc_503_ServiceUnavailable, drains);
        return;
    }
    int slot = FindFreeSlot();
    SLPlatThread* thread = new (std::nothrow) SLPlatThread();
    if (thread == nullptr) {
        RefuseConnection(socket, SLReplyUtilSendDoc_500_InternalError, drains);
        return;
    }
    gConnectionThreads[slot] = thread;
    gConnectionSockets[slot] = socket;
    MarkSlot(slot, true);
    gSilentConnections.Add(slot, socket);
    if (StartConnectionThread(slot, thread, socket))
        return;
    gConnectionSockets[slot] = nullptr;
    RefuseConnection(socket, SLReplyUtilSendDoc_500_InternalError, drains);
    FreeSlot(slot);
}

// While the slots are crowded, cuts the connections whose request line is
// later than the crowded limit (see SLSilentConnections), those already
// older included once the slots become crowded. Returns when the next cut
// falls due, -1 for none. With AcceptLocalOnly set only peers of this
// machine hold slots, and the request line keeps its usual limit.
long CutLateRequestLines()
{
    if (gAcceptLocalOnly || gBusySlotCount <= kCrowdedAbove)
        return -1;
    long limit = gTimeLimits.crowdedRequestLine;
    long due = gSilentConnections.NextDue(limit);
    long now = SLPlatSocket::MonotonicMillisecs();
    if (due < 0 || due > now)
        return due;
    // Threads that have ended count as busy until they are reaped.
    ReapFinishedThreads(false);
    if (gBusySlotCount <= kCrowdedAbove)
        return -1;
    return gSilentConnections.CutOverdue(now, limit);
}

// Milliseconds from now to a time on the MonotonicMillisecs clock, 0 if it
// has passed.
long WaitUntil(long time)
{
    long left = time - SLPlatSocket::MonotonicMillisecs();
    return left > 0 ? left : 0;
}

// Makes the change log and the registry's observer, unless the feed is off;
// false when the log cannot be made.
bool StartChangeLog()
{
    if (gChangeLogEntries == 0)
        return true;
    gChangeLog = new (std::nothrow) SLChangeLog(gChangeLogEntries, static_cast<size_t>(gChangeLogMegabytes) << 20);
    if (gChangeLog == nullptr || !gChangeLog->IsUsable())
        return false;
    gRegistry->SetObserver(gChangeLog);
    return true;
}

} // namespace

void ServerThreadProc(void*)
{
    SLRefusalDrain drains;
    long failuresInARow = 0;
    for (;;) {
        long cutDue = CutLateRequestLines();
        long wait = cutDue < 0 ? -1 : WaitUntil(cutDue);
        // While refusals drain, their wait tells when a connection waits;
        // with none left, Accept waits itself. Either wait ends when a cut
        // falls due.
        SLPlatSocket* socket = nullptr;
        if (gBusySlotCount > kTakeWaitingAbove && drains.Count() == 0)
            socket = gListenSocket->AcceptWaiting();
        if (socket == nullptr && drains.WaitBeside(gListenSocket, wait))
            socket = gListenSocket->Accept(drains.Count() > 0 ? 0 : wait);
        if (socket != nullptr) {
            failuresInARow = 0;
            HandOverConnection(socket, drains);
            continue;
        }
        // A null result is the exit, a wait that ended for a cut, or a
        // failed or interrupted accept; only the exit ends the listener.
        if (SLPlatSocket::ExitSignalled())
            return;
        if (cutDue >= 0 && SLPlatSocket::MonotonicMillisecs() >= cutDue)
            continue;
        if (++failuresInARow > 1)
            SLPlatSocket::Sleep(kAcceptRetryPause);
    }
}

void ConnectionThreadProc(void* argument)
{
    SLPlatSocket* socket = static_cast<SLPlatSocket*>(argument);
    if (socket == nullptr)
        return;
    SLConnection connection(socket);
    connection.ServiceConnection();
}

long ServiceLocatorStart()
{
    if (gServiceLocatorRunning)
        return 0;
    gServiceLocatorRunning = true;
    SLTimeLimitsLoad(getenv(kSLTimeLimitsVariable));
    SLMetricsReset();
    for (int slot = 0; slot < kConnectionSlots; ++slot) {
        gConnectionThreads[slot] = nullptr;
        gConnectionSockets[slot] = nullptr;
        MarkSlot(slot, false);
    }

    bool started = SLPlatSocket::ApplicationInit() && SLPlatSocket::SignallerPrepare();
    if (started) {
        gRegistry = new (std::nothrow) SLRegistry();
        if (gRegistry != nullptr)
            gRegistry->SetMaxBytes(static_cast<size_t>(gMaxTableMegabytes) << 20);
        unsigned long replyMegabytes = gMaxReplyMegabytes ? gMaxReplyMegabytes : gMaxTableMegabytes;
        gReplyBudget.SetLimit(static_cast<size_t>(replyMegabytes) << 20);
        started = gRegistry != nullptr && StartChangeLog();
        gListenSocket = started ? new (std::nothrow) SLPlatSocket() : nullptr;
        started = gListenSocket != nullptr && gListenSocket->Bind(gServiceLocatorPort)
            && gListenSocket->Listen(kListenBacklog) && gServerThread.Start(ServerThreadProc, nullptr);
    }
    // The operator port reads the registry and the log, which exist by now.
    started = started && SLOperatorStart(gRegistry, gChangeLog, SLMakeEpoch(), ServiceLocatorListenPort());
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
    for (int slot = 0; slot < kConnectionSlots; ++slot) {
        if (gConnectionThreads[slot] != nullptr) {
            gConnectionThreads[slot]->WaitForStop();
            FreeSlot(slot);
        }
    }
    ReleaseSlotStacks();
    SLOperatorStop();
    if (gRegistry != nullptr) {
        delete gRegistry;
        gRegistry = nullptr;
    }
    delete gChangeLog;
    gChangeLog = nullptr;
    if (gListenSocket != nullptr) {
        delete gListenSocket;
        gListenSocket = nullptr;
    }
    SLPlatSocket::ApplicationUninit();
    return 1;
}

unsigned short ServiceLocatorListenPort()
{
    return gListenSocket != nullptr ? gListenSocket->GetLocalPort() : 0;
}
