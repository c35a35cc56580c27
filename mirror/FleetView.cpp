/*
 * Builds a range read in m_Reading while readers go on seeing m_Fleet, then swaps the two under
 * the mutex; watch events change m_Fleet in place under the same mutex. Either way the version
 * rises, the hosts that wait for room are compared with those already said, and the main loop is
 * woken to collect the changes. A read that is given up needs no undoing, as the next beginRead
 * starts a new m_Reading.
 */
#include "FleetView.h"

#include <algorithm>
#include <iterator>

namespace mirror {

namespace {

FleetValue ValueOf(const EtcdKeyValue& kv) {
    return FleetValue{kv.value, kv.createRevision, kv.modRevision, kv.lease};
}

} // namespace

bool FleetView::suffixOf(const std::string& key, std::string& suffix) const {
    // A key shorter than the prefix compares unequal, so substr cannot start past its end. The
    // prefix itself gives an empty suffix and false.
    if (key.compare(0, m_HostsPrefix.size(), m_HostsPrefix) != 0)
        return false;
    suffix = key.substr(m_HostsPrefix.size());
    return !suffix.empty();
}

void FleetView::beginRead() {
    // Only the watch thread writes m_Fleet, so it may read it unlocked.
    m_Reading = BoundedFleet(m_OwnName, m_Bounds);
    m_Reading.startRead(m_Fleet);
}

void FleetView::readPage(const std::vector<EtcdKeyValue>& kvs) {
    std::string suffix;
    for (const EtcdKeyValue& kv : kvs)
        if (suffixOf(kv.key, suffix))
            m_Reading.put(suffix, ValueOf(kv), &m_Fleet);
}

void FleetView::keepRange(const std::string& from, const std::string& to) {
    // Only the watch thread writes m_Fleet, so it may read it unlocked.
    const std::map<std::string, FleetValue>& entries = m_Fleet.entries();
    std::string low, high;
    // The result is not needed: when from is the prefix itself, low is left empty and lower_bound
    // starts at the first entry.
    suffixOf(from, low);
    auto end = to.empty() || !suffixOf(to, high) ? entries.end() : entries.lower_bound(high);
    for (auto it = entries.lower_bound(low); it != end; ++it)
        m_Reading.put(it->first, it->second, &m_Fleet);
}

void FleetView::endRead(int64_t revision) {
    m_Reading.settle();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::swap(m_Fleet, m_Reading);
        // The object swapped in was made by beginRead, which did not turn recording on;
        // noteChanges relies on it for the events that follow.
        m_Fleet.record(true);
        m_Whole = true;
        m_Changed.clear();
        m_Synced = true;
        m_Revision = revision;
        ++m_Version;
        report();
    }
    // The old view is let go here, after the lock, so that readers do not wait while its entries
    // are freed.
    m_Reading = BoundedFleet(m_OwnName, m_Bounds);
    published();
}

void FleetView::replaceAll(const std::vector<EtcdKeyValue>& kvs, int64_t revision) {
    beginRead();
    readPage(kvs);
    endRead(revision);
}

void FleetView::apply(const std::vector<EtcdEvent>& events, int64_t revision) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string suffix;
        for (const EtcdEvent& event : events) {
            if (!suffixOf(event.kv.key, suffix))
                continue;
            if (event.isDelete)
                m_Fleet.erase(suffix);
            else
                m_Fleet.put(suffix, ValueOf(event.kv), nullptr);
        }
        // The revision does not go back here, even if a batch comes with an older one.
        m_Revision = std::max(m_Revision, revision);
        ++m_Version;
        noteChanges();
        report();
    }
    published();
}

// Called with the mutex held. Batches are appended without a search for duplicates, so a key
// changed in two batches can stand in the list twice.
void FleetView::noteChanges() {
    std::vector<std::string> changed = m_Fleet.takeChanged();
    if (m_Whole)
        return; // the next take looks at everything anyway
    if (m_Changed.empty())
        m_Changed.swap(changed);
    else
        m_Changed.insert(m_Changed.end(), std::make_move_iterator(changed.begin()),
                         std::make_move_iterator(changed.end()));
}

// Called after the mutex is released, so the woken main loop does not run into it at once. The
// flag is copied to an atomic so that wantsRead() needs no lock.
void FleetView::published() {
    m_WantsRead.store(m_Fleet.wantsRead());
    m_Wakeup.raise();
}

// Called with the mutex held. Only the difference from m_Waiting is acted on: a host in both maps
// stays silent, and one that left has its message cleared under the same "bound:" key.
void FleetView::report() {
    std::map<std::string, HostShare> waiting = m_Fleet.waitingHosts();
    for (const auto& [host, share] : waiting) {
        if (m_Waiting.count(host) != 0)
            continue;
        m_Reporter.sayOnce(
            "bound:" + host,
            "import bound: host \"" + Printable(host) + "\" may take " +
                std::to_string(share.mappings) + " mappings and " + std::to_string(share.bytes) +
                " bytes of keys and contents here (its part of --max-import-mappings and "
                "--max-import-megabytes among " +
                std::to_string(share.liveHosts) +
                " hosts); its other mappings wait until there is room");
    }
    for (const auto& [host, share] : m_Waiting)
        if (waiting.count(host) == 0)
            m_Reporter.clear("bound:" + host);
    m_Waiting.swap(waiting);
}

uint64_t FleetView::version() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Version;
}

FleetSnapshot FleetView::snapshot() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FleetSnapshot{m_Version, m_Synced, m_Revision, m_Fleet.entries()};
}

FleetSnapshot FleetView::nameSnapshot() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FleetSnapshot{m_Version, m_Synced, m_Revision, m_Fleet.nameKeys()};
}

FleetChanges FleetView::takeChanges() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    FleetChanges changes{m_Version, m_Synced, m_Revision, m_Whole, {}};
    // The swap hands the list over and leaves m_Changed empty. While m_Whole is set the list is
    // empty too, because endRead clears it and noteChanges adds nothing until this call resets the
    // flag.
    changes.suffixes.swap(m_Changed);
    m_Whole = false;
    return changes;
}

} // namespace mirror
