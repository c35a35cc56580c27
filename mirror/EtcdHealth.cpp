#include "EtcdHealth.h"

namespace mirror {

void EtcdHealth::lost(Direction direction, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    _Down(direction) = true;
    if (m_Reported)
        return;
    m_Reported = true;
    m_Reporter.say("cannot reach etcd (" + why +
                   "); the local table and the imported mappings stay as they are");
}

void EtcdHealth::restored(Direction direction, const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    _Down(direction) = false;
    if (!m_Reported || m_ExportDown || m_ImportDown)
        return;
    m_Reported = false;
    m_Reporter.say("etcd reachable again at " + endpoint +
                   ": this host's export rewritten, the fleet read again");
}

} // namespace mirror
