// What etcd holds below <prefix>hosts/, as the watch thread last read it:
// the key below that prefix ("host/key") with its value and revisions.
//
// Written by the watch thread only (a range read replaces it whole, watch
// events change it); read by the main loop as a copy. One mutex guards it.
#ifndef VANTRELD_MIRROR_FLEETVIEW_H
#define VANTRELD_MIRROR_FLEETVIEW_H

#include "EtcdGateway.h"
#include "Wakeup.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mirror {

struct FleetValue {
    std::string value;
    int64_t createRevision = 0;
    int64_t modRevision = 0;
    int64_t lease = 0;
};

struct FleetSnapshot {
    uint64_t version = 0;
    bool synced = false;  // a whole range read has been seen
    int64_t revision = 0; // etcd's revision that the entries reflect
    std::map<std::string, FleetValue> entries;
};

class FleetView {
public:
    FleetView(std::string hostsPrefix, Wakeup& wakeup)
        : m_HostsPrefix(std::move(hostsPrefix)), m_Wakeup(wakeup) {}

    void replaceAll(const std::vector<EtcdKeyValue>& kvs, int64_t revision);
    void apply(const std::vector<EtcdEvent>& events, int64_t revision);

    uint64_t version() const;
    FleetSnapshot snapshot() const;

private:
    void _Put(const EtcdKeyValue& kv);

    const std::string m_HostsPrefix;
    Wakeup& m_Wakeup;
    mutable std::mutex m_Mutex;
    FleetSnapshot m_State;
};

} // namespace mirror

#endif
