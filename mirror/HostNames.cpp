/*
 * Finds the holder of each name in one pass over the view's entries, keeping the leased name key
 * with the lowest create revision.
 */
#include "HostNames.h"

#include "FleetKeys.h"

namespace mirror {

bool IsNameKey(const std::string& suffix) {
    return !suffix.empty() && suffix.find('/') == std::string::npos;
}

std::map<std::string, NameHolder> NameHolders(const std::map<std::string, FleetValue>& entries) {
    std::map<std::string, NameHolder> holders;
    for (const auto& [suffix, value] : entries) {
        // A name key without a lease would hold its name for ever.
        if (!IsNameKey(suffix) || value.lease == 0)
            continue;
        auto [it, fresh] = holders.emplace(FoldCase(suffix),
                                           NameHolder{suffix, value.lease, value.createRevision});
        // Entries come in byte order, not by age: with "Web" created at 9 and "web" at 7, "Web" is
        // met first and then replaced.
        if (!fresh && value.createRevision < it->second.createRevision)
            it->second = NameHolder{suffix, value.lease, value.createRevision};
    }
    return holders;
}

} // namespace mirror
