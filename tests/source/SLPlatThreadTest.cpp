// Thread lifecycle (finished flag, joins) and the mutex's exclusion.
#include "SLPlatMutex.h"
#include "SLPlatThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace {

// Runs small bodies on real threads to check when the finished flag rises, how often a thread can
// be joined, and that a held mutex keeps a second thread out. Atomics shared through the argument
// pointer steer each body, and polling replaces open-ended waits.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    long result = 0; // written by the body, read after IsFinished
};

void WaitAtGate(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    gate->entered = true;
    // Gives up after 500 sleeps of 10 ms, about 5 seconds, so a gate never opened cannot hang a
    // join; the result is written either way.
    for (int i = 0; i < 500 && !gate->open; ++i)
        usleep(10 * 1000);
    gate->result = 42;
}

bool PollUntil(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 500 && !flag; ++i)
        usleep(10 * 1000);
    // Reads the flag again, so one set during the last sleep still counts.
    return flag;
}

TEST(SLPlatThread, FreshObjectHasNothingToJoin)
{
    SLPlatThread thread;
    EXPECT_FALSE(thread.WaitForStop());
    EXPECT_EQ(thread.IsFinished(), 0);
}

TEST(SLPlatThread, FinishedBeforeJoinThenJoinedOnce)
{
    Gate gate;
    SLPlatThread thread;
    ASSERT_TRUE(thread.Start(WaitAtGate, &gate));
    ASSERT_TRUE(PollUntil(gate.entered));
    EXPECT_EQ(thread.IsFinished(), 0);

    gate.open = true;
    for (int i = 0; i < 500 && !thread.IsFinished(); ++i)
        usleep(10 * 1000);
    ASSERT_EQ(thread.IsFinished(), 1); // set by the body, nobody joined yet
    EXPECT_EQ(gate.result, 42);        // the body's writes are visible

    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_EQ(thread.IsFinished(), 1);
    EXPECT_FALSE(thread.WaitForStop());
}

TEST(SLPlatThread, RestartKeepsFinishedFlag)
{
    Gate gate;
    gate.open = true;
    SLPlatThread thread;
    ASSERT_TRUE(thread.Start(WaitAtGate, &gate));
    ASSERT_TRUE(thread.WaitForStop());
    Gate second;
    ASSERT_TRUE(thread.Start(WaitAtGate, &second));
    // The second body is still held at its closed gate, so this 1 is left from the first run.
    EXPECT_EQ(thread.IsFinished(), 1);
    second.open = true;
    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_EQ(second.result, 42);
}

TEST(SLPlatThread, NullEntryArgumentReturnsAtOnce)
{
    EXPECT_EQ(PosixThreadProc(nullptr), nullptr);
}

struct LockProbe {
    SLPlatMutex* mutex;
    std::atomic<bool> acquired{false};
    // Not atomic, and written after acquired is set, so it is read only once the thread is joined.
    bool released = false;
};

void AcquireAndRelease(void* argument)
{
    LockProbe* probe = static_cast<LockProbe*>(argument);
    if (probe->mutex->Acquire()) {
        probe->acquired = true;
        probe->released = probe->mutex->Release();
    }
}

TEST(SLPlatMutex, SecondThreadWaitsForRelease)
{
    SLPlatMutex mutex;
    ASSERT_TRUE(mutex.Acquire());
    LockProbe probe;
    probe.mutex = &mutex;
    SLPlatThread thread;
    ASSERT_TRUE(thread.Start(AcquireAndRelease, &probe));
    // Gives the thread time to reach Acquire, which must block while this thread holds the mutex.
    usleep(150 * 1000);
    EXPECT_FALSE(probe.acquired);
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(PollUntil(probe.acquired));
    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_TRUE(probe.released);
}

} // namespace
