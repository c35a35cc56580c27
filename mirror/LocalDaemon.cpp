#include "LocalDaemon.h"

#include <vantreld_client.h>

namespace mirror {

namespace {

const char kHost[] = "127.0.0.1";

LocalResult FromStatus(int status, size_t replyLength) {
    switch (status) {
    case VLC_OK:
        return LocalResult::Ok;
    case VLC_NOT_FOUND:
        return LocalResult::NotFound;
    case VLC_REFUSED:
        // The library hands back what the daemon sent; nothing means it
        // refused to send the request at all.
        return replyLength > 0 ? LocalResult::RefusedByDaemon : LocalResult::RefusedLocally;
    default:
        return LocalResult::NoConnection;
    }
}

FeedResult FromFeedStatus(int status) {
    switch (status) {
    case VLC_OK:
        return FeedResult::Ok;
    case VLC_GONE:
        return FeedResult::Gone;
    case VLC_NOT_FOUND:
        return FeedResult::NoFeed;
    case VLC_REFUSED:
        return FeedResult::Refused;
    default:
        return FeedResult::NoConnection;
    }
}

// Copies the library's block into page and frees it.
void TakeFeed(vlc_feed* feed, FeedPage& page) {
    page = FeedPage();
    if (feed == nullptr)
        return;
    page.epoch = feed->epoch;
    page.revision = feed->revision;
    page.more = feed->more != 0;
    page.records.resize(feed->count);
    for (size_t i = 0; i < feed->count; ++i) {
        const vlc_record& from = feed->records[i];
        FeedRecord& to = page.records[i];
        to.revision = from.revision;
        to.kind = from.kind == VLC_DELETE        ? FeedRecord::Kind::Delete
                  : from.kind == VLC_DELETE_TREE ? FeedRecord::Kind::DeleteTree
                                                 : FeedRecord::Kind::Put;
        to.key.assign(from.key, from.key_length);
        to.content.assign(from.content, from.content_length);
    }
    vlc_free(feed);
}

// FNV-1a over every key and shown content, each with its terminating zero.
uint64_t HashRows(const vlc_mapping* mappings, size_t count) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i)
        for (const char* text : {mappings[i].key, mappings[i].shown_content}) {
            const char* p = text != nullptr ? text : "";
            do {
                hash = (hash ^ uint8_t(*p)) * 1099511628211ull;
            } while (*p++ != '\0');
        }
    return hash;
}

} // namespace

bool LocalDaemon::answers() const {
    char* bytes = nullptr;
    int status =
        vlc_lookup(kHost, m_Port, kTimeoutMs, "vantreld-mirror/probe", nullptr, &bytes, nullptr);
    vlc_free(bytes);
    return status == VLC_OK || status == VLC_NOT_FOUND;
}

FeedResult LocalDaemon::snapshot(FeedPage& page) const {
    if (m_OperatorPort == 0)
        return FeedResult::NoFeed;
    vlc_feed* feed = nullptr;
    int status = vlc_snapshot(kHost, m_OperatorPort, kDumpTimeoutMs, nullptr, &feed);
    TakeFeed(feed, page);
    return FromFeedStatus(status);
}

FeedResult LocalDaemon::changes(uint64_t since, const std::string& epoch, int waitSeconds,
                                FeedPage& page) const {
    if (m_OperatorPort == 0)
        return FeedResult::NoFeed;
    vlc_feed* feed = nullptr;
    int status = vlc_changes(kHost, m_OperatorPort, waitSeconds * 1000 + kDumpTimeoutMs, since,
                             epoch.c_str(), nullptr, waitSeconds, &feed);
    TakeFeed(feed, page);
    return FromFeedStatus(status);
}

LocalResult LocalDaemon::dump(std::vector<LocalEntry>& entries, uint64_t& hash,
                              uint64_t knownHash) const {
    vlc_mapping* mappings = nullptr;
    size_t count = 0;
    int status = vlc_dump(kHost, m_Port, kDumpTimeoutMs, &mappings, &count);
    entries.clear();
    hash = status == VLC_OK && mappings != nullptr ? HashRows(mappings, count) : 0;
    if (status == VLC_OK && mappings != nullptr && hash != knownHash) {
        entries.reserve(count);
        for (size_t i = 0; i < count; ++i)
            entries.push_back(
                {mappings[i].key != nullptr ? mappings[i].key : "",
                 mappings[i].shown_content != nullptr ? mappings[i].shown_content : ""});
    }
    vlc_free(mappings);
    return status == VLC_OK ? LocalResult::Ok : LocalResult::NoConnection;
}

LocalResult LocalDaemon::lookupExact(const std::string& key, std::string& content) const {
    char* bytes = nullptr;
    size_t length = 0;
    int status = vlc_lookup(kHost, m_Port, kTimeoutMs, key.c_str(), "%p", &bytes, &length);
    content.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    LocalResult result = FromStatus(status, bytes != nullptr ? length : 0);
    vlc_free(bytes);
    return result;
}

LocalResult LocalDaemon::publish(const std::string& key, const std::string& content) const {
    char* reply = nullptr;
    size_t length = 0;
    int status =
        vlc_publish(kHost, m_Port, kTimeoutMs, key.c_str(), content.c_str(), &reply, &length);
    LocalResult result = FromStatus(status, reply != nullptr ? length : 0);
    vlc_free(reply);
    return result;
}

LocalResult LocalDaemon::remove(const std::string& key) const {
    char* reply = nullptr;
    size_t length = 0;
    int status = vlc_delete(kHost, m_Port, kTimeoutMs, key.c_str(), &reply, &length);
    LocalResult result = FromStatus(status, reply != nullptr ? length : 0);
    vlc_free(reply);
    return result;
}

} // namespace mirror
