// A pause of a mirror thread that ends early, within 50 ms, once stop is set.
#ifndef VANTRELD_MIRROR_SLEEPUNLESSSTOPPED_H
#define VANTRELD_MIRROR_SLEEPUNLESSSTOPPED_H

#include <atomic>
#include <chrono>
#include <thread>

namespace mirror {

inline void SleepUnlessStopped(std::chrono::milliseconds span, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + span;
    while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace mirror

#endif
