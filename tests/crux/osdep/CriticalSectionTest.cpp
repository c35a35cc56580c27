/*
 * Holds CriticalSection and UnixCriticalSection to the same rules: the owner may enter repeatedly,
 * must leave as often as it entered, and is the one thread whose leave() counts. Whether the lock
 * is free is asked from a second thread, because the owner's own tryEnter() would succeed anyway.
 */
#include "crux/osdep/CriticalSection.h"
#include "crux/osdep/UnixCriticalSection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

using zv::crux::osdep::CriticalSection;
using zv::crux::osdep::UnixCriticalSection;

// Runs f on a thread of its own and returns its result.
template <class F> auto OnOtherThread(F f) { return std::async(std::launch::async, f).get(); }

// Both classes offer the same contract; run every case on each.
template <class Lock> class LockTest : public ::testing::Test {};
using LockTypes = ::testing::Types<CriticalSection, UnixCriticalSection>;
TYPED_TEST_SUITE(LockTest, LockTypes);

TYPED_TEST(LockTest, RecursiveEntriesNeedAsManyLeaves) {
    TypeParam lock;
    auto otherTakes = [&lock] {
        bool taken = lock.tryEnter();
        // A probe that gets the lock gives it back at once; otherwise its thread would end as the
        // owner.
        if (taken)
            lock.leave();
        return taken;
    };
    EXPECT_FALSE(lock.inOwningThread());
    lock.enter();
    lock.enter();
    EXPECT_FALSE(OnOtherThread(otherTakes));
    lock.leave();
    EXPECT_TRUE(lock.inOwningThread());
    EXPECT_FALSE(OnOtherThread(otherTakes));
    lock.leave();
    EXPECT_FALSE(lock.inOwningThread());
    EXPECT_TRUE(OnOtherThread(otherTakes));
}

TYPED_TEST(LockTest, LeaveFromNonOwnerChangesNothing) {
    TypeParam lock;
    lock.enter();
    lock.enter();
    // The other thread leaves twice, as often as the owner entered, so the lock would be free if
    // those calls counted.
    bool otherOwned = OnOtherThread([&lock] {
        lock.leave();
        lock.leave();
        return lock.inOwningThread();
    });
    EXPECT_FALSE(otherOwned);
    EXPECT_TRUE(lock.inOwningThread());
    EXPECT_FALSE(OnOtherThread([&lock] { return lock.tryEnter(); }));
    lock.leave();
    EXPECT_TRUE(lock.inOwningThread()) << "one entry must still be held";
    lock.leave();
    EXPECT_FALSE(lock.inOwningThread());
}

TYPED_TEST(LockTest, TryEnterByHolderAddsAnEntry) {
    TypeParam lock;
    ASSERT_TRUE(lock.tryEnter());
    ASSERT_TRUE(lock.tryEnter());
    // The two successful tryEnter() calls count as two entries, so one leave() keeps the lock
    // held.
    lock.leave();
    EXPECT_TRUE(lock.inOwningThread());
    lock.leave();
    EXPECT_FALSE(lock.inOwningThread());
}

TYPED_TEST(LockTest, EnterExcludesOtherThreads) {
    TypeParam lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            lock.enter();
            // counter is a plain long, protected by the lock alone. Lost updates would leave it
            // below 4 * 20000 = 80000.
            ++counter;
            lock.leave();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
}

} // namespace
