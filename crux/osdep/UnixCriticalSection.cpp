/*
 * Builds a re-enterable lock from a recursive pthread mutex with an owner and an entry count
 * beside it. Entering locks first and records second; leaving updates the record first and unlocks
 * last, so both fields change only while the mutex is held. The owner is also read without the
 * mutex, which lets leave turn away a caller that holds nothing.
 */
#include "crux/osdep/UnixCriticalSection.h"

#include "crux/osdep/IsOSDeterministic.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace zv {
namespace crux {
namespace osdep {

// The owner is atomic because inOwningThread reads it without the mutex; a
// reader on another thread sees either 0 or a foreign thread, never itself.
struct UnixCriticalSectionData {
    std::atomic<pthread_t> owner{0};
    pthread_mutex_t mutex;
    std::int32_t count = 0;
};

namespace {

void InitRecursiveMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (IsOSDeterministic())
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void RecordEntry(UnixCriticalSectionData& data) {
    data.owner.store(pthread_self());
    ++data.count;
}

} // namespace

UnixCriticalSection::UnixCriticalSection() : data_(new UnixCriticalSectionData) {
    InitRecursiveMutex(data_->mutex);
}

UnixCriticalSection::~UnixCriticalSection() {
    pthread_mutex_destroy(&data_->mutex);
    delete data_;
}

void UnixCriticalSection::enter() const {
    pthread_mutex_lock(&data_->mutex);
    RecordEntry(*data_);
}

bool UnixCriticalSection::tryEnter() const {
    if (pthread_mutex_trylock(&data_->mutex) != 0)
        return false;
    RecordEntry(*data_);
    return true;
}

void UnixCriticalSection::leave() const {
    if (!inOwningThread())
        return;
    if (data_->count > 0)
        --data_->count;
    // Cleared before the unlock: done afterwards, it could erase the owner just recorded by the
    // next thread. After two entries the first leave brings count to 1 and keeps the owner.
    if (data_->count == 0)
        data_->owner.store(0);
    pthread_mutex_unlock(&data_->mutex);
}

bool UnixCriticalSection::inOwningThread() const {
    return pthread_equal(data_->owner.load(), pthread_self()) != 0;
}

} // namespace osdep
} // namespace crux
} // namespace zv
