// The thread that keeps a FleetView equal to etcd's <prefix>hosts/: a range
// read, then a watch from the revision after it; whenever the watch ends
// (a member stopped, the revision was compacted, etcd went away) it reads
// again and watches again, once a second at most while etcd is unreachable.
// The read goes page by page into the view, which keeps only what fits its
// bounds; when room comes for mappings that wait, the watch ends and the
// fleet is read again.
#ifndef VANTRELD_MIRROR_IMPORTWATCHER_H
#define VANTRELD_MIRROR_IMPORTWATCHER_H

#include "EtcdGateway.h"
#include "EtcdHealth.h"
#include "FleetView.h"

#include <atomic>
#include <string>
#include <vector>

namespace mirror {

class ImportWatcher {
public:
    ImportWatcher(EtcdAccess etcd, std::string hostsPrefix, FleetView& view, EtcdHealth& health)
        : m_Gateway(std::move(etcd)), m_HostsPrefix(std::move(hostsPrefix)), m_View(view),
          m_Health(health) {}

    // The thread body; returns soon after stop is raised.
    void run(const std::atomic<bool>& stop);

    static constexpr long kReadAgainMs = 1000;

private:
    EtcdGateway m_Gateway;
    const std::string m_HostsPrefix;
    FleetView& m_View;
    EtcdHealth& m_Health;
};

} // namespace mirror

#endif
