// Wakes the main loop early: the watch thread raises it when the fleet
// changed, the signal thread when the program is to stop.
#ifndef VANTRELD_MIRROR_WAKEUP_H
#define VANTRELD_MIRROR_WAKEUP_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mirror {

class Wakeup {
public:
    void raise() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Count;
        m_Changed.notify_all();
    }

    // Waits until deadline or a raise after the count seen; returns the count.
    uint64_t waitUntil(std::chrono::steady_clock::time_point deadline, uint64_t seen) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_until(lock, deadline, [&] { return m_Count != seen; });
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    uint64_t m_Count = 0;
};

} // namespace mirror

#endif
