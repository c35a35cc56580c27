// A client of etcd v3's HTTP/JSON gateway, on libcurl and nlohmann-json.
//
// One object serves one thread: it owns a curl handle (whose connection it
// reuses) and the error of its last call. Each call tries the endpoints in
// turn, starting with the one that answered last, and moves on when an
// endpoint cannot be reached or says it is unavailable (a member that lost
// its quorum), so one stopped member of a cluster costs nothing but a retry.
//
// Every reply is outside input: a reply that is not what the gateway sends
// (no JSON, wrong types, bad base64) is a failure of the call, never a crash.
#ifndef VANTRELD_MIRROR_ETCDGATEWAY_H
#define VANTRELD_MIRROR_ETCDGATEWAY_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct curl_slist;

namespace mirror {

struct EtcdKeyValue {
    std::string key;
    std::string value;
    int64_t createRevision = 0;
    int64_t modRevision = 0;
    int64_t lease = 0;
};

struct EtcdEvent {
    bool isDelete = false;
    EtcdKeyValue kv;
};

// One operation of a transaction: a put (with a lease, 0 for none) or the
// deletion of one key.
struct EtcdOp {
    bool isDelete = false;
    std::string key;
    std::string value;
    int64_t lease = 0;
};

// How the mirror proves itself to etcd: a user and password for etcd's
// roles (the gateway takes them as a token, asked for again when etcd lets
// it expire), and files for TLS: a client certificate and its key, and the
// authorities that sign the members' certificates. Empty fields are unused.
struct EtcdCredentials {
    std::string user;
    std::string password;
    std::string certFile;
    std::string keyFile;
    std::string caFile;
};

struct EtcdAccess {
    EtcdAccess(std::vector<std::string> urls, EtcdCredentials given = EtcdCredentials())
        : endpoints(std::move(urls)), credentials(std::move(given)) {}
    std::vector<std::string> endpoints;
    EtcdCredentials credentials;
};

enum class EtcdStatus {
    Ok,
    Unreachable, // no endpoint gave a usable answer
    Refused,     // etcd answered with an error (see lastErrorCode)
};

enum class WatchEnd {
    Stopped,   // the stop flag was raised
    Compacted, // the start revision is gone: read again, then watch
    Closed,    // the stream ended or broke: read again, then watch
};

// The endpoints in the order one host tries them: a first choice that
// depends on the host's name (folded as names are), then the others in
// turn, so that a fleet spreads over the members instead of all leaning on
// the first.
std::vector<std::string> EndpointsForHost(std::vector<std::string> endpoints,
                                          const std::string& name);

class EtcdGateway {
public:
    explicit EtcdGateway(EtcdAccess access);
    ~EtcdGateway();
    EtcdGateway(const EtcdGateway&) = delete;
    EtcdGateway& operator=(const EtcdGateway&) = delete;

    // granted is the time etcd gave, which may be longer than asked for.
    EtcdStatus grantLease(long ttlSeconds, int64_t& id, long& granted);
    // alive is false when etcd no longer knows the lease (it expired).
    EtcdStatus keepAlive(int64_t id, bool& alive);
    EtcdStatus revokeLease(int64_t id);

    // All operations in one transaction (one revision). At most
    // kMaxTxnOps operations; the caller splits larger changes.
    EtcdStatus txn(const std::vector<EtcdOp>& ops);
    static constexpr size_t kMaxTxnOps = 100;

    // Puts key with the lease only if the key does not exist (one
    // transaction); created tells which, and holder is the key as it then
    // is (the new one, or the one that was there).
    EtcdStatus createIfAbsent(const std::string& key, const std::string& value, int64_t lease,
                              bool& created, EtcdKeyValue& holder);

    // Every key beginning with prefix, read in pages at one revision, which
    // is returned.
    EtcdStatus rangePrefix(const std::string& prefix, std::vector<EtcdKeyValue>& kvs,
                           int64_t& revision);
    // The same, handing each page to onPage as it comes, so that only one
    // page (at most kPageKeys keys) is held at a time.
    EtcdStatus rangePages(const std::string& prefix,
                          const std::function<void(const std::vector<EtcdKeyValue>&)>& onPage,
                          int64_t& revision);
    static constexpr int64_t kPageKeys = 500;

    // One page of the keys in [from, rangeEnd), at most limit of them, at
    // etcd's latest revision, which is returned; more tells whether keys
    // are left after the last one given.
    EtcdStatus rangePage(const std::string& from, const std::string& rangeEnd, int64_t limit,
                         std::vector<EtcdKeyValue>& kvs, bool& more, int64_t& revision);

    // Watches the keys beginning with prefix from startRevision on, calling
    // onEvents for each batch with the batch's revision (and once with no
    // events when etcd has created the watch), until the stream
    // ends, stop is raised or restart (when given) returns true (both
    // looked at least once a second; a restart ends as Closed). When etcd
    // answers that startRevision was compacted, *compactRevision is the
    // oldest revision it still holds.
    WatchEnd
    watchPrefix(const std::string& prefix, int64_t startRevision,
                const std::function<void(const std::vector<EtcdEvent>&, int64_t)>& onEvents,
                const std::atomic<bool>& stop,
                const std::function<bool()>& restart = std::function<bool()>(),
                int64_t* compactRevision = nullptr);

    // The text of the last failure, for messages.
    const std::string& lastError() const { return m_LastError; }
    // The gRPC code etcd gave with its last refusal (5: not found, as for
    // an expired lease), 0 otherwise.
    int lastErrorCode() const { return m_LastErrorCode; }
    // The base URL that is tried first.
    const std::string& currentEndpoint() const;
    // etcd's revision in the header of the last call that succeeded (for a
    // transaction that changed something: the revision of that change).
    int64_t lastRevision() const { return m_LastRevision; }

    // Bounds of one unary call and of one line of the watch stream.
    static constexpr long kCallTimeoutMs = 3000;
    static constexpr long kConnectTimeoutMs = 1000;
    static constexpr size_t kMaxReplyBytes = 64u << 20;

private:
    EtcdStatus call(const std::string& path, const nlohmann::json& request, nlohmann::json& reply);
    bool post(const std::string& url, const std::string& body, long& httpStatus,
              std::string& replyBody);
    // Asks the endpoint for a token when a user is set and none is held.
    bool authenticate(const std::string& endpoint);
    // The header lines of every request: the JSON type and the token.
    struct curl_slist* makeHeaders() const;

    std::vector<std::string> m_Endpoints;
    EtcdCredentials m_Credentials;
    std::string m_Token;
    size_t m_Current = 0;
    void* m_Curl = nullptr;
    std::string m_LastError;
    int m_LastErrorCode = 0;
    int64_t m_LastRevision = 0;
};

} // namespace mirror

#endif
