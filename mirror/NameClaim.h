// This host's claim on its name in the fleet: the name key
// <prefix>hosts/<name>, created only if absent, under a lease of its own
// that a LeaseKeeper keeps alive (HostNames.h says who holds a name). Lives on the main
// loop's thread only.
//
// The export runs only while the name is held: a second mirror with the same
// name, or with a name that differs only in letter case from a live host's,
// exports nothing and says so once, until the holder leaves. A name key that
// someone overwrote or deleted is put back within a second; one overwritten
// keeps its creation, and so the name.
//
// The lease outlives the export's by a second, so that a mirror that is
// killed loses its mappings before its name.
#ifndef VANTRELD_MIRROR_NAMECLAIM_H
#define VANTRELD_MIRROR_NAMECLAIM_H

#include "EtcdGateway.h"
#include "FleetView.h"
#include "LeaseKeeper.h"
#include "Reporter.h"

#include <chrono>
#include <string>
#include <vector>

namespace mirror {

class NameClaim {
public:
    using Clock = std::chrono::steady_clock;

    NameClaim(EtcdAccess etcd, const std::string& hostsPrefix, std::string name, long ttlSeconds,
              Reporter& reporter)
        : m_Gateway(etcd), m_Keeper(std::move(etcd)), m_Key(hostsPrefix + name),
          m_Name(std::move(name)), m_TtlSeconds(ttlSeconds + 1), m_Reporter(reporter) {}

    // Takes what the fleet holds now: this host's name key and the name keys
    // of the other spellings of its name.
    void observe(const FleetSnapshot& snapshot);

    // Claims and repairs, and claims again under a new lease when the kept
    // one was lost; true while the name is held.
    bool step(Clock::time_point now);

    // Revokes the lease: the name is free at once.
    void withdraw();

    static constexpr long kRetryMs = 1000;

private:
    bool ensureLease();
    void claim();
    void refuse(const std::string& holder);

    EtcdGateway m_Gateway;
    LeaseKeeper m_Keeper;
    const std::string m_Key; // <prefix>hosts/<name>
    const std::string m_Name;
    const long m_TtlSeconds;
    Reporter& m_Reporter;

    bool m_Observed = false;  // a whole view of the fleet has been seen
    bool m_NeedsClaim = true; // the name key is not known to be ours
    std::string m_Rival;      // another spelling that holds the name, or empty
    int64_t m_Lease = 0;
    long m_GrantedTtl = 0;
    int64_t m_ClaimRevision = 0; // creation of our name key
    bool m_KeyHeld = false;      // our name key is ours
    Clock::time_point m_NextTry;
};

} // namespace mirror

#endif
