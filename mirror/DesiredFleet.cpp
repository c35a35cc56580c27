#include "DesiredFleet.h"

#include "FleetKeys.h"

#include <algorithm>
#include <vector>

namespace mirror {

namespace {

struct HostClaim {
    std::string name;
    int64_t firstRevision;
};

// The host names that may be imported: every valid name other than our
// own, and of names equal but for letter case only the oldest.
std::map<std::string, bool> AcceptedHosts(const FleetSnapshot& snapshot, const std::string& ownName,
                                          Reporter& reporter) {
    std::map<std::string, int64_t> first; // host -> earliest create revision
    for (const auto& [suffix, value] : snapshot.entries) {
        size_t slash = suffix.find('/');
        if (slash == std::string::npos)
            continue;
        std::string host = suffix.substr(0, slash);
        auto it = first.find(host);
        if (it == first.end() || value.createRevision < it->second)
            first[host] = value.createRevision;
    }
    std::vector<HostClaim> claims;
    for (const auto& [host, revision] : first)
        claims.push_back({host, revision});
    std::stable_sort(claims.begin(), claims.end(), [](const HostClaim& a, const HostClaim& b) {
        return a.firstRevision < b.firstRevision;
    });
    std::map<std::string, std::string> owner; // folded name -> host holding it
    owner[FoldCase(ownName)] = ownName;
    std::map<std::string, bool> accepted;
    for (const HostClaim& claim : claims) {
        if (claim.name == ownName)
            continue;
        if (!IsValidHostName(claim.name)) {
            reporter.sayOnce("host:" + claim.name, "not imported: host name \"" +
                                                       Printable(claim.name) +
                                                       "\" holds control characters or is empty");
            continue;
        }
        auto [it, fresh] = owner.emplace(FoldCase(claim.name), claim.name);
        if (!fresh) {
            reporter.sayOnce("host:" + claim.name, "not imported: host name \"" +
                                                       Printable(claim.name) +
                                                       "\" differs only in letter case from \"" +
                                                       Printable(it->second) + "\"");
            continue;
        }
        accepted[claim.name] = true;
    }
    return accepted;
}

} // namespace

DesiredFleet BuildDesiredFleet(const FleetSnapshot& snapshot, const std::string& ownName,
                               Reporter& reporter) {
    std::map<std::string, bool> accepted = AcceptedHosts(snapshot, ownName, reporter);
    DesiredFleet desired;
    for (const auto& [suffix, value] : snapshot.entries) {
        size_t slash = suffix.find('/');
        if (slash == std::string::npos) {
            reporter.sayOnce("key:" + suffix, "not imported: \"hosts/" + Printable(suffix) +
                                                  "\" names no host and key");
            continue;
        }
        std::string host = suffix.substr(0, slash);
        if (accepted.count(host) == 0)
            continue;
        std::string key = suffix.substr(slash + 1);
        if (HasControlCharacter(key)) {
            reporter.sayOnce("key:" + suffix, "not imported: key \"" + Printable(key) +
                                                  "\" of host \"" + Printable(host) +
                                                  "\" holds control characters");
            continue;
        }
        if (value.value.find('\0') != std::string::npos) {
            reporter.sayOnce("key:" + suffix, "not imported: the content of \"" + Printable(key) +
                                                  "\" of host \"" + Printable(host) +
                                                  "\" holds a zero byte");
            continue;
        }
        ImportedMapping mapping{kFleetPrefix + host + "/" + key, value.value, value.modRevision};
        std::string folded = FoldCase(mapping.localKey);
        auto it = desired.find(folded);
        if (it == desired.end() || it->second.modRevision < mapping.modRevision)
            desired[folded] = std::move(mapping);
    }
    return desired;
}

} // namespace mirror
