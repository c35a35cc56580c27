// SLPlatMutex: a plain, non-recursive mutual-exclusion lock. A holder must
// not acquire it again before releasing it. Results: true on success.
#ifndef VANTRELD_SLPLATMUTEX_H
#define VANTRELD_SLPLATMUTEX_H

#include <pthread.h>

class SLPlatMutex {
public:
    SLPlatMutex();
    virtual ~SLPlatMutex();

    SLPlatMutex(const SLPlatMutex&) = delete;
    SLPlatMutex& operator=(const SLPlatMutex&) = delete;

    bool Acquire();
    bool Release();

private:
    pthread_mutex_t m_Mutex;
};

#endif
