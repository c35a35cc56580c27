/*
 * Compares the view of one host's keys with what its export wrote and asks for a repair on a
 * difference. note() gathers changed keys, or a flag that stands for all of them; check() uses
 * them up in one comparison. While the export is unsettled or the view lags, what was gathered
 * stays for a later call.
 */
#include "OwnKeysGuard.h"

namespace mirror {

bool OwnKeysDiffer(const std::map<std::string, FleetValue>& entries, const std::string& name,
                   const std::map<std::string, std::string>& written, int64_t lease) {
    // The slash keeps host "web" from taking in the keys of "web2".
    const std::string prefix = name + "/";
    size_t seen = 0;
    for (auto it = entries.lower_bound(prefix);
         it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        auto mine = written.find(it->first.substr(prefix.size()));
        if (mine == written.end() || mine->second != it->second.value || it->second.lease != lease)
            return true;
        ++seen;
    }
    // Each key seen matched a written one, so equal counts mean equal sets. With a and b written
    // and just a in the view, 1 against 2 shows the loss.
    return seen != written.size();
}

bool OwnKeysDifferAt(const std::map<std::string, FleetValue>& entries, const std::string& name,
                     const std::set<std::string>& keys,
                     const std::map<std::string, std::string>& written, int64_t lease) {
    const std::string prefix = name + "/";
    for (const std::string& key : keys) {
        auto entry = entries.find(key);
        // Keys must begin with the prefix, as note() ensures; substr throws on a shorter one.
        auto mine = written.find(key.substr(prefix.size()));
        bool inView = entry != entries.end();
        // A key absent from both sides agrees: the export deleted it and the view shows that.
        if (inView != (mine != written.end()))
            return true;
        if (inView && (mine->second != entry->second.value || entry->second.lease != lease))
            return true;
    }
    return false;
}

void OwnKeysGuard::note(const FleetChanges& changes) {
    const std::string prefix = m_Name + "/";
    if (changes.whole) {
        m_Whole = true;
        m_Keys.clear();
    }
    if (m_Whole)
        return;
    for (const std::string& suffix : changes.suffixes)
        if (suffix.compare(0, prefix.size(), prefix) == 0)
            m_Keys.insert(suffix);
}

bool OwnKeysGuard::check(const FleetView& view, int64_t revision, Exporter& exporter,
                         Clock::time_point now) {
    if (!m_Whole && m_Keys.empty() && !due(now))
        return false;
    if (!exporter.settled()) {
        m_Pending = false; // the export reads its keys again anyway
        return false;
    }
    bool lagging = revision < exporter.lastWriteRevision();
    if (lagging && !due(now)) {
        // The time is set once per wait, so repeated calls cannot push the comparison back.
        if (!m_Pending)
            m_RecheckAt = now + std::chrono::milliseconds(kRecheckMs);
        m_Pending = true;
        return false;
    }
    m_Pending = false;
    bool differ = view.read([&](const std::map<std::string, FleetValue>& entries) {
        return m_Whole
                   ? OwnKeysDiffer(entries, m_Name, exporter.written(), exporter.lease())
                   : OwnKeysDifferAt(entries, m_Name, m_Keys, exporter.written(), exporter.lease());
    });
    m_Whole = false;
    m_Keys.clear();
    if (!differ)
        return false;
    exporter.repair(now);
    return true;
}

} // namespace mirror
