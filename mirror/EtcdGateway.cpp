/*
 * Speaks to etcd through its JSON gateway over HTTP. Unary requests go through call, which logs in
 * when needed, posts with the shared curl handle and moves on to the next endpoint when a member
 * cannot serve; the lease, transaction and range methods build the request and check the reply.
 * watchPrefix instead opens a stream on a handle of its own, where curl's callbacks cut the bytes
 * into lines, parse them and hand events to the caller. The current endpoint, token, last error
 * and last revision are shared by these methods without a lock, so one object must not be used by
 * two threads at once.
 */
#include "EtcdGateway.h"

#include "Base64.h"
#include "FleetKeys.h"
#include "Reporter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace mirror {

using nlohmann::json;

namespace {

// gRPC codes that mean "ask another member".
const int kCodeUnavailable = 14;
const int kCodeDeadlineExceeded = 4;
// The token expired or the member does not know it: authenticate again.
const int kCodeUnauthenticated = 16;

// Gives null for anything that is not an object, including the discarded value of a failed parse,
// so callers can look up fields without checking the parse first.
const json* Field(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The gateway writes 64-bit integers as decimal strings; numbers are
// accepted too. A missing field is 0 (the gateway leaves out zero values).
bool GetInt64(const json& object, const char* name, int64_t& value) {
    value = 0;
    const json* field = Field(object, name);
    if (field == nullptr)
        return true;
    if (field->is_number_integer()) {
        value = field->get<int64_t>();
        return true;
    }
    if (!field->is_string())
        return false;
    const std::string& text = field->get_ref<const std::string&>();
    // The longest 64-bit value, -9223372036854775808, has 20 characters.
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. Comparing end with the full length refuses trailing text such as "12x".
    errno = 0;
    long long parsed = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

// A base64 field; missing means empty (the gateway leaves out empty values).
bool GetBytes(const json& object, const char* name, std::string& bytes) {
    // Cleared first because DecodeBase64 leaves its output unchanged on failure, and a missing
    // field must read as empty.
    bytes.clear();
    const json* field = Field(object, name);
    if (field == nullptr)
        return true;
    if (!field->is_string())
        return false;
    return DecodeBase64(field->get_ref<const std::string&>(), bytes);
}

// When this returns false, kv may be partly filled and must not be used.
bool ParseKeyValue(const json& object, EtcdKeyValue& kv) {
    return object.is_object() && GetBytes(object, "key", kv.key) &&
           GetBytes(object, "value", kv.value) &&
           GetInt64(object, "create_revision", kv.createRevision) &&
           GetInt64(object, "mod_revision", kv.modRevision) && GetInt64(object, "lease", kv.lease);
}

bool ParseEvents(const json& result, std::vector<EtcdEvent>& events) {
    const json* list = Field(result, "events");
    // A message without events is valid, for instance the one that confirms the watch.
    if (list == nullptr)
        return true;
    if (!list->is_array())
        return false;
    for (const json& item : *list) {
        EtcdEvent event;
        const json* type = Field(item, "type");
        // PUT is the zero value of the event type, which the gateway leaves out, so an event
        // without a type is a put.
        if (type != nullptr) {
            if (!type->is_string())
                return false;
            const std::string& name = type->get_ref<const std::string&>();
            if (name == "DELETE")
                event.isDelete = true;
            else if (name != "PUT")
                return false;
        }
        const json* kv = Field(item, "kv");
        if (kv == nullptr || !ParseKeyValue(*kv, event.kv))
            return false;
        events.push_back(std::move(event));
    }
    return true;
}

// Gives 0 when the header is missing or malformed; etcd's own revisions start above that, so 0 can
// stand for "unknown".
int64_t HeaderRevision(const json& reply) {
    int64_t revision = 0;
    const json* header = Field(reply, "header");
    if (header != nullptr)
        GetInt64(*header, "revision", revision);
    return revision;
}

// 64-bit integers go out as strings, since a JSON number above 2^53 may lose digits in a reader
// that uses doubles.
std::string Text(int64_t number) { return std::to_string(number); }

// The body belongs to the caller and must outlive the transfer.
struct Accumulator {
    std::string* body;
    bool tooLarge = false;
};

size_t AccumulateBody(char* data, size_t size, size_t count, void* user) {
    Accumulator* acc = static_cast<Accumulator*>(user);
    size_t bytes = size * count;
    if (acc->body->size() + bytes > EtcdGateway::kMaxReplyBytes) {
        // Returning fewer bytes than were given makes curl abort the transfer. The flag lets post
        // name the reason instead of curl's general write error.
        acc->tooLarge = true;
        return 0;
    }
    acc->body->append(data, bytes);
    return bytes;
}

void SetCommonOptions(CURL* curl, curl_slist* headers, const EtcdCredentials& credentials) {
    // Keeps curl from using signals for its timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // etcd is reached directly
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, EtcdGateway::kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A watch has no time limit and may be silent for long, so TCP probes are what reveals a dead
    // peer: the first after 5 idle seconds, then one every 2.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 5L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 2L);
    if (!credentials.certFile.empty())
        curl_easy_setopt(curl, CURLOPT_SSLCERT, credentials.certFile.c_str());
    if (!credentials.keyFile.empty())
        curl_easy_setopt(curl, CURLOPT_SSLKEY, credentials.keyFile.c_str());
    if (!credentials.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, credentials.caFile.c_str());
}

// The state of one watch stream: the bytes of the line not yet complete.
struct WatchStream {
    // These pointers refer to watchPrefix's arguments and are valid only while it runs.
    const std::function<void(const std::vector<EtcdEvent>&, int64_t)>* onEvents;
    const std::atomic<bool>* stop;
    const std::function<bool()>* restart;
    bool restarted = false;
    std::string pending;
    // Set once etcd confirms the watch; watchPrefix uses it to tell a member that failed at once
    // from one that served for a while.
    bool created = false;
    bool ended = false;
    WatchEnd end = WatchEnd::Closed;
    std::string error;
    int64_t compactRevision = 0;
};

// One message of the stream: {"result": {...}} or {"error": {...}}.
bool HandleWatchMessage(WatchStream& stream, const std::string& line) {
    // Parsing without exceptions matters here, as this runs inside a curl callback. A broken line
    // gives a discarded value, which fails the test for a result just as an {"error": ...} message
    // does.
    json message = json::parse(line, nullptr, false);
    const json* result = Field(message, "result");
    if (result == nullptr || !result->is_object()) {
        stream.error = "watch stream: unexpected message";
        return false;
    }
    const json* canceled = Field(*result, "canceled");
    if (canceled != nullptr && canceled->is_boolean() && canceled->get<bool>()) {
        int64_t compacted = 0;
        GetInt64(*result, "compact_revision", compacted);
        stream.compactRevision = compacted;
        // A compact_revision above 0 means that the start revision is no longer in etcd's history:
        // 500 there ends the watch as Compacted, a missing field as Closed.
        stream.end = compacted > 0 ? WatchEnd::Compacted : WatchEnd::Closed;
        stream.error = "watch canceled by etcd";
        stream.ended = true;
        return false;
    }
    const json* created = Field(*result, "created");
    bool creation = created != nullptr && created->is_boolean() && created->get<bool>();
    if (creation)
        stream.created = true;
    std::vector<EtcdEvent> events;
    if (!ParseEvents(*result, events)) {
        stream.error = "watch stream: malformed event";
        return false;
    }
    // The confirmation is passed on even without events, so the caller learns that the watch
    // stands and at which revision. Other empty messages are dropped.
    if (!events.empty() || creation)
        (*stream.onEvents)(events, HeaderRevision(*result));
    return true;
}

// Chunks from curl do not follow line ends. After "abc\nde" the line "abc" is handled and "de"
// stays pending; a following "f\n" completes "def".
size_t WatchWrite(char* data, size_t size, size_t count, void* user) {
    WatchStream* stream = static_cast<WatchStream*>(user);
    size_t bytes = size * count;
    stream->pending.append(data, bytes);
    size_t start = 0;
    for (;;) {
        size_t newline = stream->pending.find('\n', start);
        if (newline == std::string::npos)
            break;
        std::string line = stream->pending.substr(start, newline - start);
        start = newline + 1;
        if (line.find_first_not_of(" \r\t") == std::string::npos)
            continue;
        // A return of 0 makes curl end the transfer; the reason is already in the stream.
        if (!HandleWatchMessage(*stream, line))
            return 0;
    }
    // The handled lines are removed in one go after the loop, so the rest is not moved once per
    // line. The size limit that follows thus applies to an unfinished line alone.
    stream->pending.erase(0, start);
    if (stream->pending.size() > EtcdGateway::kMaxReplyBytes) {
        stream->error = "watch stream: message too large";
        return 0;
    }
    return bytes;
}

// Curl calls this about once a second even when no data flows, which is how a silent stream
// notices stop or restart. A return other than 0 aborts the transfer. The restart function may be
// empty and is tested before it is called.
int WatchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    WatchStream* stream = static_cast<WatchStream*>(user);
    if (stream->stop->load())
        return 1;
    if (*stream->restart && (*stream->restart)()) {
        stream->restarted = true;
        return 1;
    }
    return 0;
}

} // namespace

EtcdGateway::EtcdGateway(EtcdAccess access)
    : m_Endpoints(std::move(access.endpoints)), m_Credentials(std::move(access.credentials)) {
    // Paths are appended with a leading slash, so "host//" becomes "host" to avoid a doubled one.
    for (std::string& endpoint : m_Endpoints)
        while (!endpoint.empty() && endpoint.back() == '/')
            endpoint.pop_back();
    // This handle serves every unary call, so connections can be reused. It may be null, which
    // post checks before use.
    m_Curl = curl_easy_init();
}

EtcdGateway::~EtcdGateway() {
    if (m_Curl != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(m_Curl));
}

const std::string& EtcdGateway::currentEndpoint() const {
    // Static, so that the reference returned stays valid when there are no endpoints.
    static const std::string kNone;
    return m_Endpoints.empty() ? kNone : m_Endpoints[m_Current];
}

// True means that some HTTP reply came, whatever its status; judging httpStatus is left to the
// caller.
bool EtcdGateway::post(const std::string& url, const std::string& body, long& httpStatus,
                       std::string& replyBody) {
    CURL* curl = static_cast<CURL*>(m_Curl);
    if (curl == nullptr) {
        m_LastError = "cannot create a curl handle";
        return false;
    }
    // Clears the options of the previous call but keeps open connections.
    curl_easy_reset(curl);
    curl_slist* headers = makeHeaders();
    SetCommonOptions(curl, headers, m_Credentials);
    Accumulator acc{&replyBody};
    replyBody.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Curl does not copy the body, so it must live until the transfer is over. The explicit size
    // spares curl from measuring it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kCallTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AccumulateBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &acc);
    CURLcode code = curl_easy_perform(curl);
    httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    // Curl only refers to the header list, so it is freed after the transfer and not before.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        m_LastError = url + ": " + (acc.tooLarge ? "reply too large" : curl_easy_strerror(code));
        return false;
    }
    return true;
}

// The caller owns the list and must free it.
curl_slist* EtcdGateway::makeHeaders() const {
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!m_Token.empty())
        headers = curl_slist_append(headers, ("Authorization: " + m_Token).c_str());
    return headers;
}

bool EtcdGateway::authenticate(const std::string& endpoint) {
    // Does nothing without a user or while a token is held. The token is not tied to an endpoint:
    // it is used for all of them until call clears it.
    if (m_Credentials.user.empty() || !m_Token.empty())
        return true;
    const std::string url = endpoint + "/v3/auth/authenticate";
    json request = {{"name", m_Credentials.user}, {"password", m_Credentials.password}};
    long httpStatus = 0;
    std::string replyBody;
    if (!post(url, request.dump(), httpStatus, replyBody))
        return false;
    json reply = json::parse(replyBody, nullptr, false);
    const json* token = Field(reply, "token");
    // The token becomes part of a header line, which a line break inside it would cut in two.
    if (httpStatus == 200 && token != nullptr && token->is_string() &&
        !token->get_ref<const std::string&>().empty() &&
        !HasControlCharacter(token->get_ref<const std::string&>())) {
        m_Token = token->get<std::string>();
        return true;
    }
    const json* message = Field(reply, "message");
    m_LastError = url + ": user \"" + Printable(m_Credentials.user) + "\" not admitted (HTTP " +
                  std::to_string(httpStatus) + ")";
    if (message != nullptr && message->is_string())
        m_LastError += ": " + Printable(message->get<std::string>());
    return false;
}

EtcdStatus EtcdGateway::call(const std::string& path, const json& request, json& reply) {
    // Stays 0 unless the call ends as Refused with a code.
    m_LastErrorCode = 0;
    if (m_Endpoints.empty()) {
        m_LastError = "no etcd endpoint";
        return EtcdStatus::Unreachable;
    }
    const std::string body = request.dump();
    bool renewedToken = false;
    size_t tried = 0;
    // Starts at the member that served last and counts those given up. With three endpoints and
    // m_Current at 2 the order is 2, 0, 1, then Unreachable.
    while (tried < m_Endpoints.size()) {
        const std::string url = m_Endpoints[m_Current] + path;
        if (!authenticate(m_Endpoints[m_Current])) {
            // A failed login counts as a failed member, so this cannot loop forever on bad
            // credentials.
            m_Current = (m_Current + 1) % m_Endpoints.size();
            ++tried;
            continue;
        }
        long httpStatus = 0;
        std::string replyBody;
        bool answered = post(url, body, httpStatus, replyBody);
        if (answered) {
            reply = json::parse(replyBody, nullptr, false);
            if (!reply.is_object()) {
                m_LastError = url + ": reply is not a JSON object";
            } else if (httpStatus == 200) {
                // createIfAbsent reads this right after its call, before another one can replace
                // it.
                m_LastRevision = HeaderRevision(reply);
                return EtcdStatus::Ok;
            } else {
                int64_t code = 0;
                GetInt64(reply, "code", code);
                const json* message = Field(reply, "message");
                m_LastError = url + ": HTTP " + std::to_string(httpStatus);
                if (message != nullptr && message->is_string())
                    m_LastError += ": " + Printable(message->get<std::string>());
                // The continue does not count as a try, so renewedToken is what bounds it. A
                // second such reply falls through to Refused below.
                if (code == kCodeUnauthenticated && !m_Credentials.user.empty() && !renewedToken) {
                    // Once per call: the same member again with a new token.
                    m_Token.clear();
                    renewedToken = true;
                    continue;
                }
                // Other errors concern the request itself, so another member is not asked. A 503
                // counts as unavailable even when the reply carries no code.
                if (code != kCodeUnavailable && code != kCodeDeadlineExceeded &&
                    httpStatus != 503) {
                    m_LastErrorCode = int(code);
                    return EtcdStatus::Refused;
                }
            }
        }
        // Reached when there was no answer, the reply was not a JSON object or the member was
        // unavailable.
        m_Current = (m_Current + 1) % m_Endpoints.size();
        ++tried;
    }
    return EtcdStatus::Unreachable;
}

EtcdStatus EtcdGateway::grantLease(long ttlSeconds, int64_t& id, long& granted) {
    json reply;
    EtcdStatus status = call("/v3/lease/grant", json{{"TTL", ttlSeconds}}, reply);
    if (status != EtcdStatus::Ok)
        return status;
    int64_t ttl = 0;
    // No ID is sent, so etcd picks one; 0 means "no lease" elsewhere in this class and cannot be
    // accepted here.
    if (!GetInt64(reply, "ID", id) || id == 0 || !GetInt64(reply, "TTL", ttl) || ttl <= 0) {
        m_LastError = "lease grant: reply without a lease";
        return EtcdStatus::Unreachable;
    }
    // The lifetime is etcd's choice and may differ from the one asked for. Capped at a day, it
    // fits a long of 32 bits: 30 stays 30, 100000 becomes 86400.
    granted = long(std::min<int64_t>(ttl, 86400));
    return EtcdStatus::Ok;
}

// Ok with alive false means that etcd answered and the lease is gone, since the TTL is then 0 or
// left out. On any other status alive is not set.
EtcdStatus EtcdGateway::keepAlive(int64_t id, bool& alive) {
    json reply;
    EtcdStatus status = call("/v3/lease/keepalive", json{{"ID", Text(id)}}, reply);
    if (status != EtcdStatus::Ok)
        return status;
    // Keep-alive is a streaming call in etcd, so the gateway wraps its answer in "result".
    const json* result = Field(reply, "result");
    int64_t ttl = 0;
    if (result == nullptr || !GetInt64(*result, "TTL", ttl)) {
        m_LastError = "lease keep-alive: unexpected reply";
        return EtcdStatus::Unreachable;
    }
    alive = ttl > 0;
    return EtcdStatus::Ok;
}

// Revoking also makes etcd delete the keys attached to the lease.
EtcdStatus EtcdGateway::revokeLease(int64_t id) {
    json reply;
    return call("/v3/lease/revoke", json{{"ID", Text(id)}}, reply);
}

// There is no compare part, so the success list applies, all of it or nothing. Etcd refuses a
// transaction that puts one key twice, so ops must not do so.
EtcdStatus EtcdGateway::txn(const std::vector<EtcdOp>& ops) {
    json success = json::array();
    for (const EtcdOp& op : ops) {
        if (op.isDelete) {
            // Without a range_end this deletes exactly one key.
            success.push_back({{"request_delete_range", {{"key", EncodeBase64(op.key)}}}});
        } else {
            json put = {{"key", EncodeBase64(op.key)}, {"value", EncodeBase64(op.value)}};
            if (op.lease != 0)
                put["lease"] = Text(op.lease);
            success.push_back({{"request_put", put}});
        }
    }
    json reply;
    EtcdStatus status = call("/v3/kv/txn", json{{"success", success}}, reply);
    if (status != EtcdStatus::Ok)
        return status;
    const json* succeeded = Field(reply, "succeeded");
    // A missing field counts as false, so a reply without a clear confirmation is not taken for a
    // write.
    if (succeeded == nullptr || !succeeded->is_boolean() || !succeeded->get<bool>()) {
        m_LastError = "transaction: not applied";
        return EtcdStatus::Unreachable;
    }
    return EtcdStatus::Ok;
}

// Ok covers both outcomes: created tells whether this call wrote the key, and holder describes the
// key as it now stands, ours or the one found.
EtcdStatus EtcdGateway::createIfAbsent(const std::string& key, const std::string& value,
                                       int64_t lease, bool& created, EtcdKeyValue& holder) {
    const std::string encoded = EncodeBase64(key);
    json put = {{"key", encoded}, {"value", EncodeBase64(value)}};
    if (lease != 0)
        put["lease"] = Text(lease);
    // A create_revision of 0 means that the key does not exist. Test and write are one
    // transaction, so of two callers that race for a key only one creates it.
    json request = {{"compare", json::array({{{"key", encoded},
                                              {"target", "CREATE"},
                                              {"result", "EQUAL"},
                                              {"create_revision", "0"}}})},
                    {"success", json::array({{{"request_put", put}}})},
                    {"failure", json::array({{{"request_range", {{"key", encoded}}}}})}};
    json reply;
    EtcdStatus status = call("/v3/kv/txn", request, reply);
    if (status != EtcdStatus::Ok)
        return status;
    const json* succeeded = Field(reply, "succeeded");
    created = succeeded != nullptr && succeeded->is_boolean() && succeeded->get<bool>();
    holder = EtcdKeyValue();
    if (created) {
        holder.key = key;
        holder.value = value;
        // The header's revision is that of the transaction, which for a fresh key is both its
        // creation and its last change.
        holder.createRevision = holder.modRevision = m_LastRevision;
        holder.lease = lease;
        return EtcdStatus::Ok;
    }
    // The failure branch read the key in the same transaction, so its one
    // response holds it.
    const json* responses = Field(reply, "responses");
    const json* range = responses != nullptr && responses->is_array() && responses->size() == 1
                            ? Field((*responses)[0], "response_range")
                            : nullptr;
    const json* kvs = range != nullptr ? Field(*range, "kvs") : nullptr;
    // The key must be the one asked for, as the caller acts on who holds it.
    if (kvs == nullptr || !kvs->is_array() || kvs->size() != 1 ||
        !ParseKeyValue((*kvs)[0], holder) || holder.key != key) {
        m_LastError = "name key: malformed reply";
        return EtcdStatus::Unreachable;
    }
    return EtcdStatus::Ok;
}

// Collects all pages into one vector. After a failure kvs may hold the pages that came before it.
EtcdStatus EtcdGateway::rangePrefix(const std::string& prefix, std::vector<EtcdKeyValue>& kvs,
                                    int64_t& revision) {
    kvs.clear();
    return rangePages(
        prefix,
        [&kvs](const std::vector<EtcdKeyValue>& page) {
            kvs.insert(kvs.end(), page.begin(), page.end());
        },
        revision);
}

EtcdStatus
EtcdGateway::rangePages(const std::string& prefix,
                        const std::function<void(const std::vector<EtcdKeyValue>&)>& onPage,
                        int64_t& revision) {
    // The end is exclusive, so the request covers exactly the keys that begin with prefix.
    const std::string rangeEnd = PrefixRangeEnd(prefix);
    revision = 0;
    std::string from = prefix;
    std::vector<EtcdKeyValue> kvs;
    for (;;) {
        kvs.clear();
        json request = {{"key", EncodeBase64(from)},
                        {"range_end", EncodeBase64(rangeEnd)},
                        {"limit", Text(kPageKeys)}};
        // The first page is read at the latest revision, and the later ones are pinned to it, so
        // all pages show one state although keys change meanwhile.
        if (revision != 0)
            request["revision"] = Text(revision);
        json reply;
        EtcdStatus status = call("/v3/kv/range", request, reply);
        if (status != EtcdStatus::Ok)
            return status;
        if (revision == 0)
            revision = HeaderRevision(reply);
        const json* list = Field(reply, "kvs");
        if (list != nullptr) {
            if (!list->is_array()) {
                m_LastError = "range: malformed reply";
                return EtcdStatus::Unreachable;
            }
            for (const json& item : *list) {
                EtcdKeyValue kv;
                // A key outside the requested range would disturb the paging, which continues from
                // the last key received.
                if (!ParseKeyValue(item, kv) || kv.key < from || kv.key >= rangeEnd) {
                    m_LastError = "range: malformed key or value";
                    return EtcdStatus::Unreachable;
                }
                kvs.push_back(std::move(kv));
            }
        }
        const json* more = Field(reply, "more");
        bool hasMore = more != nullptr && more->is_boolean() && more->get<bool>();
        // Called for an empty page too. Pages already handed over are not taken back when a later
        // one fails, so the caller must discard them itself.
        onPage(kvs);
        if (!hasMore)
            return EtcdStatus::Ok;
        // Without a last key there is nowhere to continue from, and without a revision the next
        // page could show another state.
        if (kvs.empty() || revision <= 0) {
            m_LastError = "range: more pages promised but none given";
            return EtcdStatus::Unreachable;
        }
        // Appending a zero byte gives the smallest key after the last one: "a/k" is followed by
        // "a/k\0", so no key is skipped or read twice.
        from = kvs.back().key + std::string(1, '\0');
    }
}

// Reads a single page at the latest revision, not at a pinned one. A caller that walks on page by
// page may thus see changes between them, and gets each page's revision to account for that.
EtcdStatus EtcdGateway::rangePage(const std::string& from, const std::string& rangeEnd,
                                  int64_t limit, std::vector<EtcdKeyValue>& kvs, bool& more,
                                  int64_t& revision) {
    kvs.clear();
    more = false;
    json request = {
        {"key", EncodeBase64(from)}, {"range_end", EncodeBase64(rangeEnd)}, {"limit", Text(limit)}};
    json reply;
    EtcdStatus status = call("/v3/kv/range", request, reply);
    if (status != EtcdStatus::Ok)
        return status;
    revision = HeaderRevision(reply);
    const json* list = Field(reply, "kvs");
    if (list != nullptr && !list->is_array()) {
        m_LastError = "range: malformed reply";
        return EtcdStatus::Unreachable;
    }
    if (list != nullptr) {
        for (const json& item : *list) {
            EtcdKeyValue kv;
            // Keys must also rise strictly within the page, so duplicates and disorder are
            // refused.
            if (!ParseKeyValue(item, kv) || kv.key < from || kv.key >= rangeEnd ||
                (!kvs.empty() && kv.key <= kvs.back().key)) {
                m_LastError = "range: malformed key or value";
                return EtcdStatus::Unreachable;
            }
            kvs.push_back(std::move(kv));
        }
    }
    const json* hasMore = Field(reply, "more");
    more = hasMore != nullptr && hasMore->is_boolean() && hasMore->get<bool>();
    // A promise of more needs a last key to continue from and a known revision.
    if (more && (kvs.empty() || revision <= 0)) {
        m_LastError = "range: more pages promised but none given";
        return EtcdStatus::Unreachable;
    }
    return EtcdStatus::Ok;
}

std::vector<std::string> EndpointsForHost(std::vector<std::string> endpoints,
                                          const std::string& name) {
    // Nothing to rotate; this also keeps the modulo below from dividing by 0.
    if (endpoints.size() < 2)
        return endpoints;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    // The name is folded, so its spellings lead to the same member. The cast to unsigned char
    // keeps the hash equal on platforms where char is signed.
    for (char c : FoldCase(name))
        hash = (hash ^ uint64_t(static_cast<unsigned char>(c))) * 1099511628211ull;
    // The hosts spread over the members, and each keeps the others as fallbacks: a remainder of 1
    // turns A, B, C into B, C, A.
    std::rotate(endpoints.begin(), endpoints.begin() + long(hash % endpoints.size()),
                endpoints.end());
    return endpoints;
}

// Blocks until the stream ends, and calls onEvents and restart on the calling thread. It does not
// log in: it uses the token and the endpoint that earlier calls have left. Events of startRevision
// itself are included.
WatchEnd EtcdGateway::watchPrefix(
    const std::string& prefix, int64_t startRevision,
    const std::function<void(const std::vector<EtcdEvent>&, int64_t)>& onEvents,
    const std::atomic<bool>& stop, const std::function<bool()>& restart, int64_t* compactRevision) {
    if (m_Endpoints.empty())
        return WatchEnd::Closed;
    json request = {{"create_request",
                     {{"key", EncodeBase64(prefix)},
                      {"range_end", EncodeBase64(PrefixRangeEnd(prefix))},
                      {"start_revision", Text(startRevision)}}}};
    const std::string body = request.dump();
    const std::string url = m_Endpoints[m_Current] + "/v3/watch";

    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        m_LastError = "cannot create a curl handle";
        return WatchEnd::Closed;
    }
    curl_slist* headers = makeHeaders();
    // Makes a member that has lost its leader end the stream instead of
    // keeping it silently open.
    headers = curl_slist_append(headers, "Grpc-Metadata-hasleader: true");
    SetCommonOptions(curl, headers, m_Credentials);
    WatchStream stream;
    stream.onEvents = &onEvents;
    stream.stop = &stop;
    stream.restart = &restart;
    // No overall timeout is set, unlike in post, since a healthy watch may run for days.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WatchWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
    // Curl skips the progress callback by default; without this line stop and restart would go
    // unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stream);
    CURLcode code = curl_easy_perform(curl);
    long httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Comes first, because an abort asked for through stop also shows up as a curl error. The last
    // error and compactRevision are left as they were.
    if (stop.load())
        return WatchEnd::Stopped;
    // The member did nothing wrong here, so the current endpoint is kept.
    if (stream.restarted) {
        m_LastError = url + ": watch ended to read the fleet again";
        return WatchEnd::Closed;
    }
    // The stream's own reason goes first, as curl would report just a failed write for the same
    // event.
    if (!stream.error.empty())
        m_LastError = url + ": " + stream.error;
    else if (code != CURLE_OK)
        m_LastError = url + ": " + curl_easy_strerror(code);
    else
        m_LastError = url + ": watch stream ended (HTTP " + std::to_string(httpStatus) + ")";
    // The next stream starts with another member when this one failed at
    // once (it never confirmed the watch).
    if (!stream.created)
        m_Current = (m_Current + 1) % m_Endpoints.size();
    // This is 0 unless etcd named a revision when it canceled the watch.
    if (compactRevision != nullptr)
        *compactRevision = stream.compactRevision;
    return stream.ended ? stream.end : WatchEnd::Closed;
}

} // namespace mirror
