// Whether etcd can be reached, as both directions see it, and the two
// messages about it: one when it has been lost for kReportAfterMs (a leader
// election of a healthy cluster, during which no member answers, is not
// worth a message), one when export and import are both whole again after
// that. Shared by the main loop and the watch thread under one mutex.
#ifndef VANTRELD_MIRROR_ETCDHEALTH_H
#define VANTRELD_MIRROR_ETCDHEALTH_H

#include "Reporter.h"

#include <chrono>
#include <mutex>
#include <string>

namespace mirror {

enum class Direction { Export, Import };

class EtcdHealth {
public:
    explicit EtcdHealth(Reporter& reporter) : m_Reporter(reporter) {}

    // A call failed on every endpoint (called again at each retry).
    void lost(Direction direction, const std::string& why);
    // The direction is whole again: the export rewritten, or the import read
    // again and watched from that revision.
    void restored(Direction direction, const std::string& endpoint);

    static constexpr long kReportAfterMs = 2000;

private:
    using Clock = std::chrono::steady_clock;
    struct State {
        bool down = false;
        Clock::time_point since;
    };
    State& stateOf(Direction direction) {
        return direction == Direction::Export ? m_Export : m_Import;
    }

    Reporter& m_Reporter;
    std::mutex m_Mutex;
    State m_Export;
    State m_Import;
    bool m_Reported = false;
};

} // namespace mirror

#endif
