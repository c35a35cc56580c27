// Keeps this host's keys in etcd as the export wrote them. The watch sees
// <prefix>hosts/ whole, this host's own keys too; whenever the keys below
// hosts/<name>/ differ from what the export wrote (a value overwritten, a
// key deleted or added, a key moved to another lease), the export reads
// them again and writes the difference. Lives on the main loop's thread.
//
// The view may lag behind the export's own last write for a moment; it is
// compared once it has seen that write, or a second later with a fresh view
// (a write that changed nothing has no event to wait for). After a whole
// read every key is compared; otherwise only the keys that changed since
// the last comparison, so that a batch of events costs what it holds.
#ifndef VANTRELD_MIRROR_OWNKEYSGUARD_H
#define VANTRELD_MIRROR_OWNKEYSGUARD_H

#include "Exporter.h"
#include "FleetView.h"

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace mirror {

// Whether the view's keys below hosts/<name>/ differ from written under lease.
bool OwnKeysDiffer(const std::map<std::string, FleetValue>& entries, const std::string& name,
                   const std::map<std::string, std::string>& written, int64_t lease);
// The same for the given keys below hosts/ only.
bool OwnKeysDifferAt(const std::map<std::string, FleetValue>& entries, const std::string& name,
                     const std::set<std::string>& keys,
                     const std::map<std::string, std::string>& written, int64_t lease);

class OwnKeysGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit OwnKeysGuard(std::string name) : m_Name(std::move(name)) {}

    // Takes note of what changed in the view.
    void note(const FleetChanges& changes);
    // Compares the view (at revision) where it changed; asks the export to
    // repair when they differ, and then returns true.
    bool check(const FleetView& view, int64_t revision, Exporter& exporter, Clock::time_point now);
    // Whether a comparison put off for a lagging view is due.
    bool due(Clock::time_point now) const { return m_Pending && now >= m_RecheckAt; }

    static constexpr long kRecheckMs = 1000;

private:
    const std::string m_Name;
    bool m_Whole = false;         // compare every key
    std::set<std::string> m_Keys; // else these
    bool m_Pending = false;
    Clock::time_point m_RecheckAt;
};

} // namespace mirror

#endif
