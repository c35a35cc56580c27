#include "Mirror.h"

#include "DesiredFleet.h"
#include "EtcdHealth.h"
#include "Exporter.h"
#include "FleetKeys.h"
#include "FleetView.h"
#include "ImportWatcher.h"
#include "LocalDaemon.h"
#include "LocalImport.h"
#include "NameClaim.h"
#include "OwnKeysGuard.h"

#include <thread>

namespace mirror {

namespace {

using Clock = std::chrono::steady_clock;

void SplitRows(const std::vector<LocalEntry>& rows, std::vector<LocalEntry>& own,
               std::vector<LocalEntry>& fleet) {
    for (const LocalEntry& row : rows)
        (IsInFleetSubtree(row.key) ? fleet : own).push_back(row);
}

} // namespace

void RunMirror(const Options& options, Reporter& reporter, const std::atomic<bool>& stop,
               Wakeup& wakeup) {
    const std::string hostsPrefix = options.prefix + "hosts/";
    LocalDaemon daemon(options.port);
    EtcdHealth health(reporter);
    FleetView view(hostsPrefix, wakeup);
    Exporter exporter(options.etcdEndpoints, hostsPrefix + options.name + "/", options.ttlSeconds,
                      daemon, reporter, health);
    LocalImport import(daemon, reporter);
    NameClaim claim(options.etcdEndpoints, hostsPrefix, options.name, options.ttlSeconds, reporter);
    OwnKeysGuard ownKeys(options.name);
    ImportWatcher watcher(options.etcdEndpoints, hostsPrefix, view, health);
    std::thread watchThread([&] { watcher.run(stop); });

    uint64_t seenWakeups = 0;
    uint64_t seenFleet = 0;
    uint64_t takenDump = 0; // hash of the last dump taken whole by both directions
    Clock::time_point nextPoll = Clock::now();
    while (!stop.load()) {
        Clock::time_point now = Clock::now();
        uint64_t fleetVersion = view.version();
        bool fleetChanged = fleetVersion != seenFleet;
        if (fleetChanged || ownKeys.due(now)) {
            FleetSnapshot snapshot = view.snapshot();
            seenFleet = snapshot.version;
            if (snapshot.synced) {
                if (fleetChanged)
                    import.setDesired(BuildDesiredFleet(snapshot, options.name, reporter));
                claim.observe(snapshot);
                if (ownKeys.check(snapshot, exporter, now))
                    exporter.syncEtcd(now);
            }
        }
        exporter.setActive(claim.step(now));
        if (now >= nextPoll) {
            nextPoll = now + std::chrono::milliseconds(kPollMs);
            std::vector<LocalEntry> rows, own, fleet;
            uint64_t hash = 0;
            if (daemon.dump(rows, hash, takenDump) != LocalResult::Ok) {
                reporter.sayOnce("daemon", "cannot reach the local vantreld on port " +
                                               std::to_string(options.port) + "; waiting for it");
                takenDump = 0;
            } else if (hash == takenDump) {
                reporter.clear("daemon");
                if (exporter.sweepOnly())
                    exporter.syncEtcd(now);
                import.apply(now);
            } else {
                reporter.clear("daemon");
                SplitRows(rows, own, fleet);
                bool exported = exporter.readLocal(own);
                if (exported)
                    exporter.syncEtcd(now);
                bool imported = import.reconcile(fleet, now);
                takenDump = exported && imported ? hash : 0;
            }
        } else if (fleetChanged) {
            import.apply(now);
        }
        exporter.keepLeaseAlive(Clock::now());
        seenWakeups = wakeup.waitUntil(std::min(nextPoll, Clock::now() + std::chrono::seconds(1)),
                                       seenWakeups);
    }
    watchThread.join();
    exporter.withdraw();
    claim.withdraw();
    import.withdraw();
}

} // namespace mirror
