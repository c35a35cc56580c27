// What the mirror keeps of etcd's <prefix>hosts/, within the import bounds.
//
// Kept are the name keys, this host's own keys (for the check of its
// export) and, of every host that holds its name (HostNames.h), as many
// mappings as its part of the bounds allows: with H live hosts besides this
// one, each may take 1/H of maxMappings and of maxBytes (a key and content
// count their bytes). A host's mapping that does not fit waits; nothing of
// it is kept, so that a host that writes without end costs this mirror
// nothing beyond its part. Keys of a name that no live mirror holds are not
// kept either. A mapping kept stays kept while its host's part has room
// for it; a new host shrinks every part, and each host then keeps its first
// keys in key order.
//
// When room comes for a host whose mappings wait (a mapping of it left, a
// host left) or a name gets a new holder, wantsRead() says that the fleet
// must be read again; the read that follows keeps what was kept before
// ahead of what waited. Not thread-safe: FleetView guards it.
#ifndef VANTRELD_MIRROR_BOUNDEDFLEET_H
#define VANTRELD_MIRROR_BOUNDEDFLEET_H

#include "HostNames.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace mirror {

struct ImportBounds {
    size_t maxMappings = 50000;
    size_t maxBytes = size_t(16) << 20;
};

// A host's part of the bounds.
struct HostShare {
    size_t mappings = 0;
    size_t bytes = 0;
    size_t liveHosts = 0;
};

class BoundedFleet {
public:
    BoundedFleet(std::string ownName, ImportBounds bounds)
        : m_OwnName(std::move(ownName)), m_Bounds(bounds) {}

    // Begins a read of the whole fleet into this (empty) object: the names
    // and the mappings that previous keeps go first.
    void startRead(const BoundedFleet& previous);
    // A key below hosts/ and its value, from the read (previous: the object
    // given to startRead) or from the watch (null).
    void put(const std::string& suffix, const FleetValue& value, const BoundedFleet* previous);
    void erase(const std::string& suffix);
    // Ends the read: names it did not see are gone, every host within its
    // part; room that mappings kept before left free while it ran asks for
    // another read.
    void settle();

    const std::map<std::string, FleetValue>& entries() const { return m_Entries; }
    const std::map<std::string, FleetValue>& nameKeys() const { return m_NameKeys; }
    // While recording, each key whose entry is added, changed or removed
    // (a put, an erase, or the mappings a bound or a lost name takes away) is
    // listed, once or more, until taken.
    void record(bool on) { m_Recording = on; }
    std::vector<std::string> takeChanged();
    bool wantsRead() const { return m_WantsRead; }
    // The hosts whose mappings wait, and the part each may take.
    std::map<std::string, HostShare> waitingHosts() const;

private:
    struct HostUse {
        size_t mappings = 0;
        size_t bytes = 0;
        bool waiting = false;
    };

    HostShare shareOf() const;
    bool isHolder(const std::string& host) const;
    void putMapping(const std::string& host, const std::string& suffix, const FleetValue& value,
                    const BoundedFleet* previous);
    void eraseMapping(const std::string& host, const std::string& suffix);
    void namesChanged();
    void trim(const std::string& host, const HostShare& share);
    void touched(const std::string& suffix) {
        if (m_Recording)
            m_Changed.push_back(suffix);
    }

    std::string m_OwnName;
    ImportBounds m_Bounds;
    std::map<std::string, FleetValue> m_Entries; // by key below hosts/
    std::map<std::string, FleetValue> m_NameKeys;
    std::map<std::string, NameHolder> m_Holders; // by folded name
    std::map<std::string, HostUse> m_Use;        // by host name, of kept mappings
    std::map<std::string, HostUse> m_Reserved;   // during a read: kept before, not yet read
    std::map<std::string, bool> m_SeenNames;     // during a read: name keys read
    bool m_WantsRead = false;
    bool m_Recording = false;
    std::vector<std::string> m_Changed;
};

} // namespace mirror

#endif
