/*
 * Passes requests through two queues served by a fixed set of threads. submit() fills the first,
 * work() sends what it takes from there and puts the id and result in the second, and wait() takes
 * them out. One mutex guards both queues and the stop flag, but is released during a send so that
 * requests overlap.
 */
#include "PublishPool.h"

#include <algorithm>

namespace mirror {

LocalSender DaemonSender(unsigned short port) {
    return [port](const LocalOp& op) {
        LocalDaemon daemon(port);
        return op.remove ? daemon.remove(op.key) : daemon.publish(op.key, op.content);
    };
}

PublishPool::PublishPool(LocalSender send, size_t threads) : m_Send(std::move(send)) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
        m_Threads.emplace_back([this] { work(); });
}

PublishPool::~PublishPool() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Jobs.notify_all();
    for (std::thread& thread : m_Threads)
        thread.join();
}

void PublishPool::submit(LocalOp op) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(std::move(op));
    }
    m_Jobs.notify_one();
}

// Results come in the order the sends end, hence the id. Without an outstanding request this
// blocks, so call it once per submit().
std::pair<uint64_t, LocalResult> PublishPool::wait() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [this] { return !m_Results.empty(); });
    std::pair<uint64_t, LocalResult> result = m_Results.front();
    m_Results.pop_front();
    return result;
}

void PublishPool::work() {
    for (;;) {
        LocalOp op;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Jobs.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
            // Stopping alone does not end a thread: the queue is drained first, so the destructor
            // waits for requests still queued.
            if (m_Queue.empty())
                return;
            op = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        LocalResult result = m_Send(op);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Results.emplace_back(op.id, result);
        }
        m_Done.notify_one();
    }
}

} // namespace mirror
