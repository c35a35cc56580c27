#include "FleetView.h"

#include <algorithm>

namespace mirror {

void FleetView::_Put(const EtcdKeyValue& kv) {
    // The watch and the range only give keys below the prefix; anything else
    // is a hostile reply and is dropped.
    if (kv.key.compare(0, m_HostsPrefix.size(), m_HostsPrefix) != 0)
        return;
    FleetValue& entry = m_State.entries[kv.key.substr(m_HostsPrefix.size())];
    entry.value = kv.value;
    entry.createRevision = kv.createRevision;
    entry.modRevision = kv.modRevision;
    entry.lease = kv.lease;
}

void FleetView::replaceAll(const std::vector<EtcdKeyValue>& kvs, int64_t revision) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_State.entries.clear();
        for (const EtcdKeyValue& kv : kvs)
            _Put(kv);
        m_State.synced = true;
        m_State.revision = revision;
        ++m_State.version;
    }
    m_Wakeup.raise();
}

void FleetView::apply(const std::vector<EtcdEvent>& events, int64_t revision) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const EtcdEvent& event : events) {
            if (!event.isDelete)
                _Put(event.kv);
            else if (event.kv.key.compare(0, m_HostsPrefix.size(), m_HostsPrefix) == 0)
                m_State.entries.erase(event.kv.key.substr(m_HostsPrefix.size()));
        }
        m_State.revision = std::max(m_State.revision, revision);
        ++m_State.version;
    }
    m_Wakeup.raise();
}

uint64_t FleetView::version() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State.version;
}

FleetSnapshot FleetView::snapshot() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State;
}

} // namespace mirror
