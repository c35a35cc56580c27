#include "OwnKeysGuard.h"

namespace mirror {

bool OwnKeysDiffer(const FleetSnapshot& snapshot, const std::string& name,
                   const std::map<std::string, std::string>& written, int64_t lease) {
    const std::string prefix = name + "/";
    size_t seen = 0;
    for (auto it = snapshot.entries.lower_bound(prefix);
         it != snapshot.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        auto mine = written.find(it->first.substr(prefix.size()));
        if (mine == written.end() || mine->second != it->second.value || it->second.lease != lease)
            return true;
        ++seen;
    }
    return seen != written.size();
}

bool OwnKeysGuard::check(const FleetSnapshot& snapshot, Exporter& exporter, Clock::time_point now) {
    if (!exporter.settled()) {
        m_Pending = false; // the export reads its keys again anyway
        return false;
    }
    bool lagging = snapshot.revision < exporter.lastWriteRevision();
    if (lagging && !due(now)) {
        if (!m_Pending)
            m_RecheckAt = now + std::chrono::milliseconds(kRecheckMs);
        m_Pending = true;
        return false;
    }
    m_Pending = false;
    if (!OwnKeysDiffer(snapshot, m_Name, exporter.written(), exporter.lease()))
        return false;
    exporter.repair(now);
    return true;
}

} // namespace mirror
