#include "LocalImport.h"

#include "FleetKeys.h"

#include <set>

namespace mirror {

namespace {

const char kRefusedTag[] = "daemon-refused";

// Bytes that the dump page shows as something else (or not at all), and
// the entities' first byte.
const char kRewrittenByDump[] = "\r\n \"<>&";

} // namespace

void LocalImport::setDesired(DesiredFleet desired) {
    m_Desired = std::move(desired);
    m_HaveDesired = true;
    for (auto it = m_TooLong.begin(); it != m_TooLong.end();) {
        auto wanted = m_Desired.find(it->first);
        if (wanted == m_Desired.end() || wanted->second.content != it->second) {
            m_Reporter.clear("long:" + it->first);
            it = m_TooLong.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_RetryAt.begin(); it != m_RetryAt.end();)
        it = m_Desired.count(it->first) == 0 ? m_RetryAt.erase(it) : std::next(it);
}

LocalResult LocalImport::publishMapping(const std::string& folded, const ImportedMapping& mapping,
                                        Clock::time_point now) {
    LocalResult result = m_Daemon.publish(mapping.localKey, mapping.content);
    switch (result) {
    case LocalResult::Ok:
        // A content without the bytes that the dump page rewrites shows as
        // itself; any other is taken as the next dump shows it.
        m_Applied[folded] =
            Applied{mapping.localKey, mapping.content, mapping.content,
                    mapping.content.find_first_of(kRewrittenByDump) == std::string::npos};
        m_RetryAt.erase(folded);
        break;
    case LocalResult::RefusedByDaemon:
    case LocalResult::NotFound:
        m_RetryAt[folded] = now + std::chrono::seconds(kRetrySeconds);
        m_Reporter.sayOnce(kRefusedTag, "the local daemon refused to store \"" +
                                            Printable(mapping.localKey) +
                                            "\" (is its table full?); refused mappings are "
                                            "tried again every 5 s");
        break;
    case LocalResult::RefusedLocally:
        m_TooLong[folded] = mapping.content;
        m_Reporter.sayOnce("long:" + folded, "not imported: \"" + Printable(mapping.localKey) +
                                                 "\" with its content is too long for a request");
        break;
    case LocalResult::NoConnection:
        break;
    }
    return result;
}

bool LocalImport::apply(Clock::time_point now, Clock::time_point until) {
    m_Unfinished = false;
    if (!m_HaveDesired)
        return true;
    for (const auto& [folded, mapping] : m_Desired) {
        auto applied = m_Applied.find(folded);
        if (applied != m_Applied.end() && applied->second.content == mapping.content)
            continue;
        auto retry = m_RetryAt.find(folded);
        if (retry != m_RetryAt.end() && now < retry->second)
            continue;
        auto tooLong = m_TooLong.find(folded);
        if (tooLong != m_TooLong.end() && tooLong->second == mapping.content)
            continue;
        if (Clock::now() >= until) {
            m_Unfinished = true;
            return true;
        }
        if (publishMapping(folded, mapping, now) == LocalResult::NoConnection)
            return false;
    }
    for (auto it = m_Applied.begin(); it != m_Applied.end();) {
        if (m_Desired.count(it->first) != 0) {
            ++it;
            continue;
        }
        LocalResult result = m_Daemon.remove(it->second.localKey);
        if (result == LocalResult::NoConnection)
            return false;
        it = m_Applied.erase(it);
    }
    if (m_RetryAt.empty())
        m_Reporter.clear(kRefusedTag);
    return true;
}

bool LocalImport::reconcile(const std::vector<LocalEntry>& fleetRows, Clock::time_point now) {
    if (!m_HaveDesired)
        return true;
    std::map<std::string, const LocalEntry*> present;
    for (const LocalEntry& row : fleetRows)
        present[FoldCase(row.key)] = &row;
    for (auto it = m_Applied.begin(); it != m_Applied.end();) {
        auto row = present.find(it->first);
        bool keep = row != present.end();
        if (keep && it->second.shownKnown && it->second.shown != row->second->shown)
            keep = false; // a program overwrote it
        if (keep && !it->second.shownKnown) {
            it->second.shown = row->second->shown;
            it->second.shownKnown = true;
        }
        it = keep ? std::next(it) : m_Applied.erase(it);
    }
    for (const auto& [folded, row] : present) {
        if (m_Applied.count(folded) != 0 || m_Desired.count(folded) != 0)
            continue;
        if (m_Daemon.remove(row->key) == LocalResult::NoConnection)
            return false;
    }
    return apply(now);
}

bool LocalImport::holds(const std::string& localKey,
                        const std::optional<std::string>& content) const {
    auto applied = m_Applied.find(FoldCase(localKey));
    if (!content)
        return applied == m_Applied.end();
    return applied != m_Applied.end() && applied->second.localKey == localKey &&
           applied->second.content == *content;
}

bool LocalImport::retryDue(Clock::time_point now) const {
    for (const auto& [folded, at] : m_RetryAt)
        if (at <= now)
            return true;
    return false;
}

void LocalImport::withdraw() {
    for (const auto& [folded, applied] : m_Applied)
        if (m_Daemon.remove(applied.localKey) == LocalResult::NoConnection)
            break;
    m_Applied.clear();
}

} // namespace mirror
