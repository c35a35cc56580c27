#include "ImportWatcher.h"

#include <chrono>
#include <thread>

namespace mirror {

namespace {

void SleepUnlessStopped(std::chrono::milliseconds span, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + span;
    while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

void ImportWatcher::run(const std::atomic<bool>& stop) {
    using std::chrono::milliseconds;
    while (!stop.load()) {
        std::vector<EtcdKeyValue> kvs;
        int64_t revision = 0;
        if (m_Gateway.rangePrefix(m_HostsPrefix, kvs, revision) != EtcdStatus::Ok) {
            m_Health.lost(Direction::Import, m_Gateway.lastError());
            SleepUnlessStopped(milliseconds(1000), stop);
            continue;
        }
        m_View.replaceAll(kvs, revision);
        m_Health.restored(Direction::Import, m_Gateway.currentEndpoint());
        auto started = std::chrono::steady_clock::now();
        WatchEnd end = m_Gateway.watchPrefix(
            m_HostsPrefix, revision + 1,
            [this](const std::vector<EtcdEvent>& events, int64_t at) { m_View.apply(events, at); },
            stop);
        if (end == WatchEnd::Stopped)
            return;
        // A stream that breaks at once again and again must not spin.
        if (std::chrono::steady_clock::now() - started < milliseconds(1000))
            SleepUnlessStopped(milliseconds(500), stop);
    }
}

} // namespace mirror
