#include "Exporter.h"

#include "Progress.h"

#include <algorithm>

namespace mirror {

namespace {

// Bounds of one transaction besides the operation count.
const size_t kMaxTxnBytes = size_t(512) * 1024;

// Etcd's code for "requested lease not found".
const int kCodeNotFound = 5;

} // namespace

std::set<std::string> Exporter::sweepKeys(size_t tableSize) {
    // Each dump owes the sweep a kSweepCycles-th part of the table: those
    // keys are read again whatever the dump shows.
    m_SweepCredit += double(tableSize) / kSweepCycles;
    size_t count = std::min(m_Shown.size(), size_t(m_SweepCredit));
    m_SweepCredit -= double(count);
    std::set<std::string> keys;
    if (count == 0)
        return keys;
    m_SweepCursor %= m_Shown.size();
    auto it = std::next(m_Shown.begin(), long(m_SweepCursor));
    for (size_t i = 0; i < count; ++i) {
        if (it == m_Shown.end())
            it = m_Shown.begin();
        keys.insert(it->first);
        ++it;
    }
    m_SweepCursor += count;
    return keys;
}

bool Exporter::readExact(const std::set<std::string>& keys) {
    for (const std::string& key : keys) {
        std::string content;
        LocalResult result = m_Daemon.lookupExact(key, content);
        if (result == LocalResult::NoConnection)
            return false;
        m_Exact.erase(key);
        if (result == LocalResult::Ok) {
            m_Exact[key] = content;
            if (m_Unreadable.erase(key) != 0)
                m_Reporter.clear("unreadable:" + key);
        } else if (result != LocalResult::NotFound) {
            m_Unreadable.insert(key);
            m_Reporter.sayOnce("unreadable:" + key,
                               "not exported: \"" + Printable(key) +
                                   "\": its content is longer than a lookup returns");
        }
    }
    return true;
}

bool Exporter::sweepOnly() {
    m_CompareAll = true;
    return readExact(sweepKeys(m_Shown.size()));
}

void Exporter::forgetUnreadable() {
    for (const std::string& key : m_Unreadable)
        m_Reporter.clear("unreadable:" + key);
    m_Unreadable.clear();
}

void Exporter::replaceLocal(std::map<std::string, std::string> own) {
    forgetUnreadable();
    m_Shown.clear();
    m_Exact.swap(own);
    m_Changed.clear();
    m_CompareAll = true;
}

void Exporter::changeLocal(const std::string& key, const std::optional<std::string>& content) {
    if (content)
        m_Exact[key] = *content;
    else
        m_Exact.erase(key);
    m_Changed.insert(key);
}

bool Exporter::readLocal(const std::vector<LocalEntry>& ownRows) {
    std::map<std::string, std::string> shown;
    for (const LocalEntry& row : ownRows)
        shown[row.key] = row.shown;
    std::set<std::string> toRead = sweepKeys(shown.size());
    for (const auto& [key, text] : shown) {
        auto previous = m_Shown.find(key);
        if (previous == m_Shown.end() || previous->second != text)
            toRead.insert(key);
    }
    // Keys swept but gone from this dump are dropped below.
    for (auto it = toRead.begin(); it != toRead.end();)
        it = shown.count(*it) == 0 ? toRead.erase(it) : std::next(it);
    if (!readExact(toRead))
        return false;
    for (auto it = m_Exact.begin(); it != m_Exact.end();)
        it = shown.count(it->first) == 0 ? m_Exact.erase(it) : std::next(it);
    for (auto it = m_Unreadable.begin(); it != m_Unreadable.end();) {
        if (shown.count(*it) != 0) {
            ++it;
            continue;
        }
        m_Reporter.clear("unreadable:" + *it);
        it = m_Unreadable.erase(it);
    }
    m_Shown.swap(shown);
    m_CompareAll = true;
    return true;
}

void Exporter::failed() {
    m_NeedsResync = true;
    if (m_Gateway.lastErrorCode() == kCodeNotFound)
        leaseLost(); // a new one at the resynchronisation
    else
        m_Health.lost(Direction::Export, m_Gateway.lastError());
}

void Exporter::leaseLost() {
    if (m_Lease == 0)
        return;
    m_Reporter.say("lease " + std::to_string(m_Lease) + " lost: it ran out at " +
                   m_Keeper.expiryText() + " (etcd not reached within its " +
                   std::to_string(m_GrantedTtl) +
                   " s); this host's mappings are written again under a new one");
    m_Keeper.drop();
    m_Lease = 0;
    m_NeedsResync = true;
    m_Rewriting = true;
}

void Exporter::setActive(bool active) {
    if (m_Active && !active) {
        // Another mirror holds the name: our lease is let run out.
        m_Keeper.drop();
        m_Lease = 0;
        m_NeedsResync = true;
    }
    m_Active = active;
}

bool Exporter::resync() {
    if (m_Lease != 0) {
        bool alive = false;
        EtcdStatus status = m_Gateway.keepAlive(m_Lease, alive);
        if (status != EtcdStatus::Ok) {
            failed();
            return false;
        }
        if (!alive)
            leaseLost();
    }
    if (m_Lease == 0) {
        if (m_Gateway.grantLease(m_TtlSeconds, m_Lease, m_GrantedTtl) != EtcdStatus::Ok) {
            m_Lease = 0;
            failed();
            return false;
        }
        m_Keeper.keep(m_Lease, m_GrantedTtl);
    }
    std::vector<EtcdKeyValue> kvs;
    int64_t revision = 0;
    if (m_Gateway.rangePrefix(m_HostPrefix, kvs, revision) != EtcdStatus::Ok) {
        failed();
        return false;
    }
    m_InEtcd.clear();
    m_Foreign.clear();
    for (const EtcdKeyValue& kv : kvs) {
        std::string key = kv.key.substr(m_HostPrefix.size());
        if (kv.lease == m_Lease)
            m_InEtcd[key] = kv.value;
        else
            m_Foreign.insert(key);
    }
    m_NeedsResync = false;
    return true;
}

bool Exporter::writeOps(const std::vector<EtcdOp>& ops) {
    Progress progress(m_Reporter, "exporting to etcd", ops.size());
    size_t start = 0;
    while (start < ops.size()) {
        size_t end = start;
        size_t bytes = 0;
        while (
            end < ops.size() && end - start < EtcdGateway::kMaxTxnOps &&
            (end == start || bytes + ops[end].key.size() + ops[end].value.size() <= kMaxTxnBytes)) {
            bytes += ops[end].key.size() + ops[end].value.size();
            ++end;
        }
        std::vector<EtcdOp> batch(ops.begin() + long(start), ops.begin() + long(end));
        if (m_Gateway.txn(batch) != EtcdStatus::Ok) {
            failed();
            return false;
        }
        m_LastWriteRevision = m_Gateway.lastRevision();
        for (const EtcdOp& op : batch) {
            std::string key = op.key.substr(m_HostPrefix.size());
            m_Foreign.erase(key);
            if (op.isDelete)
                m_InEtcd.erase(key);
            else
                m_InEtcd[key] = op.value;
        }
        start = end;
        progress.advance(start);
    }
    progress.finish();
    return true;
}

// Deletions first: when a key changes only its letter case, the old
// spelling leaves before the new one arrives.
void Exporter::diffAll(std::vector<EtcdOp>& ops) const {
    for (const auto& [key, content] : m_InEtcd)
        if (m_Exact.count(key) == 0)
            ops.push_back({true, m_HostPrefix + key, std::string(), 0});
    for (const std::string& key : m_Foreign)
        if (m_Exact.count(key) == 0)
            ops.push_back({true, m_HostPrefix + key, std::string(), 0});
    for (const auto& [key, content] : m_Exact) {
        auto there = m_InEtcd.find(key);
        if (there == m_InEtcd.end() || there->second != content)
            ops.push_back({false, m_HostPrefix + key, content, m_Lease});
    }
}

void Exporter::diffChanged(std::vector<EtcdOp>& ops) const {
    for (const std::string& key : m_Changed)
        if (m_Exact.count(key) == 0 && (m_InEtcd.count(key) != 0 || m_Foreign.count(key) != 0))
            ops.push_back({true, m_HostPrefix + key, std::string(), 0});
    for (const std::string& key : m_Changed) {
        auto exact = m_Exact.find(key);
        if (exact == m_Exact.end())
            continue;
        auto there = m_InEtcd.find(key);
        if (there == m_InEtcd.end() || there->second != exact->second)
            ops.push_back({false, m_HostPrefix + key, exact->second, m_Lease});
    }
}

void Exporter::syncEtcd(Clock::time_point now) {
    if (!m_Active)
        return;
    bool resynced = false;
    if (m_Keeper.lost()) {
        leaseLost();
        m_NextResync = now;
    }
    if (m_NeedsResync) {
        if (now < m_NextResync)
            return;
        m_NextResync = now + std::chrono::milliseconds(kRetryMs);
        if (!resync())
            return;
        resynced = true;
    }
    if (!resynced && !m_CompareAll && m_Changed.empty())
        return;
    std::vector<EtcdOp> ops;
    if (resynced || m_CompareAll)
        diffAll(ops);
    else
        diffChanged(ops);
    // A write that fails asks for a resynchronisation, which compares
    // everything again.
    m_Changed.clear();
    m_CompareAll = false;
    if (!writeOps(ops))
        return;
    if (resynced && m_Rewriting) {
        m_Rewriting = false;
        m_Reporter.say("lease " + std::to_string(m_Lease) + " granted after the loss; " +
                       std::to_string(ops.size()) + " keys written again");
    }
    if (resynced)
        m_Health.restored(Direction::Export, m_Gateway.currentEndpoint());
}

void Exporter::repair(Clock::time_point now) {
    m_NeedsResync = true;
    m_NextResync = now;
}

void Exporter::withdraw() {
    m_Keeper.drop();
    if (m_Lease != 0)
        m_Gateway.revokeLease(m_Lease);
    m_Lease = 0;
}

} // namespace mirror
