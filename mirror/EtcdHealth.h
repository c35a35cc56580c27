// Whether etcd can be reached, as both directions see it, and the two
// messages about it: one when it is lost, one when export and import are
// both whole again. Shared by the main loop and the watch thread under one
// mutex.
#ifndef VANTRELD_MIRROR_ETCDHEALTH_H
#define VANTRELD_MIRROR_ETCDHEALTH_H

#include "Reporter.h"

#include <mutex>
#include <string>

namespace mirror {

enum class Direction { Export, Import };

class EtcdHealth {
public:
    explicit EtcdHealth(Reporter& reporter) : m_Reporter(reporter) {}

    // A call failed on every endpoint.
    void lost(Direction direction, const std::string& why);
    // The direction is whole again: the export rewritten, or the import read
    // again and watched from that revision.
    void restored(Direction direction, const std::string& endpoint);

private:
    bool& _Down(Direction direction) {
        return direction == Direction::Export ? m_ExportDown : m_ImportDown;
    }

    Reporter& m_Reporter;
    std::mutex m_Mutex;
    bool m_ExportDown = false;
    bool m_ImportDown = false;
    bool m_Reported = false;
};

} // namespace mirror

#endif
