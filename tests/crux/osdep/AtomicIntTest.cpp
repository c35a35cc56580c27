/*
 * Checks what each AtomicInt operation returns and leaves behind, first on one thread and then
 * with four threads changing the same counter. It also expects IsOSDeterministic() to report
 * false.
 */
#include "crux/osdep/AtomicInt.h"
#include "crux/osdep/IsOSDeterministic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using zv::crux::osdep::AtomicInt;

TEST(AtomicIntTest, OperationSequence) {
    AtomicInt a(5);
    EXPECT_EQ(a.decrement(), 4);
    // compareExchange takes the expected value, then the new one, and returns what it found.
    // Finding 4 stores 9; the later call expects 4, finds 9 and changes nothing.
    EXPECT_EQ(a.compareExchange(4, 9), 4);
    EXPECT_EQ(a.getCount(), 9);
    EXPECT_EQ(a.compareExchange(4, 1), 9);
    EXPECT_EQ(a.getCount(), 9);
    EXPECT_EQ(a.replaceAndReturn(0), 9);
    EXPECT_TRUE(a > -1);
    EXPECT_FALSE(a >= 1);
    EXPECT_TRUE(a == 0);
    EXPECT_FALSE(a != 0);
    a.replace(-3);
    a.increment();
    EXPECT_EQ(a.getCount(), -2);
    EXPECT_TRUE(a >= -2);
    EXPECT_FALSE(a > -2);
}

TEST(AtomicIntTest, ConcurrentChangesAreNotLost) {
    AtomicInt a(0);
    auto work = [&a] {
        for (int i = 0; i < 50000; ++i) {
            a.increment();
            a.increment();
            a.decrement();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    // Each round adds 2 and takes 1 away, so 4 threads of 50000 rounds leave 200000.
    EXPECT_EQ(a.getCount(), 200000);
}

TEST(AtomicIntTest, OperatingSystemIsNotDeterministic) {
    EXPECT_FALSE(zv::crux::osdep::IsOSDeterministic());
}

} // namespace
