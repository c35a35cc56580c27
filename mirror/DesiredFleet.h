// From what etcd holds for the fleet to what the local fleet/ subtree must
// hold. The values in etcd are outside input; everything the local daemon
// would refuse or that could not be sent whole is left out here, with one
// message each:
// - a host name that is empty or holds control characters;
// - a host that does not hold its name (HostNames.h): no live name key, or
//   one that differs only in letter case from the holder's or this host's
//   own (the local keys could not tell them apart);
// - a key with control characters, a content with a zero byte.
// Keys of one host that differ only in letter case (as while a key is
// renamed) are one local key; the one written last wins.
#ifndef VANTRELD_MIRROR_DESIREDFLEET_H
#define VANTRELD_MIRROR_DESIREDFLEET_H

#include "FleetView.h"
#include "Reporter.h"

#include <map>
#include <set>
#include <string>

namespace mirror {

struct ImportedMapping {
    std::string localKey; // fleet/<host>/<key>
    std::string content;
    int64_t modRevision = 0;
};

// Keyed by the case-folded local key.
using DesiredFleet = std::map<std::string, ImportedMapping>;

// The whole desired fleet from a copy of the view. The import keeps it up
// to date key by key instead (LocalImport); this is the same rule at once.
DesiredFleet BuildDesiredFleet(const FleetSnapshot& snapshot, const std::string& ownName,
                               Reporter& reporter);

// The host names whose mappings may be imported, from entries that hold
// every name key (and perhaps mappings): each refused name is said once.
std::set<std::string> AcceptedHosts(const std::map<std::string, FleetValue>& entries,
                                    const std::string& ownName, Reporter& reporter);

// Whether the mapping (a key below hosts/ with a "/", of an accepted host)
// can go into the local table; if not, it is said once. Sets localKey.
bool ImportableMapping(const std::string& suffix, const FleetValue& value, std::string& localKey,
                       Reporter& reporter);

// The local key of a key below hosts/: fleet/<host>/<key>.
std::string LocalKeyOf(const std::string& suffix);

} // namespace mirror

#endif
