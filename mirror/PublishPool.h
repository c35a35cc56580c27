// Requests to the local daemon on several connections at once. The main
// port speaks HTTP/1.0, one request per connection, so a large import made
// one request at a time waits out every round trip; a few threads each with
// a request in flight keep the daemon busy instead.
//
// The pool keeps no order between requests: the caller hands it at most one
// request per key at a time (LocalImport waits for a key's answer before it
// sends that key again), which keeps every key's changes in order.
#ifndef VANTRELD_MIRROR_PUBLISHPOOL_H
#define VANTRELD_MIRROR_PUBLISHPOOL_H

#include "LocalDaemon.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirror {

// One request: a publish of key with content, or a delete of key.
struct LocalOp {
    uint64_t id = 0;
    bool remove = false;
    std::string key;
    std::string content;
};

// Sends one request and answers how it went; called from the pool's
// threads, several at once.
using LocalSender = std::function<LocalResult(const LocalOp&)>;

// The sender for a daemon on port: each call with a LocalDaemon of its own.
LocalSender DaemonSender(unsigned short port);

class PublishPool {
public:
    PublishPool(LocalSender send, size_t threads);
    ~PublishPool();
    PublishPool(const PublishPool&) = delete;
    PublishPool& operator=(const PublishPool&) = delete;

    void submit(LocalOp op);
    // Waits for the answer to one request submitted earlier: its id and result.
    std::pair<uint64_t, LocalResult> wait();
    // The same request on the calling thread.
    LocalResult sendNow(const LocalOp& op) const { return m_Send(op); }

    size_t threads() const { return m_Threads.size(); }

private:
    void work();

    const LocalSender m_Send;
    std::mutex m_Mutex;
    std::condition_variable m_Jobs;
    std::condition_variable m_Done;
    std::deque<LocalOp> m_Queue;
    std::deque<std::pair<uint64_t, LocalResult>> m_Results;
    bool m_Stopping = false;
    std::vector<std::thread> m_Threads;
};

} // namespace mirror

#endif
