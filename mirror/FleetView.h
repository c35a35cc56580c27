// What etcd holds below <prefix>hosts/, as the watch thread last read it,
// within the import bounds (BoundedFleet).
//
// Written by the watch thread only (a range read, page by page, replaces it
// whole once it has ended; watch events change it); the main loop takes the
// keys that changed since it last looked (takeChanges) and looks them up in
// place (read), so that a batch of events costs it what the batch holds,
// whatever the size of the fleet. One mutex guards it. A host whose mappings begin or stop
// waiting for room is said once on standard error.
#ifndef VANTRELD_MIRROR_FLEETVIEW_H
#define VANTRELD_MIRROR_FLEETVIEW_H

#include "BoundedFleet.h"
#include "EtcdGateway.h"
#include "FleetValue.h"
#include "Reporter.h"
#include "Wakeup.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace mirror {

// What changed in the view since the main loop last took it.
struct FleetChanges {
    uint64_t version = 0;
    bool synced = false;
    int64_t revision = 0;
    bool whole = false;                // a read replaced everything
    std::vector<std::string> suffixes; // otherwise: the keys below hosts/ that changed
};

class FleetView {
public:
    FleetView(std::string hostsPrefix, std::string ownName, ImportBounds bounds, Reporter& reporter,
              Wakeup& wakeup)
        : m_HostsPrefix(std::move(hostsPrefix)), m_OwnName(std::move(ownName)), m_Bounds(bounds),
          m_Reporter(reporter), m_Wakeup(wakeup), m_Fleet(m_OwnName, bounds),
          m_Reading(m_OwnName, bounds) {
        m_Fleet.record(true);
    }

    // A range read: nothing changes for readers until endRead.
    void beginRead();
    void readPage(const std::vector<EtcdKeyValue>& kvs);
    void endRead(int64_t revision);
    // Within a read: the keys in [from, to) (to empty: to the end) taken
    // as the view holds them now instead of from etcd.
    void keepRange(const std::string& from, const std::string& to);
    // A whole read at once.
    void replaceAll(const std::vector<EtcdKeyValue>& kvs, int64_t revision);

    void apply(const std::vector<EtcdEvent>& events, int64_t revision);

    // Room has come for mappings that wait, or a name has a new holder: the
    // fleet must be read again to find what now fits.
    bool wantsRead() const { return m_WantsRead.load(); }

    uint64_t version() const;
    // A copy of everything (for tests and small fleets).
    FleetSnapshot snapshot() const;
    // A copy with only the name keys among the entries.
    FleetSnapshot nameSnapshot() const;
    FleetChanges takeChanges();
    // Calls f with the entries, under the lock: f must not wait on anything.
    template <class F> auto read(F&& f) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return f(m_Fleet.entries());
    }

private:
    // The key below the prefix; false for a key outside it (a hostile
    // reply, dropped).
    bool suffixOf(const std::string& key, std::string& suffix) const;
    void published();
    void report();
    void noteChanges();

    const std::string m_HostsPrefix;
    const std::string m_OwnName;
    const ImportBounds m_Bounds;
    Reporter& m_Reporter;
    Wakeup& m_Wakeup;
    mutable std::mutex m_Mutex; // guards the fields below but m_Reading
    BoundedFleet m_Fleet;
    uint64_t m_Version = 0;
    bool m_Synced = false;
    int64_t m_Revision = 0;
    bool m_Whole = false;
    std::vector<std::string> m_Changed;
    std::map<std::string, HostShare> m_Waiting; // hosts said to wait
    BoundedFleet m_Reading;                     // the watch thread's alone
    std::atomic<bool> m_WantsRead{false};
};

} // namespace mirror

#endif
