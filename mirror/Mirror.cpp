#include "Mirror.h"

#include "ContentHash.h"
#include "EtcdHealth.h"
#include "Exporter.h"
#include "FleetKeys.h"
#include "FleetView.h"
#include "ImportWatcher.h"
#include "LocalDaemon.h"
#include "LocalFeed.h"
#include "LocalImport.h"
#include "NameClaim.h"
#include "OwnKeysGuard.h"

#include <thread>

namespace mirror {

namespace {

using Clock = std::chrono::steady_clock;

void SplitRows(const std::vector<LocalEntry>& rows, std::vector<LocalEntry>& own,
               FleetRows& fleet) {
    for (const LocalEntry& row : rows) {
        if (IsInFleetSubtree(row.key))
            fleet[row.key] = ContentHash(row.shown);
        else
            own.push_back(row);
    }
}

} // namespace

namespace {

// The table by whole dumps, when the daemon serves no change feed: every
// kPollMs, the rows outside fleet/ to the export and those inside to the
// import.
class DumpFollower {
public:
    DumpFollower(const LocalDaemon& daemon, Exporter& exporter, LocalImport& import,
                 Reporter& reporter)
        : m_Daemon(daemon), m_Exporter(exporter), m_Import(import), m_Reporter(reporter) {}

    void poll(Clock::time_point now) {
        std::vector<LocalEntry> rows, own;
        FleetRows fleet;
        uint64_t hash = 0;
        if (m_Daemon.dump(rows, hash, m_Taken) != LocalResult::Ok) {
            m_Reporter.sayOnce("daemon", "cannot reach the local vantreld on port " +
                                             std::to_string(m_Daemon.port()) + "; waiting for it");
            m_Taken = 0;
        } else if (hash == m_Taken) {
            m_Reporter.clear("daemon");
            if (m_Exporter.sweepOnly())
                m_Exporter.syncEtcd(now);
            m_Import.apply(now);
        } else {
            m_Reporter.clear("daemon");
            SplitRows(rows, own, fleet);
            bool exported = m_Exporter.readLocal(own);
            if (exported)
                m_Exporter.syncEtcd(now);
            bool imported = m_Import.reconcile(fleet, now);
            m_Taken = exported && imported ? hash : 0;
        }
    }

    // Another way of following ran in between: the next dump is taken whole.
    void forget() { m_Taken = 0; }

private:
    const LocalDaemon& m_Daemon;
    Exporter& m_Exporter;
    LocalImport& m_Import;
    Reporter& m_Reporter;
    uint64_t m_Taken = 0; // hash of the last dump taken whole by both directions
};

// The table by the change feed: the export takes each change as it comes;
// the import compares the fleet/ rows once the copy has caught up with its
// own publishes, at most every kPollMs.
class FeedFollower {
public:
    FeedFollower(LocalFeed& feed, Exporter& exporter, LocalImport& import)
        : m_Feed(feed), m_Exporter(exporter), m_Import(import) {}

    // Returns when to come back at the latest.
    Clock::time_point step(Clock::time_point now, bool fleetChanged) {
        LocalChanges changes;
        if (m_Feed.take(changes)) {
            if (changes.reset)
                m_Exporter.replaceLocal(std::move(changes.own));
            for (const auto& [key, content] : changes.changed)
                m_Exporter.changeLocal(key, content);
            m_FleetDirty = m_FleetDirty || changes.fleetAll;
            // The import's own publishes come back as changes: only a row
            // that is not what the import holds there needs the comparison.
            for (const auto& [key, content] : changes.fleet)
                if (!m_FleetDirty && !m_Import.holds(key, content))
                    m_FleetDirty = true;
        }
        m_Exporter.syncEtcd(now);
        // The first fleet read from etcd is compared with what the table
        // already holds in fleet/ (left by an earlier run, or planted).
        if (fleetChanged && !m_ComparedOnce) {
            m_ComparedOnce = true;
            m_FleetDirty = true;
        }
        // A change of the fleet goes into the table at once; the comparison
        // with the table waits until the copy has caught up with what the
        // import published, and comes at most every kPollMs.
        Clock::time_point next = now + std::chrono::milliseconds(kPollMs);
        if (fleetChanged || m_Import.unfinished() || m_Import.retryDue(now)) {
            m_Import.apply(now, now + std::chrono::milliseconds(kImportSliceMs));
            m_Ticket = m_Feed.requestCatchUp();
            if (m_Import.unfinished())
                next = now; // the export's turn, then the rest
        }
        if (m_FleetDirty && !m_Import.unfinished() && m_Feed.reached(m_Ticket)) {
            if (now < m_NextReconcile)
                return std::min(next, m_NextReconcile);
            m_NextReconcile = now + std::chrono::milliseconds(kPollMs);
            // Compared in place: the copy of a large fleet/ is not copied again.
            std::vector<std::string> planted =
                m_Feed.withFleetRows([&](const FleetRows& rows) { return m_Import.compare(rows); });
            m_FleetDirty = !m_Import.finishReconcile(planted, now);
            m_Ticket = m_Feed.requestCatchUp();
        }
        return next;
    }

    // Publishes into the table take turns with the export in slices of
    // this length.
    static constexpr long kImportSliceMs = 50;

private:
    LocalFeed& m_Feed;
    Exporter& m_Exporter;
    LocalImport& m_Import;
    bool m_FleetDirty = false;
    bool m_ComparedOnce = false;
    uint64_t m_Ticket = 0;
    Clock::time_point m_NextReconcile;
};

} // namespace

void RunMirror(const Options& options, Reporter& reporter, const std::atomic<bool>& stop,
               Wakeup& wakeup) {
    const std::string hostsPrefix = options.prefix + "hosts/";
    LocalDaemon daemon(options.port, options.operatorPort);
    EtcdHealth health(reporter);
    FleetView view(hostsPrefix, options.name, options.importBounds, reporter, wakeup);
    const EtcdAccess etcd(EndpointsForHost(options.etcdEndpoints, options.name),
                          options.etcdCredentials);
    Exporter exporter(etcd, hostsPrefix + options.name + "/", options.ttlSeconds, daemon, reporter,
                      health);
    LocalImport import(view, options.name, DaemonSender(options.port), reporter);
    NameClaim claim(etcd, hostsPrefix, options.name, options.ttlSeconds, reporter);
    OwnKeysGuard ownKeys(options.name);
    ImportWatcher watcher(etcd, hostsPrefix, view, health);
    LocalDaemon feedDaemon(options.port, options.operatorPort);
    LocalFeed feed(feedDaemon, reporter, wakeup);
    DumpFollower dumps(daemon, exporter, import, reporter);
    FeedFollower follower(feed, exporter, import);
    std::thread watchThread([&] { watcher.run(stop); });
    std::thread feedThread([&] { feed.run(stop); });

    uint64_t seenWakeups = 0;
    uint64_t seenFleet = 0;
    Clock::time_point nextPoll = Clock::now();
    while (!stop.load()) {
        Clock::time_point now = Clock::now();
        uint64_t fleetVersion = view.version();
        bool fleetChanged = fleetVersion != seenFleet;
        if (fleetChanged || ownKeys.due(now)) {
            // Only what changed is looked at: a batch of events costs what
            // it holds, not what the fleet holds.
            FleetChanges changes = view.takeChanges();
            seenFleet = changes.version;
            if (changes.synced) {
                import.update(changes);
                claim.observe(view.nameSnapshot());
                ownKeys.note(changes);
                if (ownKeys.check(view, changes.revision, exporter, now))
                    exporter.syncEtcd(now);
            }
        }
        exporter.setActive(claim.step(now));
        LocalFeed::Mode mode = feed.mode();
        if (mode == LocalFeed::Mode::Feed) {
            dumps.forget();
            nextPoll = follower.step(now, fleetChanged);
        } else if (mode == LocalFeed::Mode::Dumps && now >= nextPoll) {
            nextPoll = now + std::chrono::milliseconds(kPollMs);
            dumps.poll(now);
        } else if (fleetChanged) {
            import.apply(now);
        }
        seenWakeups = wakeup.waitUntil(std::min(nextPoll, Clock::now() + std::chrono::seconds(1)),
                                       seenWakeups);
    }
    watchThread.join();
    feedThread.join();
    exporter.withdraw();
    claim.withdraw();
    import.withdraw();
}

} // namespace mirror
