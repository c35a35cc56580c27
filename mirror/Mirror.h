// The program: the main loop and the watch thread it starts.
//
// The main loop owns the export (Exporter), the import into the local table
// (LocalImport) and the lease. Every kPollMs it dumps the local table, hands
// the rows outside fleet/ to the export and those inside to the import (the
// leases are kept alive by threads of their own); when the watch thread reports a change of the
// fleet it applies it at once. The watch thread (ImportWatcher) only reads
// etcd and fills the FleetView; it never talks to the local daemon.
//
// Stopping (stop raised, then the wakeup): the watch thread ends, the lease
// is revoked so that this host leaves the fleet at once, and the imported
// mappings are deleted from the local table, since nothing keeps them true
// any more.
#ifndef VANTRELD_MIRROR_MIRROR_H
#define VANTRELD_MIRROR_MIRROR_H

#include "Options.h"
#include "Reporter.h"
#include "Wakeup.h"

#include <atomic>

namespace mirror {

const long kPollMs = 300;

void RunMirror(const Options& options, Reporter& reporter, const std::atomic<bool>& stop,
               Wakeup& wakeup);

} // namespace mirror

#endif
