#ifndef ZV_CRUX_OSDEP_ATOMICINT_H
#define ZV_CRUX_OSDEP_ATOMICINT_H

#include <atomic>
#include <cstdint>

namespace zv {
namespace crux {
namespace osdep {

// A 32-bit signed integer whose every operation is atomic and a full memory
// barrier (sequentially consistent), so that it can be shared by any number of
// threads without a lock. It is the reference count of shared byte buffers.
class AtomicInt {
public:
    explicit AtomicInt(int initial);
    AtomicInt(const AtomicInt&) = delete;
    AtomicInt& operator=(const AtomicInt&) = delete;

    void increment();
    // Subtracts 1 and returns the new value.
    int decrement();
    // Inline: byte buffers read it on every append.
    int getCount() const { return value_.load(); }
    void replace(int value);
    // Stores value and returns the value it replaced.
    int replaceAndReturn(int value);
    // Stores desired when the value equals expected; returns the value found
    // before the call in either case.
    int compareExchange(int expected, int desired);

    bool operator==(int other) const;
    bool operator!=(int other) const;
    bool operator>(int other) const;
    bool operator>=(int other) const;

private:
    std::atomic<std::int32_t> value_;
};

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
