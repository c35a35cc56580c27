// Keeps the local fleet/ subtree equal to the desired fleet. Lives on the
// main loop's thread only.
//
// It remembers what it has published (by case-folded key). A dump of the
// table tells it what is really there: a mapping it published that is gone
// (the daemon restarted empty, or a program deleted it) or that changed
// (a program overwrote it) is published again, and a mapping in fleet/ that
// it never published is deleted. Until the fleet has been read from etcd
// once, nothing in fleet/ is touched.
//
// A publish the daemon refuses (its table bound answers 500) is tried again
// every kRetrySeconds; the refusals are reported once until every imported
// mapping is in. A mapping too long for one request is left out, with one
// message.
#ifndef VANTRELD_MIRROR_LOCALIMPORT_H
#define VANTRELD_MIRROR_LOCALIMPORT_H

#include "DesiredFleet.h"
#include "LocalDaemon.h"
#include "Reporter.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirror {

class LocalImport {
public:
    using Clock = std::chrono::steady_clock;

    LocalImport(const LocalDaemon& daemon, Reporter& reporter)
        : m_Daemon(daemon), m_Reporter(reporter) {}

    void setDesired(DesiredFleet desired);

    // Publishes and deletes until the table holds the desired fleet, as far
    // as this object knows the table. False if the daemon could not be
    // reached. With until, it stops publishing at that time and leaves the
    // rest for the next call (unfinished() says so), so that a large import
    // does not hold up the export on the same thread.
    bool apply(Clock::time_point now, Clock::time_point until = Clock::time_point::max());
    bool unfinished() const { return m_Unfinished; }

    // Compares with the fleet/ rows of a fresh dump, then applies.
    bool reconcile(const std::vector<LocalEntry>& fleetRows, Clock::time_point now);

    // Whether a row of fleet/ as the table now has it (content, or none) is
    // what this object published there, or left out of it: false for a row
    // that a program planted, changed or deleted.
    bool holds(const std::string& localKey, const std::optional<std::string>& content) const;

    // Whether a publish the daemon refused is due for another try.
    bool retryDue(Clock::time_point now) const;

    // Deletes every mapping it published (when the program stops).
    void withdraw();

    static constexpr int kRetrySeconds = 5;

private:
    struct Applied {
        std::string localKey;
        std::string content;
        std::string shown; // as the first dump after the publish showed it
        bool shownKnown = false;
    };

    LocalResult publishMapping(const std::string& folded, const ImportedMapping& mapping,
                               Clock::time_point now);

    const LocalDaemon& m_Daemon;
    Reporter& m_Reporter;
    bool m_HaveDesired = false;
    bool m_Unfinished = false;
    DesiredFleet m_Desired;
    std::map<std::string, Applied> m_Applied;
    std::map<std::string, Clock::time_point> m_RetryAt; // refused by the daemon
    std::map<std::string, std::string> m_TooLong;       // content left out
};

} // namespace mirror

#endif
