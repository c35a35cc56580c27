// SLPlatMutex: a plain, non-recursive mutual-exclusion lock. A holder must
// not acquire it again before releasing it. Results: true on success.
//
// SLPlatMutexGuard holds one for a scope: it acquires in its constructor and
// releases in its destructor, unless the acquisition failed (IsHeld tells;
// the caller then gives up at once) or Release ended the hold earlier.
#ifndef VANTRELD_SLPLATMUTEX_H
#define VANTRELD_SLPLATMUTEX_H

#include "SLThreadAnnotations.h"

#include <pthread.h>

class SL_CAPABILITY("mutex") SLPlatMutex {
public:
    SLPlatMutex();
    virtual ~SLPlatMutex();

    SLPlatMutex(const SLPlatMutex&) = delete;
    SLPlatMutex& operator=(const SLPlatMutex&) = delete;

    bool Acquire() SL_TRY_ACQUIRE(true);
    bool Release() SL_RELEASE();

private:
    pthread_mutex_t m_Mutex;
};

class SL_SCOPED_CAPABILITY SLPlatMutexGuard {
public:
    explicit SLPlatMutexGuard(SLPlatMutex& mutex) SL_ACQUIRE(mutex)
        : m_Mutex(mutex)
        , m_Held(mutex.Acquire())
    {
    }
    ~SLPlatMutexGuard() SL_RELEASE() { Release(); }

    SLPlatMutexGuard(const SLPlatMutexGuard&) = delete;
    SLPlatMutexGuard& operator=(const SLPlatMutexGuard&) = delete;

    bool IsHeld() const { return m_Held; }
    // Ends the hold before the scope does; the destructor then does nothing.
    void Release() SL_RELEASE() SL_NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_Held)
            m_Mutex.Release();
        m_Held = false;
    }

private:
    SLPlatMutex& m_Mutex;
    bool m_Held;
};

#endif
