// The thread that keeps a copy of the local table from the daemon's operator
// port: a snapshot, then the change feed by long polls from the snapshot's
// revision on. On a 410 (the log no longer holds what comes next), another
// epoch (the daemon restarted empty) or a lost connection it takes a new
// snapshot, which the main loop gets as a reset: this host's export is then
// rewritten whole.
//
// A daemon whose operator port is off (or that keeps no change log) is
// followed by the main loop with whole dumps instead, as before the feed
// existed; this says so once and tries the feed again every
// kFeedRetrySeconds.
//
// The copy keeps the daemon's rule on keys: one entry per key without
// regard to ASCII letter case, spelled as last published. The rows outside
// fleet/ are the export's; for them it collects what changed since the main
// loop last took it. The rows inside fleet/ are handed to the import whole,
// and the changes among them listed, so that the import's own publishes
// coming back are told from the changes of others.
//
// Written by the feed thread only, read by the main loop through take() and
// withFleetRows(); one mutex guards the state. The wakeup is raised whenever
// something new is there to take.
#ifndef VANTRELD_MIRROR_LOCALFEED_H
#define VANTRELD_MIRROR_LOCALFEED_H

#include "FleetKeys.h"
#include "LocalDaemon.h"
#include "Reporter.h"
#include "Wakeup.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirror {

// What changed outside fleet/ since the last take.
struct LocalChanges {
    // A new snapshot: own holds the whole table outside fleet/, changed is
    // empty.
    bool reset = false;
    std::map<std::string, std::string> own;
    // key as spelled -> its content, or none for a key that left.
    std::map<std::string, std::optional<std::string>> changed;
    // The rows of fleet/ that changed, each as changed: or, with fleetAll,
    // too many to list (and after a snapshot).
    std::vector<std::pair<std::string, std::optional<std::string>>> fleet;
    bool fleetAll = false;
};

class LocalFeed {
public:
    LocalFeed(const LocalDaemon& daemon, Reporter& reporter, Wakeup& wakeup)
        : m_Daemon(daemon), m_Reporter(reporter), m_Wakeup(wakeup) {}

    // The thread body; returns soon after stop is raised.
    void run(const std::atomic<bool>& stop);

    enum class Mode {
        Starting, // no snapshot yet: the main loop waits
        Feed,     // the copy follows the feed
        Dumps,    // the daemon serves no feed: the main loop dumps
    };
    Mode mode() const;
    // Moves what changed into changes; false when nothing did.
    bool take(LocalChanges& changes);
    // Calls f with the rows in fleet/ as the copy holds them, under the
    // lock: f must not wait on anything.
    template <class F> auto withFleetRows(F&& f) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return f(m_Fleet);
    }

    // Asks for proof that the copy has caught up with the daemon as it is
    // now (after the main loop's own publishes): reached(ticket) holds once
    // a poll begun after the request came back with nothing more to read.
    uint64_t requestCatchUp();
    bool reached(uint64_t ticket) const;

    // How long one poll waits for a change: also how soon the thread sees
    // a stop.
    static constexpr int kWaitSeconds = 1;
    static constexpr int kFeedRetrySeconds = 30;
    static constexpr size_t kMaxListedFleetChanges = 10000;

private:
    struct Entry {
        std::string key; // as spelled
        std::string content;
    };
    using Table = std::map<std::string, Entry>; // by folded key
    // Of fleet/ only the digest of each content is kept: the import needs
    // no more, and the fleet may be large.
    using FleetTable = FleetRows;

    bool readSnapshot(const std::atomic<bool>& stop);
    // Until the next try of the feed, the main loop follows with dumps.
    void useDumps(const std::atomic<bool>& stop);
    // False when the copy must start again from a snapshot.
    bool pollOnce();
    void apply(const FeedRecord& record);
    void applyFleet(const FeedRecord& record);
    void noteChanged(const std::string& key, bool inFleet, const std::string* content);
    void setMode(Mode mode);

    const LocalDaemon& m_Daemon;
    Reporter& m_Reporter;
    Wakeup& m_Wakeup;

    // The feed thread's own position.
    std::string m_Epoch;
    uint64_t m_Revision = 0;
    bool m_NoFeed = false; // the last poll found no change log

    mutable std::mutex m_Mutex; // guards everything below
    Mode m_Mode = Mode::Starting;
    Table m_Own;
    FleetTable m_Fleet;
    LocalChanges m_Pending;
    bool m_HavePending = false;
    std::atomic<uint64_t> m_CatchUpAsked{0};
    std::atomic<uint64_t> m_CatchUpReached{0};
};

} // namespace mirror

#endif
