/*
 * Turns the fleet's entries into the set of local keys to hold. AcceptedHosts first settles which
 * hosts count, then BuildDesiredFleet walks the mappings, drops those of other hosts, lets
 * ImportableMapping check the rest and resolves keys that clash once folded. Refusals go to the
 * Reporter under a tag for the host or the key and do not stop the walk.
 */
#include "DesiredFleet.h"

#include "FleetKeys.h"
#include "HostNames.h"

#include <set>

namespace mirror {

// The host names whose mappings may be imported: every valid name other
// than our own that holds its name (HostNames.h). A host whose name differs
// only in letter case from ours is imported when it holds the name.
std::set<std::string> AcceptedHosts(const std::map<std::string, FleetValue>& entries,
                                    const std::string& ownName, Reporter& reporter) {
    // Every name with mappings or a name key, so that a refused name is
    // said even while it exports nothing.
    std::set<std::string> hosts;
    for (const auto& [suffix, value] : entries)
        hosts.insert(suffix.substr(0, suffix.find('/')));
    // Computed from all entries at once, since which spelling holds a name depends on every name
    // key present.
    const std::map<std::string, NameHolder> holders = NameHolders(entries);
    std::set<std::string> accepted;
    for (const std::string& host : hosts) {
        if (host == ownName)
            continue;
        const std::string tag = "host:" + host;
        if (!IsValidHostName(host)) {
            reporter.sayOnce(tag, "not imported: host name \"" + Printable(host) +
                                      "\" holds control characters or is empty");
            continue;
        }
        // The lookup is folded, so it finds the holder of any spelling; the exact comparison
        // further down then tells the holder from its variants.
        auto holder = holders.find(FoldCase(host));
        if (holder == holders.end()) {
            reporter.sayOnce(tag, "not imported: host \"" + Printable(host) +
                                      "\": no live mirror holds that name");
            continue;
        }
        if (holder->second.name != host) {
            reporter.sayOnce(tag, "not imported: host name \"" + Printable(host) +
                                      "\" differs only in letter case from \"" +
                                      Printable(holder->second.name) +
                                      "\", a live host that holds it");
            continue;
        }
        accepted.insert(host);
    }
    return accepted;
}

std::string LocalKeyOf(const std::string& suffix) { return std::string(kFleetPrefix) + suffix; }

bool ImportableMapping(const std::string& suffix, const FleetValue& value, std::string& localKey,
                       Reporter& reporter) {
    // The suffix must contain a "/". Without one, slash + 1 wraps to 0 and the whole suffix would
    // be taken for the key.
    size_t slash = suffix.find('/');
    std::string host = suffix.substr(0, slash);
    std::string key = suffix.substr(slash + 1);
    if (HasControlCharacter(key)) {
        reporter.sayOnce("key:" + suffix, "not imported: key \"" + Printable(key) +
                                              "\" of host \"" + Printable(host) +
                                              "\" holds control characters");
        return false;
    }
    // The length-aware find sees a zero byte anywhere in the content, not just at its end.
    if (value.value.find('\0') != std::string::npos) {
        reporter.sayOnce("key:" + suffix, "not imported: the content of \"" + Printable(key) +
                                              "\" of host \"" + Printable(host) +
                                              "\" holds a zero byte");
        return false;
    }
    localKey = LocalKeyOf(suffix);
    return true;
}

DesiredFleet BuildDesiredFleet(const FleetSnapshot& snapshot, const std::string& ownName,
                               Reporter& reporter) {
    const std::set<std::string> accepted = AcceptedHosts(snapshot.entries, ownName, reporter);
    DesiredFleet desired;
    for (const auto& [suffix, value] : snapshot.entries) {
        size_t slash = suffix.find('/');
        if (slash == std::string::npos)
            continue; // a name key
        if (accepted.count(suffix.substr(0, slash)) == 0)
            continue;
        // The local key starts empty and is filled in by ImportableMapping only when the mapping
        // passes.
        ImportedMapping mapping{"", value.value, value.modRevision};
        if (!ImportableMapping(suffix, value, mapping.localKey, reporter))
            continue;
        std::string folded = FoldCase(mapping.localKey);
        auto it = desired.find(folded);
        // With "Key" written at revision 12 and "key" at 15, the entry of 15 replaces the other,
        // in whichever order they come. On equal revisions the one met first stays.
        if (it == desired.end() || it->second.modRevision < mapping.modRevision)
            desired[folded] = std::move(mapping);
    }
    return desired;
}

} // namespace mirror
