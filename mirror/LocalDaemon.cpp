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
