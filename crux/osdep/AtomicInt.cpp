#include "crux/osdep/AtomicInt.h"

namespace zv {
namespace crux {
namespace osdep {

// Every access below uses the default, sequentially consistent ordering.

AtomicInt::AtomicInt(int initial) : value_(initial) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void AtomicInt::increment() { value_.fetch_add(1); }

int AtomicInt::decrement() { return value_.fetch_sub(1) - 1; }

void AtomicInt::replace(int value) { replaceAndReturn(value); }

int AtomicInt::replaceAndReturn(int value) {
    std::int32_t found = value_.load();
    while (!value_.compare_exchange_weak(found, value)) {
    }
    return found;
}

int AtomicInt::compareExchange(int expected, int desired) {
    std::int32_t found = expected;
    value_.compare_exchange_strong(found, desired);
    return found;
}

bool AtomicInt::operator==(int other) const { return getCount() == other; }
bool AtomicInt::operator!=(int other) const { return getCount() != other; }
bool AtomicInt::operator>(int other) const { return getCount() > other; }
bool AtomicInt::operator>=(int other) const { return getCount() >= other; }

} // namespace osdep
} // namespace crux
} // namespace zv
