#include "EtcdHealth.h"

namespace mirror {

void EtcdHealth::lost(Direction direction, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    State& state = stateOf(direction);
    Clock::time_point now = Clock::now();
    if (!state.down) {
        state.down = true;
        state.since = now;
    }
    if (m_Reported || now - state.since < std::chrono::milliseconds(kReportAfterMs))
        return;
    m_Reported = true;
    m_Reporter.say("cannot reach etcd (" + why +
                   "); the local table and the imported mappings stay as they are");
}

void EtcdHealth::restored(Direction direction, const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    stateOf(direction).down = false;
    if (!m_Reported || m_Export.down || m_Import.down)
        return;
    m_Reported = false;
    m_Reporter.say("etcd reachable again at " + endpoint +
                   ": this host's export rewritten, the fleet read again");
}

} // namespace mirror
