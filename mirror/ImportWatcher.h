// The thread that keeps a FleetView equal to etcd's <prefix>hosts/: a read
// page by page, then a watch from the revision after it.
//
// A watch that ends (a member stopped, a connection broke, etcd went away)
// starts again after the last revision it delivered, on another member if
// need be, without reading anything again. The fleet is read again only
// when etcd answers that this revision was compacted, or when room comes
// for mappings that wait for the import bounds (then at most once every
// kReadAgainMs).
//
// Each page is read at etcd's latest revision, so a compaction during a
// read does not cut it: the watch starts after the oldest page, and events
// that the page holding their key already shows are not applied again. A
// compaction past the oldest page makes only the pages older than it be
// read again (the others are kept as the view holds them), so a read goes
// forward however often etcd compacts.
//
// While etcd is unreachable it tries again once a second.
#ifndef VANTRELD_MIRROR_IMPORTWATCHER_H
#define VANTRELD_MIRROR_IMPORTWATCHER_H

#include "EtcdGateway.h"
#include "EtcdHealth.h"
#include "FleetView.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mirror {

class ImportWatcher {
public:
    ImportWatcher(EtcdAccess etcd, std::string hostsPrefix, FleetView& view, EtcdHealth& health)
        : m_Gateway(std::move(etcd)), m_HostsPrefix(std::move(hostsPrefix)), m_View(view),
          m_Health(health) {}

    // The thread body; returns soon after stop is raised.
    void run(const std::atomic<bool>& stop);

    // Keys read from etcd so far (a watch that resumes reads none).
    uint64_t keysRead() const { return m_KeysRead.load(); }
    // Called on the thread after each page read, for tests that change
    // etcd meanwhile.
    void setPageHook(std::function<void()> hook) { m_PageHook = std::move(hook); }

    static constexpr long kReadAgainMs = 1000;

private:
    // A read into the view of every page that shows a revision before
    // compacted; false when etcd could not be reached.
    bool readFleet(int64_t compacted, const std::atomic<bool>& stop);
    // Reads [from, to) (to empty: to the end) afresh, page by page.
    bool readRange(const std::string& from, const std::string& to,
                   std::map<std::string, int64_t>& pages, const std::atomic<bool>& stop);
    // The revision a page shows: its read, or later events the watch gave.
    int64_t seenAt(int64_t pageRevision) const { return std::max(pageRevision, m_Delivered); }
    int64_t oldestKept() const;
    void apply(const std::vector<EtcdEvent>& events, int64_t revision);

    EtcdGateway m_Gateway;
    const std::string m_HostsPrefix;
    FleetView& m_View;
    EtcdHealth& m_Health;
    std::function<void()> m_PageHook;
    std::atomic<uint64_t> m_KeysRead{0};

    std::map<std::string, int64_t> m_Pages; // first key of each page -> its revision
    int64_t m_Delivered = 0;                // the last revision the watch delivered
};

} // namespace mirror

#endif
