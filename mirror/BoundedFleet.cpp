/*
 * Keeps an ordered map of fleet keys within a budget that is split evenly among the other hosts.
 * Name keys decide who holds which name, and a change of them makes namesChanged work out every
 * part anew; mapping keys are charged to their host in m_Use and kept only while they fit. A whole
 * read runs in a fresh object in the order startRead, one put per key, settle, and m_Reserved and
 * m_SeenNames carry state between those steps. A refused mapping leaves only a waiting flag
 * behind, so m_WantsRead asks for a new read when an erase or a change of names may have made
 * room.
 */
#include "BoundedFleet.h"

#include "FleetKeys.h"

#include <algorithm>
#include <iterator>

namespace mirror {

namespace {

// The key counts without its hosts/ prefix: suffix "a/k" with a content of 10 bytes costs 13.
size_t Cost(const std::string& suffix, const FleetValue& value) {
    return suffix.size() + value.value.size();
}

std::string HostOf(const std::string& suffix) { return suffix.substr(0, suffix.find('/')); }

} // namespace

HostShare BoundedFleet::shareOf() const {
    // Names are compared folded, so the slot of our own name is not counted, whichever spelling
    // holds it.
    const std::string ownFolded = FoldCase(m_OwnName);
    size_t hosts = 0;
    for (const auto& [folded, holder] : m_Holders)
        hosts += folded != ownFolded ? 1 : 0;
    // With no other host the divisor is 1, not 0. Four others under the default bounds get 50000 /
    // 4 = 12500 mappings and 16777216 / 4 = 4194304 bytes each. The floor of 1 keeps a part from
    // rounding down to nothing.
    size_t parts = std::max<size_t>(hosts, 1);
    return HostShare{std::max<size_t>(m_Bounds.maxMappings / parts, 1),
                     std::max<size_t>(m_Bounds.maxBytes / parts, 1), hosts};
}

bool BoundedFleet::isHolder(const std::string& host) const {
    auto holder = m_Holders.find(FoldCase(host));
    // The exact spelling must match: while "Alpha" holds the folded slot, "alpha" is not a holder.
    return holder != m_Holders.end() && holder->second.name == host;
}

void BoundedFleet::put(const std::string& suffix, const FleetValue& value,
                       const BoundedFleet* previous) {
    if (IsNameKey(suffix)) {
        // Name keys are kept without a check against the bounds, and a second time in m_NameKeys,
        // from which the holders are computed.
        m_Entries[suffix] = value;
        m_NameKeys[suffix] = value;
        touched(suffix);
        if (previous != nullptr)
            m_SeenNames[suffix] = true;
        namesChanged();
        return;
    }
    const std::string host = HostOf(suffix);
    // Our own keys are charged to no part and get no entry in m_Use, so trim does not reach them.
    if (host == m_OwnName) {
        m_Entries[suffix] = value;
        touched(suffix);
        return;
    }
    if (!isHolder(host)) {
        eraseMapping(host, suffix);
        return;
    }
    putMapping(host, suffix, value, previous);
}

void BoundedFleet::putMapping(const std::string& host, const std::string& suffix,
                              const FleetValue& value, const BoundedFleet* previous) {
    const HostShare share = shareOf();
    HostUse& use = m_Use[host];
    // The bytes already counted for this key, and those set aside for the
    // host's mappings kept before this read and not read yet.
    size_t counted = 0;
    auto kept = m_Entries.find(suffix);
    if (kept != m_Entries.end())
        counted = Cost(suffix, kept->second);
    HostUse reserved;
    auto reservation = m_Reserved.find(host);
    if (reservation != m_Reserved.end()) {
        auto before = previous != nullptr ? previous->m_Entries.find(suffix)
                                          : std::map<std::string, FleetValue>::const_iterator();
        if (previous != nullptr && before != previous->m_Entries.end()) {
            // Kept before: it takes back its own reservation.
            reservation->second.mappings -= std::min<size_t>(reservation->second.mappings, 1);
            reservation->second.bytes -=
                std::min(reservation->second.bytes, Cost(suffix, before->second));
        }
        reserved = reservation->second;
    }
    // Say the part is 3 mappings, 1 is read and 2 are reserved. A key new to the fleet makes 1 + 1
    // + 2 = 4 and waits; a key kept before has just lowered the reserve to 1, makes 3 and fits.
    size_t mappings = use.mappings + (kept == m_Entries.end() ? 1 : 0) + reserved.mappings;
    // A replaced value gives back its old cost first: 100 bytes used, 30 for the old entry and 50
    // for the new one make 120, plus the reserve.
    size_t bytes = use.bytes - counted + Cost(suffix, value) + reserved.bytes;
    if (mappings > share.mappings || bytes > share.bytes) {
        // An older value of the key goes too, as it would be out of date. The flag is set after
        // the erase; set before, the erase would take the refusal itself for freed room and ask
        // for a read.
        eraseMapping(host, suffix);
        m_Use[host].waiting = true;
        return;
    }
    if (kept == m_Entries.end())
        ++use.mappings;
    use.bytes = use.bytes - counted + Cost(suffix, value);
    m_Entries[suffix] = value;
    touched(suffix);
}

void BoundedFleet::eraseMapping(const std::string& host, const std::string& suffix) {
    // The cost given back is that of the stored value, so it is worked out before the entry goes.
    // A suffix that is not kept changes nothing.
    auto kept = m_Entries.find(suffix);
    if (kept == m_Entries.end())
        return;
    auto use = m_Use.find(host);
    if (use != m_Use.end()) {
        use->second.mappings -= std::min<size_t>(use->second.mappings, 1);
        use->second.bytes -= std::min(use->second.bytes, Cost(suffix, kept->second));
        // Room for a mapping that waits: the fleet is read again.
        if (use->second.waiting)
            m_WantsRead = true;
    }
    touched(suffix);
    m_Entries.erase(kept);
}

void BoundedFleet::erase(const std::string& suffix) {
    if (IsNameKey(suffix)) {
        if (m_Entries.erase(suffix) != 0)
            touched(suffix);
        m_NameKeys.erase(suffix);
        namesChanged();
        return;
    }
    eraseMapping(HostOf(suffix), suffix);
}

void BoundedFleet::namesChanged() {
    std::map<std::string, NameHolder> holders = NameHolders(m_NameKeys);
    for (const auto& [folded, holder] : holders) {
        auto before = m_Holders.find(folded);
        // A name with a new holder: its mappings were never kept.
        if (before == m_Holders.end() || before->second.name != holder.name)
            m_WantsRead = true;
    }
    // Compared before the swap, which moves the old holders into the local map.
    bool fewer = holders.size() < m_Holders.size();
    m_Holders.swap(holders);
    // Mappings of names that are no longer held go; every part may have
    // shrunk or grown.
    for (auto it = m_Use.begin(); it != m_Use.end();) {
        if (isHolder(it->first)) {
            ++it;
            continue;
        }
        // The slash keeps "ab/..." out when host "a" is dropped. Keys with one prefix lie side by
        // side in the ordered map, so they form a single range.
        const std::string prefix = it->first + "/";
        auto from = m_Entries.lower_bound(prefix);
        auto to = from;
        while (to != m_Entries.end() && to->first.compare(0, prefix.size(), prefix) == 0)
            touched((to++)->first);
        m_Entries.erase(from, to);
        it = m_Use.erase(it);
    }
    const HostShare share = shareOf();
    // A host over its part is trimmed, which marks it as waiting. With fewer names held the parts
    // may have grown, so a host that waits and needs no trim asks for a read.
    for (auto& [host, use] : m_Use) {
        if (use.mappings > share.mappings || use.bytes > share.bytes)
            trim(host, share);
        else if (use.waiting && fewer)
            m_WantsRead = true;
    }
}

void BoundedFleet::trim(const std::string& host, const HostShare& share) {
    HostUse& use = m_Use[host];
    const std::string prefix = host + "/";
    // Finds the position just past the host's keys, then erases backwards from there. With keys
    // a/1, a/2 and a/3 and a part of 2 mappings, a/3 goes and the other two stay.
    auto end = m_Entries.lower_bound(prefix);
    while (end != m_Entries.end() && end->first.compare(0, prefix.size(), prefix) == 0)
        ++end;
    // The last keys in key order go first.
    while ((use.mappings > share.mappings || use.bytes > share.bytes) && end != m_Entries.begin()) {
        auto last = std::prev(end);
        if (last->first.compare(0, prefix.size(), prefix) != 0)
            break;
        use.mappings -= std::min<size_t>(use.mappings, 1);
        use.bytes -= std::min(use.bytes, Cost(last->first, last->second));
        touched(last->first);
        end = m_Entries.erase(last);
        use.waiting = true;
    }
}

void BoundedFleet::startRead(const BoundedFleet& previous) {
    // Names and holders are carried over so that the first mappings read are already judged
    // against known holders and parts. The old mappings enter only as totals in m_Reserved, until
    // put meets each of them again.
    m_NameKeys = previous.m_NameKeys;
    m_Entries = previous.m_NameKeys;
    m_Holders = previous.m_Holders;
    for (const auto& [host, use] : previous.m_Use)
        m_Reserved[host] = HostUse{use.mappings, use.bytes, false};
}

void BoundedFleet::settle() {
    // A reservation left is a mapping kept before that went while the read
    // ran: its room was held back from mappings that waited, so they need a
    // second read.
    bool heldBack = false;
    // Must run before the reservations are cleared. If a host had 3 mappings reserved and the read
    // met 2 of them, 1 is left over, and a key of that host refused meanwhile might have fitted.
    for (const auto& [host, reserved] : m_Reserved) {
        auto use = m_Use.find(host);
        if ((reserved.mappings > 0 || reserved.bytes > 0) && use != m_Use.end() &&
            use->second.waiting)
            heldBack = true;
    }
    m_Reserved.clear();
    // The read has seen every name before its mappings ("A" sorts before
    // "A/..."), so what it found needs no second read; a name it did not
    // see may leave another spelling holding, whose mappings it passed over.
    m_WantsRead = heldBack;
    // Drops the names carried over by startRead that no put has confirmed. m_WantsRead is set
    // before this, so that a request raised by namesChanged below is not lost.
    bool gone = false;
    for (auto it = m_NameKeys.begin(); it != m_NameKeys.end();) {
        if (m_SeenNames.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (m_Entries.erase(it->first) != 0)
            touched(it->first);
        it = m_NameKeys.erase(it);
        gone = true;
    }
    m_SeenNames.clear();
    if (gone)
        namesChanged();
    // The reservations are gone by now, so this measures just what was kept.
    const HostShare share = shareOf();
    for (auto& [host, use] : m_Use)
        if (use.mappings > share.mappings || use.bytes > share.bytes)
            trim(host, share);
}

std::vector<std::string> BoundedFleet::takeChanged() {
    // The swap empties the member, so a change is handed out once; a key listed twice stays twice.
    std::vector<std::string> changed;
    changed.swap(m_Changed);
    return changed;
}

std::map<std::string, HostShare> BoundedFleet::waitingHosts() const {
    std::map<std::string, HostShare> waiting;
    const HostShare share = shareOf();
    for (const auto& [host, use] : m_Use)
        if (use.waiting)
            waiting[host] = share;
    return waiting;
}

} // namespace mirror
