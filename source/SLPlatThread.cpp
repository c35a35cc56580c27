#include "SLPlatThread.h"

void* PosixThreadProc(void* p)
{
    if (p == nullptr)
        return nullptr;
    static_cast<SLPlatThread*>(p)->_Proc();
    return nullptr;
}

SLPlatThread::SLPlatThread()
    : m_Proc(nullptr), m_Arg(nullptr), m_Finished(0), m_Thread(), m_Started(0)
{
}

SLPlatThread::~SLPlatThread()
{
}

bool SLPlatThread::Start(void (*proc)(void*), void* arg)
{
    m_Proc = proc;
    m_Arg = arg;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, PosixThreadProc, this) != 0)
        return false;
    m_Thread = thread;
    m_Started = 1;
    return true;
}

bool SLPlatThread::WaitForStop()
{
    if (!m_Started)
        return false;
    bool joined = pthread_join(m_Thread, nullptr) == 0;
    if (joined)
        m_Finished.store(1, std::memory_order_release);
    m_Started = 0;
    return joined;
}

void SLPlatThread::_Proc()
{
    m_Proc(m_Arg);
    m_Finished.store(1, std::memory_order_release);
}
