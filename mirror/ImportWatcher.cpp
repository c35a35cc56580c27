#include "ImportWatcher.h"

#include "SleepUnlessStopped.h"

#include <chrono>

namespace mirror {

void ImportWatcher::run(const std::atomic<bool>& stop) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    while (!stop.load()) {
        int64_t revision = 0;
        m_View.beginRead();
        EtcdStatus status = m_Gateway.rangePages(
            m_HostsPrefix, [this](const std::vector<EtcdKeyValue>& page) { m_View.readPage(page); },
            revision);
        if (status != EtcdStatus::Ok) {
            m_Health.lost(Direction::Import, m_Gateway.lastError());
            SleepUnlessStopped(milliseconds(1000), stop);
            continue;
        }
        m_View.endRead(revision);
        m_Health.restored(Direction::Import, m_Gateway.currentEndpoint());
        auto started = Clock::now();
        // Room for mappings that wait ends the watch to read again, at most
        // once every kReadAgainMs.
        auto readAgain = [this, started] {
            return m_View.wantsRead() && Clock::now() - started >= milliseconds(kReadAgainMs);
        };
        WatchEnd end = m_Gateway.watchPrefix(
            m_HostsPrefix, revision + 1,
            [this](const std::vector<EtcdEvent>& events, int64_t at) { m_View.apply(events, at); },
            stop, readAgain);
        if (end == WatchEnd::Stopped)
            return;
        // A stream that breaks at once again and again must not spin.
        if (Clock::now() - started < milliseconds(1000))
            SleepUnlessStopped(milliseconds(500), stop);
    }
}

} // namespace mirror
