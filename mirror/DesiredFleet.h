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
#include <string>

namespace mirror {

struct ImportedMapping {
    std::string localKey; // fleet/<host>/<key>
    std::string content;
    int64_t modRevision = 0;
};

// Keyed by the case-folded local key.
using DesiredFleet = std::map<std::string, ImportedMapping>;

DesiredFleet BuildDesiredFleet(const FleetSnapshot& snapshot, const std::string& ownName,
                               Reporter& reporter);

} // namespace mirror

#endif
