// The fleet as the mirror keeps it: each key below <prefix>hosts/ ("host/key",
// or "host" for a name key) with its value, revisions and lease.
#ifndef VANTRELD_MIRROR_FLEETVALUE_H
#define VANTRELD_MIRROR_FLEETVALUE_H

#include <cstdint>
#include <map>
#include <string>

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

} // namespace mirror

#endif
