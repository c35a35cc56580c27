// The local vantreld, reached only through the client library. One object
// per thread; it holds nothing but where the daemon is.
#ifndef VANTRELD_MIRROR_LOCALDAEMON_H
#define VANTRELD_MIRROR_LOCALDAEMON_H

#include <cstdint>
#include <string>
#include <vector>

namespace mirror {

// One row of a dump: the key and the content as the dump page shows it
// (not every byte of a content survives the page).
struct LocalEntry {
    std::string key;
    std::string shown;
};

enum class LocalResult {
    Ok,
    NotFound,
    RefusedByDaemon, // the daemon answered with a refusal (its table bound: 500)
    RefusedLocally,  // the client library would not send it (too long for a request)
    NoConnection,
};

class LocalDaemon {
public:
    explicit LocalDaemon(unsigned short port) : m_Port(port) {}

    // The whole table, and a hash of it. When the hash equals knownHash the
    // table is the one seen before and entries stays empty: most dumps of
    // a quiet table cost no copy.
    LocalResult dump(std::vector<LocalEntry>& entries, uint64_t& hash, uint64_t knownHash) const;
    // The stored content byte for byte: a lookup with the query "%p", which
    // the substitution turns back into itself.
    LocalResult lookupExact(const std::string& key, std::string& content) const;
    LocalResult publish(const std::string& key, const std::string& content) const;
    LocalResult remove(const std::string& key) const;

    unsigned short port() const { return m_Port; }

    static constexpr int kTimeoutMs = 5000;
    static constexpr int kDumpTimeoutMs = 20000;

private:
    unsigned short m_Port;
};

} // namespace mirror

#endif
