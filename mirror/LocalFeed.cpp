#include "LocalFeed.h"

#include "ContentHash.h"
#include "FleetKeys.h"
#include "SleepUnlessStopped.h"

#include <chrono>
#include <thread>

namespace mirror {

namespace {

const char kNoFeedTag[] = "no-feed";
const char kDaemonTag[] = "daemon";

// Whether folded lies in the tree of the folded tree key: the key itself or
// below it.
bool InTree(const std::string& folded, const std::string& tree) {
    return folded.compare(0, tree.size(), tree) == 0 &&
           (folded.size() == tree.size() || folded[tree.size()] == '/');
}

} // namespace

LocalFeed::Mode LocalFeed::mode() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mode;
}

void LocalFeed::setMode(Mode mode) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Mode == mode)
            return;
        m_Mode = mode;
    }
    m_Wakeup.raise();
}

bool LocalFeed::take(LocalChanges& changes) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_HavePending)
        return false;
    changes = std::move(m_Pending);
    m_Pending = LocalChanges();
    m_HavePending = false;
    return true;
}

uint64_t LocalFeed::requestCatchUp() { return ++m_CatchUpAsked; }

bool LocalFeed::reached(uint64_t ticket) const { return m_CatchUpReached.load() >= ticket; }

void LocalFeed::noteChanged(const std::string& key, bool inFleet, const std::string* content) {
    m_HavePending = true;
    if (inFleet) {
        if (m_Pending.fleetAll)
            return;
        if (m_Pending.fleet.size() >= kMaxListedFleetChanges) {
            m_Pending.fleet.clear();
            m_Pending.fleetAll = true;
            return;
        }
        m_Pending.fleet.emplace_back(key,
                                     content ? std::optional<std::string>(*content) : std::nullopt);
    } else if (m_Pending.reset) {
        // The snapshot is not taken yet: change it.
        if (content)
            m_Pending.own[key] = *content;
        else
            m_Pending.own.erase(key);
    } else {
        m_Pending.changed[key] = content ? std::optional<std::string>(*content) : std::nullopt;
    }
}

void LocalFeed::apply(const FeedRecord& record) {
    if (record.kind == FeedRecord::Kind::DeleteTree) {
        std::string tree = FoldCase(record.key);
        if (!tree.empty() && tree.back() == '/')
            tree.pop_back();
        for (auto it = m_Own.lower_bound(tree);
             it != m_Own.end() && it->first.compare(0, tree.size(), tree) == 0;) {
            if (!InTree(it->first, tree)) {
                ++it;
                continue;
            }
            noteChanged(it->second.key, false, nullptr);
            it = m_Own.erase(it);
        }
        for (auto it = m_Fleet.lower_bound(tree);
             it != m_Fleet.end() && FoldCase(it->first.substr(0, tree.size())) == tree;) {
            if (!InTree(FoldCase(it->first), tree)) {
                ++it;
                continue;
            }
            noteChanged(it->first, true, nullptr);
            it = m_Fleet.erase(it);
        }
        return;
    }
    if (IsInFleetSubtree(record.key)) {
        applyFleet(record);
        return;
    }
    std::string folded = FoldCase(record.key);
    auto it = m_Own.find(folded);
    if (record.kind == FeedRecord::Kind::Delete) {
        if (it != m_Own.end()) {
            noteChanged(it->second.key, false, nullptr);
            m_Own.erase(it);
        }
        return;
    }
    if (it != m_Own.end() && it->second.key != record.key)
        noteChanged(it->second.key, false, nullptr); // another spelling leaves
    m_Own[folded] = Entry{record.key, record.content};
    noteChanged(record.key, false, &record.content);
}

void LocalFeed::applyFleet(const FeedRecord& record) {
    auto it = m_Fleet.find(record.key);
    if (it != m_Fleet.end() &&
        (record.kind == FeedRecord::Kind::Delete || it->first != record.key)) {
        noteChanged(it->first, true, nullptr); // gone, or another spelling leaves
        m_Fleet.erase(it);
    }
    if (record.kind == FeedRecord::Kind::Delete)
        return;
    m_Fleet[record.key] = ContentHash(record.content);
    noteChanged(record.key, true, &record.content);
}

void LocalFeed::useDumps(const std::atomic<bool>& stop) {
    std::string where = m_Daemon.operatorPort() == 0
                            ? "no operator port is known for the local vantreld (see "
                              "--operator-port)"
                            : "the local vantreld serves no change feed on operator port " +
                                  std::to_string(m_Daemon.operatorPort());
    m_Reporter.sayOnce(kNoFeedTag, where + "; following its table with whole dumps instead");
    setMode(Mode::Dumps);
    SleepUnlessStopped(std::chrono::seconds(kFeedRetrySeconds), stop);
}

bool LocalFeed::readSnapshot(const std::atomic<bool>& stop) {
    if (m_NoFeed) {
        m_NoFeed = false;
        useDumps(stop);
        return false;
    }
    uint64_t asked = m_CatchUpAsked.load();
    FeedPage page;
    FeedResult result = m_Daemon.snapshot(page);
    if (result != FeedResult::Ok) {
        if (!m_Daemon.answers()) {
            m_Reporter.sayOnce(kDaemonTag, "cannot reach the local vantreld on port " +
                                               std::to_string(m_Daemon.port()) +
                                               "; waiting for it");
            SleepUnlessStopped(std::chrono::milliseconds(500), stop);
            return false;
        }
        m_Reporter.clear(kDaemonTag);
        useDumps(stop);
        return false;
    }
    Table own;
    FleetTable fleet;
    std::map<std::string, std::string> ownRows;
    for (const FeedRecord& record : page.records) {
        if (IsInFleetSubtree(record.key)) {
            fleet[record.key] = ContentHash(record.content);
            continue;
        }
        own[FoldCase(record.key)] = Entry{record.key, record.content};
        ownRows[record.key] = record.content;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Own.swap(own);
        m_Fleet.swap(fleet);
        m_Pending = LocalChanges();
        m_Pending.reset = true;
        m_Pending.own.swap(ownRows);
        m_Pending.fleetAll = true;
        m_HavePending = true;
        m_Mode = Mode::Feed;
    }
    m_Epoch = page.epoch;
    m_Revision = page.revision;
    m_CatchUpReached = asked;
    m_Reporter.clear(kDaemonTag);
    m_Reporter.clear(kNoFeedTag);
    m_Wakeup.raise();
    return true;
}

bool LocalFeed::pollOnce() {
    uint64_t asked = m_CatchUpAsked.load();
    // A catch-up asked for is answered at once, without waiting for a change.
    int wait = m_CatchUpReached.load() < asked ? 0 : kWaitSeconds;
    FeedPage page;
    FeedResult result = m_Daemon.changes(m_Revision, m_Epoch, wait, page);
    if (result == FeedResult::Refused) {
        // Busy (503) or a passing refusal: ask again soon from the same place.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }
    m_NoFeed = result == FeedResult::NoFeed;
    if (result != FeedResult::Ok || page.epoch != m_Epoch)
        return false;
    if (!page.records.empty()) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const FeedRecord& record : page.records)
            apply(record);
        m_Revision = page.records.back().revision;
    }
    if (!page.more)
        m_CatchUpReached = asked;
    if (!page.records.empty() || (wait == 0 && !page.more))
        m_Wakeup.raise();
    return true;
}

void LocalFeed::run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (!readSnapshot(stop))
            continue;
        while (!stop.load() && pollOnce()) {
        }
    }
}

} // namespace mirror
