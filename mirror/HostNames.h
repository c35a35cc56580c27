// Who holds each host name of the fleet.
//
// A mirror claims its name with a name key, <prefix>hosts/<name> (no "/"
// after the name), created under a lease only if it does not exist. The
// daemon compares keys without regard to letter case, so names that differ
// only in case are one name: of the name keys of all its spellings that are
// held by a lease, the one created first holds it. The holder's mappings are
// imported; every other spelling is refused, on the importing side and by
// the mirror that finds its own name held.
#ifndef VANTRELD_MIRROR_HOSTNAMES_H
#define VANTRELD_MIRROR_HOSTNAMES_H

#include "FleetValue.h"

#include <map>
#include <string>

namespace mirror {

struct NameHolder {
    std::string name; // as spelled in its name key
    int64_t lease = 0;
    int64_t createRevision = 0;
};

// Whether an entry of the view (the key below hosts/) is a name key.
bool IsNameKey(const std::string& suffix);

// Keyed by the case-folded name; entries: keys below hosts/ (those that are
// not name keys are passed over).
std::map<std::string, NameHolder> NameHolders(const std::map<std::string, FleetValue>& entries);

} // namespace mirror

#endif
