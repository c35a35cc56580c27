// SLPlatThread: one joinable thread running a plain function with one pointer
// argument. Another thread may poll IsFinished() to learn that the body has
// returned (the flag is stored with release order and loaded with acquire
// order, so whoever sees it set also sees what the body did).
//
// Start, WaitForStop and the destructor belong to one owning thread at a
// time. The object must stay alive until the thread has been joined: the
// destructor neither joins, detaches nor cancels.
#ifndef VANTRELD_SLPLATTHREAD_H
#define VANTRELD_SLPLATTHREAD_H

#include <atomic>
#include <cstddef>
#include <pthread.h>

extern "C" void* PosixThreadProc(void* p);

class SLPlatThread {
public:
    SLPlatThread();
    virtual ~SLPlatThread();

    SLPlatThread(const SLPlatThread&) = delete;
    SLPlatThread& operator=(const SLPlatThread&) = delete;

    bool Start(void (*proc)(void*), void* arg);
    // Start on a stack of stackSize bytes (0: the system's default size).
    bool Start(void (*proc)(void*), void* arg, size_t stackSize);
    // Start on the caller's stack memory [stack, stack + stackSize), which
    // must stay untouched by anyone else until this thread has been joined.
    bool StartOnStack(void (*proc)(void*), void* arg, void* stack, size_t stackSize);
    bool WaitForStop();
    // As WaitForStop, but only if the thread has already ended: false, with
    // nothing changed, while it is still running or shutting down.
    bool TryWaitForStop();
    long IsFinished() const { return m_Finished.load(std::memory_order_acquire); }

private:
    friend void* PosixThreadProc(void* p);
    bool _Create(const pthread_attr_t* attributes);
    void _Proc();

    void (*m_Proc)(void*);
    void* m_Arg;
    std::atomic<long> m_Finished;
    pthread_t m_Thread;
    long m_Started;
};

#endif
