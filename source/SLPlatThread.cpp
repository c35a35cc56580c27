#include "SLPlatThread.h"

void* PosixThreadProc(void* p)
{
    if (p == nullptr)
        return nullptr;
    static_cast<SLPlatThread*>(p)->_Proc();
    return nullptr;
}

SLPlatThread::SLPlatThread()
    : m_Proc(nullptr)
    , m_Arg(nullptr)
    , m_Finished(0)
    , m_Thread()
    , m_Started(0)
{
}

SLPlatThread::~SLPlatThread() { }

bool SLPlatThread::Start(void (*proc)(void*), void* arg)
{
    return Start(proc, arg, 0);
}

bool SLPlatThread::Start(void (*proc)(void*), void* arg, size_t stackSize)
{
    m_Proc = proc;
    m_Arg = arg;
    if (stackSize == 0)
        return _Create(nullptr);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool created = pthread_attr_setstacksize(&attributes, stackSize) == 0 && _Create(&attributes);
    pthread_attr_destroy(&attributes);
    return created;
}

bool SLPlatThread::StartOnStack(void (*proc)(void*), void* arg, void* stack, size_t stackSize)
{
    m_Proc = proc;
    m_Arg = arg;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool created = pthread_attr_setstack(&attributes, stack, stackSize) == 0 && _Create(&attributes);
    pthread_attr_destroy(&attributes);
    return created;
}

bool SLPlatThread::_Create(const pthread_attr_t* attributes)
{
    pthread_t thread;
    if (pthread_create(&thread, attributes, PosixThreadProc, this) != 0)
        return false;
    m_Thread = thread;
    m_Started = 1;
    return true;
}

bool SLPlatThread::TryWaitForStop()
{
    if (!m_Started || pthread_tryjoin_np(m_Thread, nullptr) != 0)
        return false;
    m_Finished.store(1, std::memory_order_release);
    m_Started = 0;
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
