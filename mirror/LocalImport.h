// Keeps the local fleet/ subtree equal to what the view says it must hold
// (DesiredFleet.h tells the rule). Lives on the main loop's thread only.
//
// One row per local key (found by any spelling) holds all it knows of that
// key: whether the fleet wants it and how spelled, and what was published
// there (a digest of the content, not the content: the view holds that). A
// batch of the view's changes touches only the rows of the keys it changed,
// and only those rows are looked at again; a whole read of the fleet looks
// at every row once.
//
// A dump of the table tells it what is really there: a mapping it published
// that is gone (the daemon restarted empty, or a program deleted it) or that
// changed (a program overwrote it) is published again, and a mapping in
// fleet/ that it never published is deleted. Until the fleet has been read
// from etcd once, nothing in fleet/ is touched.
//
// Publishes go out on kConnections connections at once (PublishPool.h); a
// key is never sent again before its last request has been answered, so a
// later change to a key never overtakes an earlier one.
//
// A publish the daemon refuses (its table bound answers 500) is tried again
// every kRetrySeconds; the refusals are reported once until every imported
// mapping is in. A mapping too long for one request is left out, with one
// message. An import of more than Progress::kMinKeys keys says how it goes.
#ifndef VANTRELD_MIRROR_LOCALIMPORT_H
#define VANTRELD_MIRROR_LOCALIMPORT_H

#include "DesiredFleet.h"
#include "FleetKeys.h"
#include "FleetView.h"
#include "LocalDaemon.h"
#include "Progress.h"
#include "PublishPool.h"
#include "Reporter.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirror {

class LocalImport {
public:
    using Clock = std::chrono::steady_clock;

    LocalImport(const FleetView& view, std::string ownName, LocalSender send, Reporter& reporter,
                size_t connections = kConnections)
        : m_View(view), m_OwnName(std::move(ownName)), m_Reporter(reporter),
          m_Pool(std::move(send), connections) {}

    // Takes what changed in the view since the last call.
    void update(const FleetChanges& changes);

    // Publishes and deletes until the table holds the desired fleet, as far
    // as this object knows the table. False if the daemon could not be
    // reached. With until, it stops publishing at that time and leaves the
    // rest for the next call (unfinished() says so), so that a large import
    // does not hold up the export on the same thread. Returns with no
    // request in flight.
    bool apply(Clock::time_point now, Clock::time_point until = Clock::time_point::max());
    bool unfinished() const { return m_Unfinished; }

    // Compares with the fleet/ rows of a fresh dump (or of the copy that
    // follows the change feed), then applies.
    bool reconcile(const FleetRows& rows, Clock::time_point now);
    // The same in two steps, so that the rows need not be copied: compare
    // (it sends nothing, and returns the keys in fleet/ that nobody asked
    // for), then deletes those and applies.
    std::vector<std::string> compare(const FleetRows& rows);
    bool finishReconcile(const std::vector<std::string>& planted, Clock::time_point now);

    // Whether a row of fleet/ as the table now has it (content, or none) is
    // what this object published there, or left out of it: false for a row
    // that a program planted, changed or deleted.
    bool holds(const std::string& localKey, const std::optional<std::string>& content) const;

    // Whether a publish the daemon refused is due for another try.
    bool retryDue(Clock::time_point now) const;

    // Deletes every mapping it published (when the program stops).
    void withdraw();

    // What it means the table to hold, by case-folded key, with the contents
    // as the view holds them now (for tests).
    DesiredFleet desired() const;

    static constexpr int kRetrySeconds = 5;
    static constexpr size_t kConnections = 8;

private:
    struct Row {
        // Most keys are spelled as the row's own key; one that is not keeps
        // its spelling here.
        std::unique_ptr<std::string> desiredKey; // the key to publish
        std::unique_ptr<std::string> appliedKey; // the key as published
        uint64_t appliedHash = 0;
        uint64_t shownHash = 0; // as the first dump after the publish showed it
        uint64_t tooLongHash = 0;
        bool desired = false;
        bool applied = false;
        bool shownKnown = false;
        bool tooLong = false; // left out while its content stays the same
        bool queued = false;
    };
    using Rows = std::map<std::string, Row, FoldedLess>;
    using Entries = std::map<std::string, FleetValue>;

    struct InFlight {
        Rows::iterator row;
        LocalOp op;
        uint64_t hash = 0;
    };

    static const std::string& DesiredKey(Rows::const_iterator row);
    static const std::string& AppliedKey(Rows::const_iterator row);
    static void Spell(std::unique_ptr<std::string>& field, const std::string& rowKey,
                      const std::string& key);

    void updateWhole(const Entries& entries);
    // Finds which spelling of the local key of suffix the fleet wants now.
    void resolve(const std::string& suffix, const Entries& entries);
    bool acceptable(const std::string& suffix, const FleetValue& value);
    void enqueue(Rows::iterator row);
    void dropIfEmpty(Rows::iterator row);
    void queueDueRetries(Clock::time_point now);
    // Takes the next row from the queue: sends its request, or finds it
    // needs none.
    void dispatchNext(Clock::time_point now);
    // Waits for one answer; false when the daemon could not be reached.
    bool finishOne(Clock::time_point now);
    void keyDone();

    const FleetView& m_View;
    const std::string m_OwnName;
    Reporter& m_Reporter;
    PublishPool m_Pool;
    bool m_HaveDesired = false;
    bool m_Unfinished = false;
    Rows m_Rows;
    std::set<std::string> m_Accepted; // host names whose mappings are imported
    // Local keys that more than one key below hosts/ asks for: the others
    // than the one the row publishes (keys below hosts/).
    std::map<std::string, std::vector<std::string>, FoldedLess> m_Variants;
    std::deque<Rows::iterator> m_Queue;
    std::map<uint64_t, InFlight> m_InFlight;
    uint64_t m_NextId = 0;
    std::map<std::string, Clock::time_point, FoldedLess> m_RetryAt; // refused by the daemon
    std::optional<Progress> m_Progress;
    size_t m_ProgressDone = 0;
};

} // namespace mirror

#endif
