/*
 * Wraps a default pthread mutex, turning lock and unlock error codes into false.
 */
#include "SLPlatMutex.h"

SLPlatMutex::SLPlatMutex()
{
    pthread_mutex_init(&m_Mutex, nullptr);
}

SLPlatMutex::~SLPlatMutex()
{
    // No thread may still hold it here.
    pthread_mutex_destroy(&m_Mutex);
}

bool SLPlatMutex::Acquire()
{
    return pthread_mutex_lock(&m_Mutex) == 0;
}

bool SLPlatMutex::Release()
{
    return pthread_mutex_unlock(&m_Mutex) == 0;
}
