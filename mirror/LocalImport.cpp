#include "LocalImport.h"

#include "ContentHash.h"
#include "HostNames.h"

#include <algorithm>
#include <cstring>

namespace mirror {

namespace {

const char kRefusedTag[] = "daemon-refused";

// Bytes that the dump page shows as something else (or not at all), and
// the entities' first byte.
const char kRewrittenByDump[] = "\r\n \"<>&";

const size_t kFleetPrefixSize = std::strlen(kFleetPrefix);

std::string HostOf(const std::string& suffix) { return suffix.substr(0, suffix.find('/')); }

std::string SuffixOf(const std::string& localKey) { return localKey.substr(kFleetPrefixSize); }

} // namespace

const std::string& LocalImport::DesiredKey(Rows::const_iterator row) {
    return row->second.desiredKey ? *row->second.desiredKey : row->first;
}

const std::string& LocalImport::AppliedKey(Rows::const_iterator row) {
    return row->second.appliedKey ? *row->second.appliedKey : row->first;
}

void LocalImport::Spell(std::unique_ptr<std::string>& field, const std::string& rowKey,
                        const std::string& key) {
    if (key == rowKey)
        field.reset();
    else
        field = std::make_unique<std::string>(key);
}

void LocalImport::update(const FleetChanges& changes) {
    if (!changes.synced)
        return;
    m_HaveDesired = true;
    bool names = changes.whole;
    for (const std::string& suffix : changes.suffixes)
        names = names || IsNameKey(suffix);
    // A host that stops holding its name loses its mappings in the view
    // (BoundedFleet), each a change here; one that starts holding it has
    // none there until the next whole read.
    if (names)
        m_Accepted = AcceptedHosts(m_View.nameSnapshot().entries, m_OwnName, m_Reporter);
    m_View.read([&](const Entries& entries) {
        if (changes.whole) {
            updateWhole(entries);
            return;
        }
        std::vector<std::string> suffixes = changes.suffixes;
        std::sort(suffixes.begin(), suffixes.end());
        suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
        for (const std::string& suffix : suffixes)
            if (!IsNameKey(suffix))
                resolve(suffix, entries);
    });
}

void LocalImport::updateWhole(const Entries& entries) {
    m_Variants.clear();
    for (auto& [key, row] : m_Rows)
        row.desired = false;
    std::string localKey;
    for (const auto& [suffix, value] : entries) {
        if (IsNameKey(suffix) || !acceptable(suffix, value))
            continue;
        localKey = LocalKeyOf(suffix);
        auto row = m_Rows.find(localKey);
        if (row == m_Rows.end())
            row = m_Rows.emplace(localKey, Row()).first;
        if (row->second.desired) {
            // Another spelling came first (in key order): the later write wins.
            const std::string held = SuffixOf(DesiredKey(row));
            auto heldValue = entries.find(held);
            std::vector<std::string>& variants = m_Variants[localKey];
            if (heldValue != entries.end() && heldValue->second.modRevision >= value.modRevision) {
                variants.push_back(suffix);
                continue;
            }
            variants.push_back(held);
        }
        row->second.desired = true;
        Spell(row->second.desiredKey, row->first, localKey);
    }
    for (auto row = m_Rows.begin(); row != m_Rows.end(); ++row)
        enqueue(row);
}

bool LocalImport::acceptable(const std::string& suffix, const FleetValue& value) {
    std::string localKey;
    return m_Accepted.count(HostOf(suffix)) != 0 &&
           ImportableMapping(suffix, value, localKey, m_Reporter);
}

void LocalImport::resolve(const std::string& suffix, const Entries& entries) {
    const std::string localKey = LocalKeyOf(suffix);
    auto row = m_Rows.find(localKey);
    auto variants = m_Variants.find(localKey);
    // Every key below hosts/ that asks for this local key is among these.
    std::vector<std::string> candidates{suffix};
    if (row != m_Rows.end() && row->second.desired)
        candidates.push_back(SuffixOf(DesiredKey(row)));
    if (variants != m_Variants.end())
        candidates.insert(candidates.end(), variants->second.begin(), variants->second.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The one written last wins; of two written at once, the first in key
    // order.
    const std::string* winner = nullptr;
    int64_t winnerRevision = 0;
    std::vector<std::string> others;
    for (const std::string& candidate : candidates) {
        auto entry = entries.find(candidate);
        if (entry == entries.end() || !acceptable(candidate, entry->second))
            continue;
        if (winner == nullptr || entry->second.modRevision > winnerRevision) {
            if (winner != nullptr)
                others.push_back(*winner);
            winner = &candidate;
            winnerRevision = entry->second.modRevision;
        } else {
            others.push_back(candidate);
        }
    }
    if (others.empty()) {
        if (variants != m_Variants.end())
            m_Variants.erase(variants);
    } else {
        m_Variants[localKey] = std::move(others);
    }
    if (winner != nullptr) {
        const std::string winnerKey = LocalKeyOf(*winner);
        if (row == m_Rows.end())
            row = m_Rows.emplace(winnerKey, Row()).first;
        row->second.desired = true;
        Spell(row->second.desiredKey, row->first, winnerKey);
    } else if (row != m_Rows.end()) {
        row->second.desired = false;
    }
    if (row != m_Rows.end())
        enqueue(row);
}

void LocalImport::enqueue(Rows::iterator row) {
    if (row->second.queued)
        return;
    row->second.queued = true;
    m_Queue.push_back(row);
}

void LocalImport::dropIfEmpty(Rows::iterator row) {
    const Row& r = row->second;
    if (!r.desired && !r.applied && !r.queued && !r.tooLong)
        m_Rows.erase(row);
}

void LocalImport::queueDueRetries(Clock::time_point now) {
    for (const auto& [key, at] : m_RetryAt) {
        if (now < at)
            continue;
        auto row = m_Rows.find(key);
        if (row != m_Rows.end())
            enqueue(row);
    }
}

void LocalImport::keyDone() {
    ++m_ProgressDone;
    if (!m_Progress)
        return;
    // Changes that come while it runs join it.
    m_Progress->grow(m_ProgressDone + m_Queue.size() + m_InFlight.size());
    m_Progress->advance(m_ProgressDone);
}

void LocalImport::dispatchNext(Clock::time_point now) {
    Rows::iterator row = m_Queue.front();
    m_Queue.pop_front();
    Row& r = row->second;
    r.queued = false;
    std::string content;
    bool wanted = false;
    if (r.desired) {
        const std::string suffix = SuffixOf(DesiredKey(row));
        wanted = m_View.read([&](const Entries& entries) {
            auto entry = entries.find(suffix);
            if (entry == entries.end())
                return false; // gone since: its change is on its way
            content = entry->second.value;
            return content.find('\0') == std::string::npos;
        });
    }
    const uint64_t hash = wanted ? ContentHash(content) : 0;
    if (r.tooLong && (!wanted || r.tooLongHash != hash)) {
        m_Reporter.clear("long:" + FoldCase(row->first));
        r.tooLong = false;
    }
    if (!r.desired)
        m_RetryAt.erase(row->first);
    LocalOp op;
    if (wanted) {
        bool same = r.applied && r.appliedHash == hash;
        auto retry = m_RetryAt.find(row->first);
        bool waiting = retry != m_RetryAt.end() && now < retry->second;
        if (same || waiting || r.tooLong) {
            keyDone();
            return;
        }
        op.key = DesiredKey(row);
        op.content = std::move(content);
    } else if (!r.desired && r.applied) {
        op.remove = true;
        op.key = AppliedKey(row);
    } else {
        keyDone();
        dropIfEmpty(row);
        return;
    }
    op.id = ++m_NextId;
    InFlight& flight = m_InFlight[op.id];
    flight.row = row;
    flight.hash = hash;
    flight.op = op;
    m_Pool.submit(std::move(op));
}

bool LocalImport::finishOne(Clock::time_point now) {
    auto [id, result] = m_Pool.wait();
    auto found = m_InFlight.find(id);
    InFlight flight = std::move(found->second);
    m_InFlight.erase(found);
    Rows::iterator row = flight.row;
    Row& r = row->second;
    if (result == LocalResult::NoConnection) {
        enqueue(row);
        return false;
    }
    keyDone();
    if (flight.op.remove) {
        r.applied = false;
        dropIfEmpty(row);
        return true;
    }
    switch (result) {
    case LocalResult::Ok:
        // A content without the bytes that the dump page rewrites shows as
        // itself; any other is taken as the next dump shows it.
        r.applied = true;
        Spell(r.appliedKey, row->first, flight.op.key);
        r.appliedHash = flight.hash;
        r.shownKnown = flight.op.content.find_first_of(kRewrittenByDump) == std::string::npos;
        r.shownHash = flight.hash;
        m_RetryAt.erase(row->first);
        break;
    case LocalResult::RefusedByDaemon:
    case LocalResult::NotFound:
        m_RetryAt[row->first] = now + std::chrono::seconds(kRetrySeconds);
        m_Reporter.sayOnce(kRefusedTag, "the local daemon refused to store \"" +
                                            Printable(flight.op.key) +
                                            "\" (is its table full?); refused mappings are "
                                            "tried again every 5 s");
        break;
    case LocalResult::RefusedLocally:
        r.tooLong = true;
        r.tooLongHash = flight.hash;
        m_Reporter.sayOnce("long:" + FoldCase(row->first),
                           "not imported: \"" + Printable(flight.op.key) +
                               "\" with its content is too long for a request");
        break;
    case LocalResult::NoConnection:
        break;
    }
    return true;
}

bool LocalImport::apply(Clock::time_point now, Clock::time_point until) {
    m_Unfinished = false;
    if (!m_HaveDesired)
        return true;
    queueDueRetries(now);
    if (!m_Progress && m_Queue.size() > Progress::kMinKeys) {
        m_ProgressDone = 0;
        m_Progress.emplace(m_Reporter, "importing into the local table", m_Queue.size());
    }
    bool reached = true;
    while (reached) {
        while (m_InFlight.size() < m_Pool.threads() && !m_Queue.empty() && Clock::now() < until)
            dispatchNext(now);
        if (m_InFlight.empty())
            break;
        reached = finishOne(now);
    }
    while (!m_InFlight.empty())
        finishOne(now);
    if (!reached)
        return false;
    m_Unfinished = !m_Queue.empty();
    if (!m_Unfinished && m_Progress) {
        m_Progress->finish();
        m_Progress.reset();
    }
    if (m_RetryAt.empty())
        m_Reporter.clear(kRefusedTag);
    return true;
}

bool LocalImport::reconcile(const FleetRows& rows, Clock::time_point now) {
    return finishReconcile(compare(rows), now);
}

std::vector<std::string> LocalImport::compare(const FleetRows& rows) {
    std::vector<std::string> planted;
    if (!m_HaveDesired)
        return planted;
    // Both are in the same order: one walk through them side by side.
    const FoldedLess less;
    auto row = m_Rows.begin();
    auto table = rows.begin();
    while (row != m_Rows.end() || table != rows.end()) {
        bool onlyRow =
            table == rows.end() || (row != m_Rows.end() && less(row->first, table->first));
        bool onlyTable = !onlyRow && (row == m_Rows.end() || less(table->first, row->first));
        if (onlyTable) {
            planted.push_back((table++)->first);
            continue;
        }
        auto next = std::next(row);
        Row& r = row->second;
        bool present = !onlyRow;
        if (r.applied) {
            bool keep = present;
            if (keep && r.shownKnown && r.shownHash != table->second)
                keep = false; // a program overwrote it
            if (keep && !r.shownKnown) {
                r.shownHash = table->second;
                r.shownKnown = true;
            }
            if (!keep) {
                r.applied = false;
                if (r.desired)
                    enqueue(row);
            }
        }
        if (present && !r.applied && !r.desired)
            planted.push_back(table->first);
        dropIfEmpty(row);
        row = next;
        if (present)
            ++table;
    }
    return planted;
}

bool LocalImport::finishReconcile(const std::vector<std::string>& planted, Clock::time_point now) {
    if (!m_HaveDesired)
        return true;
    for (const std::string& key : planted) {
        LocalOp op;
        op.remove = true;
        op.key = key;
        if (m_Pool.sendNow(op) == LocalResult::NoConnection)
            return false;
    }
    return apply(now);
}

bool LocalImport::holds(const std::string& localKey,
                        const std::optional<std::string>& content) const {
    auto row = m_Rows.find(localKey);
    bool applied = row != m_Rows.end() && row->second.applied;
    if (!content)
        return !applied;
    return applied && AppliedKey(row) == localKey &&
           row->second.appliedHash == ContentHash(*content);
}

bool LocalImport::retryDue(Clock::time_point now) const {
    for (const auto& [key, at] : m_RetryAt)
        if (at <= now)
            return true;
    return false;
}

void LocalImport::withdraw() {
    bool reached = true;
    auto row = m_Rows.begin();
    size_t inFlight = 0;
    for (;;) {
        while (reached && inFlight < m_Pool.threads() && row != m_Rows.end()) {
            if (row->second.applied) {
                LocalOp op;
                op.remove = true;
                op.key = AppliedKey(row);
                m_Pool.submit(std::move(op));
                ++inFlight;
            }
            ++row;
        }
        if (inFlight == 0)
            break;
        --inFlight;
        reached = m_Pool.wait().second != LocalResult::NoConnection && reached;
    }
    m_Rows.clear();
    m_Queue.clear();
    m_Variants.clear();
}

DesiredFleet LocalImport::desired() const {
    DesiredFleet desired;
    m_View.read([&](const Entries& entries) {
        for (auto row = m_Rows.begin(); row != m_Rows.end(); ++row) {
            if (!row->second.desired)
                continue;
            const std::string& key = DesiredKey(row);
            auto entry = entries.find(SuffixOf(key));
            ImportedMapping mapping{key, "", 0};
            if (entry != entries.end()) {
                mapping.content = entry->second.value;
                mapping.modRevision = entry->second.modRevision;
            }
            desired[FoldCase(key)] = mapping;
        }
    });
    return desired;
}

} // namespace mirror
