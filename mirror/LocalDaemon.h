// The local vantreld, reached only through the client library: its main
// port for the table's commands and dumps, its operator port for the
// snapshot and the change feed. One object per thread; it holds nothing but
// where the daemon is.
#ifndef VANTRELD_MIRROR_LOCALDAEMON_H
#define VANTRELD_MIRROR_LOCALDAEMON_H

#include "FleetKeys.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirror {

// One row of a dump: the key and the content as the dump page shows it
// (not every byte of a content survives the page).
struct LocalEntry {
    std::string key;
    std::string shown;
};

// The rows of fleet/ as the import compares them: each key as spelled (found
// by any spelling) with a digest (ContentHash) of its content as a dump
// shows it, or as stored.
using FleetRows = std::map<std::string, uint64_t, FoldedLess>;

// One record of a snapshot or of the change feed, byte for byte.
struct FeedRecord {
    enum class Kind { Put, Delete, DeleteTree };
    uint64_t revision = 0;
    Kind kind = Kind::Put;
    std::string key;
    std::string content; // for Put
};

struct FeedPage {
    std::string epoch;
    uint64_t revision = 0; // the snapshot's, or the daemon's current one
    bool more = false;     // further changes follow at once
    std::vector<FeedRecord> records;
};

enum class LocalResult {
    Ok,
    NotFound,        // also: no change feed, or the changes asked for are no longer held
    RefusedByDaemon, // the daemon answered with a refusal (its table bound: 500)
    RefusedLocally,  // the client library would not send it (too long for a request)
    NoConnection,
};

// The results of the operator port's calls.
enum class FeedResult {
    Ok,
    Gone,         // the changes asked for are no longer held: take a snapshot
    NoFeed,       // no change log (404), or no operator port
    Refused,      // any other refusal, such as 503 while the port is busy
    NoConnection, // no answer, or one that is not the operator port's
};

class LocalDaemon {
public:
    explicit LocalDaemon(unsigned short port, unsigned short operatorPort = 0)
        : m_Port(port), m_OperatorPort(operatorPort) {}

    // The whole table, and a hash of it. When the hash equals knownHash the
    // table is the one seen before and entries stays empty: most dumps of
    // a quiet table cost no copy.
    LocalResult dump(std::vector<LocalEntry>& entries, uint64_t& hash, uint64_t knownHash) const;
    // The stored content byte for byte: a lookup with the query "%p", which
    // the substitution turns back into itself.
    LocalResult lookupExact(const std::string& key, std::string& content) const;
    LocalResult publish(const std::string& key, const std::string& content) const;
    LocalResult remove(const std::string& key) const;
    // Whether the main port answers at all (a lookup of a key that need
    // not exist).
    bool answers() const;

    // The whole table on the operator port, at one revision.
    FeedResult snapshot(FeedPage& page) const;
    // The changes after since in epoch, waiting up to waitSeconds for one.
    FeedResult changes(uint64_t since, const std::string& epoch, int waitSeconds,
                       FeedPage& page) const;

    unsigned short port() const { return m_Port; }
    unsigned short operatorPort() const { return m_OperatorPort; }

    static constexpr int kTimeoutMs = 5000;
    static constexpr int kDumpTimeoutMs = 20000;

private:
    unsigned short m_Port;
    unsigned short m_OperatorPort; // 0: none
};

} // namespace mirror

#endif
