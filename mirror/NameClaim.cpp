#include "NameClaim.h"

#include "FleetKeys.h"
#include "HostNames.h"

namespace mirror {

namespace {

const char kTag[] = "name";

} // namespace

void NameClaim::observe(const FleetSnapshot& snapshot) {
    if (!snapshot.synced)
        return;
    m_Observed = true;
    auto own = snapshot.entries.find(m_Name);
    bool ours = own != snapshot.entries.end() && m_Lease != 0 && own->second.lease == m_Lease;
    // The view lags behind our own claim for a moment; a key that is not
    // there or not ours is looked at in etcd itself.
    if (!ours)
        m_NeedsClaim = true;
    m_Rival.clear();
    const std::string folded = FoldCase(m_Name);
    for (const auto& [suffix, value] : snapshot.entries) {
        if (suffix == m_Name || !IsNameKey(suffix) || value.lease == 0 ||
            FoldCase(suffix) != folded)
            continue;
        if (m_ClaimRevision == 0 || value.createRevision < m_ClaimRevision)
            m_Rival = suffix;
    }
}

bool NameClaim::ensureLease() {
    if (m_Lease != 0)
        return true;
    if (m_Gateway.grantLease(m_TtlSeconds, m_Lease, m_GrantedTtl) != EtcdStatus::Ok) {
        m_Lease = 0;
        return false;
    }
    m_Keeper.keep(m_Lease, m_GrantedTtl);
    m_KeyHeld = false;
    return true;
}

void NameClaim::refuse(const std::string& holder) {
    m_Reporter.sayOnce(kTag, "this host's name \"" + Printable(m_Name) + "\" is held by " + holder +
                                 "; nothing is exported while that host holds it");
}

void NameClaim::claim() {
    bool created = false;
    EtcdKeyValue holder;
    if (m_Gateway.createIfAbsent(m_Key, m_Name, m_Lease, created, holder) != EtcdStatus::Ok)
        return;
    if (created || holder.lease == m_Lease) {
        m_ClaimRevision = holder.createRevision;
        m_KeyHeld = true;
    } else if (holder.lease == 0 || holder.createRevision == m_ClaimRevision) {
        // Overwritten since we made it, or left without a lease (it would
        // hold the name for ever): put back under our lease.
        if (m_Gateway.txn({{false, m_Key, m_Name, m_Lease}}) != EtcdStatus::Ok)
            return;
        m_ClaimRevision = holder.createRevision;
        m_KeyHeld = true;
    } else {
        m_KeyHeld = false;
        refuse("another live mirror of that name");
    }
    m_NeedsClaim = !m_KeyHeld;
}

bool NameClaim::step(Clock::time_point now) {
    if (m_Lease != 0 && m_Keeper.lost()) {
        m_Lease = 0; // expired: claim again under a new one
        m_KeyHeld = false;
        m_NeedsClaim = true;
    }
    if (m_Observed && m_NeedsClaim && now >= m_NextTry) {
        m_NextTry = now + std::chrono::milliseconds(kRetryMs);
        if (ensureLease())
            claim();
    }
    bool held = m_KeyHeld && m_Rival.empty();
    if (m_KeyHeld && !m_Rival.empty())
        refuse("the live host \"" + Printable(m_Rival) +
               "\" (the names differ only in letter case)");
    if (held)
        m_Reporter.clear(kTag);
    return held;
}

void NameClaim::withdraw() {
    m_Keeper.drop();
    if (m_Lease != 0)
        m_Gateway.revokeLease(m_Lease);
    m_Lease = 0;
    m_KeyHeld = false;
}

} // namespace mirror
