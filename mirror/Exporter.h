// Keeps <prefix>hosts/<name>/ in etcd equal to the local table outside
// fleet/, under one lease that a LeaseKeeper keeps alive from its own
// thread, so that no export or import, however long, lets it lapse. Lives
// on the main loop's thread only.
//
// The local table comes in one of two ways. From the daemon's change feed
// (LocalFeed): a snapshot replaces the whole export, each change after it
// touches its key alone, and every content is exact. From whole dumps,
// when the daemon serves no feed: each dump is compared with the previous
// one, a key that is new or whose shown content changed is read exactly
// with a lookup (the dump page does not carry every byte), a key that
// vanished is withdrawn; a change that the page cannot show (only carriage
// returns differ) is caught by a slow sweep that reads every key again
// within kSweepCycles dumps, and a content longer than a lookup returns
// cannot be read exactly and is not exported, with one message.
//
// Only the keys that changed are compared with etcd, except after a
// snapshot, a dump or a resynchronisation, which compare everything.
//
// While etcd cannot be reached nothing is lost: the next successful call
// starts with a resynchronisation (keep the lease alive or grant a new one
// if it expired, read what etcd holds for this host, write the difference).
// A lease that lapsed anyway (etcd out of reach for longer than its time)
// is said in one line with the time it ran out, and the rewrite after it in
// another with the number of keys written again.
#ifndef VANTRELD_MIRROR_EXPORTER_H
#define VANTRELD_MIRROR_EXPORTER_H

#include "EtcdGateway.h"
#include "EtcdHealth.h"
#include "LeaseKeeper.h"
#include "LocalDaemon.h"
#include "Reporter.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirror {

class Exporter {
public:
    using Clock = std::chrono::steady_clock;

    Exporter(EtcdAccess etcd, std::string hostPrefix, long ttlSeconds, const LocalDaemon& daemon,
             Reporter& reporter, EtcdHealth& health)
        : m_Gateway(etcd), m_Keeper(std::move(etcd)), m_HostPrefix(std::move(hostPrefix)),
          m_TtlSeconds(ttlSeconds), m_Daemon(daemon), m_Reporter(reporter), m_Health(health) {}

    // Takes the rows of a dump outside fleet/. False if the daemon could not
    // be reached for a lookup (the rows are taken again next time).
    bool readLocal(const std::vector<LocalEntry>& ownRows);
    // For a dump equal to the last one taken: only the sweep's lookups.
    bool sweepOnly();

    // From the change feed: the whole table outside fleet/ (key -> exact
    // content), or one key's new content (none: it left).
    void replaceLocal(std::map<std::string, std::string> own);
    void changeLocal(const std::string& key, const std::optional<std::string>& content);

    // Writes what etcd lacks; resynchronises first when needed (after a
    // failure, at most once every kRetryMs).
    void syncEtcd(Clock::time_point now);

    // Revokes the lease: this host's mappings leave etcd at once.
    void withdraw();

    // While inactive (this host's name is not held) nothing is written and
    // the lease is not renewed.
    void setActive(bool active);
    // Someone else changed this host's keys in etcd: read them again and
    // write the difference at the next sync, without waiting.
    void repair(Clock::time_point now);

    // For the check of this host's keys as the watch sees them: what was
    // written under lease() (key -> content), and the revision of the last
    // write. Meaningful only while active and not waiting to resynchronise.
    bool settled() const { return m_Active && !m_NeedsResync && m_Lease != 0; }
    const std::map<std::string, std::string>& written() const { return m_InEtcd; }
    int64_t lease() const { return m_Lease; }
    int64_t lastWriteRevision() const { return m_LastWriteRevision; }

    static constexpr int kSweepCycles = 600;
    static constexpr long kRetryMs = 1000;

private:
    bool resync();
    // Reads the content of each key again; false without a connection.
    bool readExact(const std::set<std::string>& keys);
    std::set<std::string> sweepKeys(size_t tableSize);
    void diffAll(std::vector<EtcdOp>& ops) const;
    void diffChanged(std::vector<EtcdOp>& ops) const;
    void forgetUnreadable();
    bool writeOps(const std::vector<EtcdOp>& ops);
    void failed();
    void leaseLost();

    EtcdGateway m_Gateway;
    LeaseKeeper m_Keeper;
    const std::string m_HostPrefix; // <prefix>hosts/<name>/
    const long m_TtlSeconds;
    const LocalDaemon& m_Daemon;
    Reporter& m_Reporter;
    EtcdHealth& m_Health;

    std::map<std::string, std::string> m_Shown; // key -> shown content, last dump
    std::map<std::string, std::string> m_Exact; // key -> content to export
    std::set<std::string> m_Unreadable;         // keys whose content a lookup cannot return
    size_t m_SweepCursor = 0;
    double m_SweepCredit = 0; // keys owed to the sweep

    std::map<std::string, std::string> m_InEtcd; // key -> content, under our lease
    std::set<std::string> m_Foreign;             // keys in etcd not under our lease
    std::set<std::string> m_Changed;             // keys to compare with etcd at the next sync
    bool m_CompareAll = true;                    // compare every key instead
    int64_t m_Lease = 0;
    long m_GrantedTtl = 0;
    bool m_NeedsResync = true;
    bool m_Active = false;
    int64_t m_LastWriteRevision = 0;
    bool m_Rewriting = false; // the lease lapsed: say how much the resync wrote
    Clock::time_point m_NextResync;
};

} // namespace mirror

#endif
