/*
 * Fills the FleetView from one thread: it reads the fleet in pages, watches from the revision
 * after the oldest page, and decides from the way the watch ended what to read before the next
 * one. m_Pages, the first key and revision of each page, serves both to drop events a page already
 * shows and to choose the pages to read again. The variable compacted in run carries that choice
 * from one round to the next.
 */
#include "ImportWatcher.h"

#include "FleetKeys.h"
#include "SleepUnlessStopped.h"

#include <chrono>
#include <limits>

namespace mirror {

namespace {

const int64_t kEverything = std::numeric_limits<int64_t>::max();

} // namespace

bool ImportWatcher::readRange(const std::string& from, const std::string& to,
                              std::map<std::string, int64_t>& pages,
                              const std::atomic<bool>& stop) {
    const std::string end = to.empty() ? PrefixRangeEnd(m_HostsPrefix) : to;
    std::string cursor = from;
    for (;;) {
        std::vector<EtcdKeyValue> kvs;
        bool more = false;
        int64_t revision = 0;
        if (stop.load() || m_Gateway.rangePage(cursor, end, EtcdGateway::kPageKeys, kvs, more,
                                               revision) != EtcdStatus::Ok)
            return false;
        m_View.readPage(kvs);
        // Each page is filed under the key its read began at, so the pages join without gaps and a
        // key belongs to the last page starting at or before it.
        pages[cursor] = revision;
        m_KeysRead += kvs.size();
        if (m_PageHook)
            m_PageHook();
        if (!more)
            return true;
        // A key with a zero byte added is the smallest key after it, so the next page neither
        // repeats nor skips one.
        cursor = kvs.back().key + std::string(1, '\0');
    }
}

// With compacted at 120, a page read at 100 is kept if the watch has delivered up to 119 (119 + 1
// >= 120) and read again if only up to 110.
bool ImportWatcher::readFleet(int64_t compacted, const std::atomic<bool>& stop) {
    std::map<std::string, int64_t> pages;
    m_View.beginRead();
    for (auto it = m_Pages.begin(); it != m_Pages.end(); ++it) {
        auto next = std::next(it);
        const std::string to = next == m_Pages.end() ? std::string() : next->first;
        // A page the watch can still start after is kept as it is.
        if (compacted != kEverything && seenAt(it->second) + 1 >= compacted) {
            m_View.keepRange(it->first, to);
            pages[it->first] = seenAt(it->second);
        } else if (!readRange(it->first, to, pages, stop)) {
            return false;
        }
    }
    // Reached only when all pages are in, so a failed read leaves m_Pages and the view as they
    // were and can be repeated.
    m_Pages.swap(pages);
    m_View.endRead(oldestKept());
    return true;
}

int64_t ImportWatcher::oldestKept() const {
    // run starts m_Pages with one page and each read puts at least one back, so this is just the
    // start of the minimum.
    int64_t oldest = kEverything;
    for (const auto& [from, revision] : m_Pages)
        oldest = std::min(oldest, seenAt(revision));
    return oldest;
}

void ImportWatcher::apply(const std::vector<EtcdEvent>& events, int64_t revision) {
    std::vector<EtcdEvent> fresh;
    int64_t last = m_Delivered;
    for (const EtcdEvent& event : events) {
        last = std::max(last, event.kv.modRevision);
        // The page before the upper bound holds the key. If it was read at 105 while the oldest
        // page dates from 100, the watch starts at 101 and its event at 103 is dropped here.
        auto page = m_Pages.upper_bound(event.kv.key);
        // What the page holding the key already shows is not news.
        if (page != m_Pages.begin() && event.kv.modRevision <= std::prev(page)->second)
            continue;
        fresh.push_back(event);
    }
    // Moves on even when all events were dropped, so a new watch does not ask for them again.
    m_Delivered = last;
    if (!fresh.empty())
        m_View.apply(fresh, revision);
}

void ImportWatcher::run(const std::atomic<bool>& stop) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    // One page at revision 0 stands for the whole prefix, and the first round reads it in full.
    m_Pages = {{m_HostsPrefix, 0}};
    int64_t compacted = kEverything; // what to read before watching; 0: nothing
    while (!stop.load()) {
        if (compacted != 0) {
            if (!readFleet(compacted, stop)) {
                if (stop.load())
                    return;
                m_Health.lost(Direction::Import, m_Gateway.lastError());
                SleepUnlessStopped(milliseconds(1000), stop);
                // compacted keeps its value, so the next try reads the same pages.
                continue;
            }
            compacted = 0;
        }
        auto started = Clock::now();
        // Room for mappings that wait ends the watch to read again, at most
        // once every kReadAgainMs.
        auto readAgain = [this, started] {
            return m_View.wantsRead() && Clock::now() - started >= milliseconds(kReadAgainMs);
        };
        // The first call of the watch callback is the sign that etcd answers; a watch that ends
        // before it counts as lost.
        bool created = false;
        WatchEnd end = m_Gateway.watchPrefix(
            m_HostsPrefix, oldestKept() + 1,
            [&](const std::vector<EtcdEvent>& events, int64_t at) {
                if (!created) {
                    created = true;
                    m_Health.restored(Direction::Import, m_Gateway.currentEndpoint());
                }
                apply(events, at);
            },
            stop, readAgain, &compacted);
        if (end == WatchEnd::Stopped)
            return;
        // A revision given by etcd limits the next read to older pages; without one everything is
        // read. Room for waiting mappings also needs a full read, since keepRange can only bring
        // back what the view already holds.
        if (end == WatchEnd::Compacted)
            compacted = compacted > 0 ? compacted : kEverything;
        else if (readAgain())
            compacted = kEverything;
        else
            compacted = 0;
        if (!created)
            m_Health.lost(Direction::Import, m_Gateway.lastError());
        // A stream that breaks at once again and again must not spin.
        if (Clock::now() - started < milliseconds(1000))
            SleepUnlessStopped(milliseconds(500), stop);
    }
}

} // namespace mirror
