/*
 * Renews one lease from its own thread, a third of its time after each success. keep and drop hand
 * the lease over under the mutex, and the thread gives up the mutex during the call to etcd, so
 * neither waits for the network. A loss is left in m_Lost until lost() collects it.
 */
#include "LeaseKeeper.h"

#include <ctime>

namespace mirror {

namespace {

// etcd's code for "requested lease not found".
const int kCodeNotFound = 5;

} // namespace

LeaseKeeper::LeaseKeeper(EtcdAccess etcd) : m_Gateway(std::move(etcd)) {
    // Started in the body, when all members are constructed, because the loop uses them at once.
    m_Thread = std::thread([this] { runLoop(); });
}

LeaseKeeper::~LeaseKeeper() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    // Waits for a renewal under way to return before the members go.
    m_Thread.join();
}

void LeaseKeeper::keep(int64_t lease, long ttlSeconds) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lease = lease;
        m_TtlSeconds = ttlSeconds;
        m_Lost = false;
        m_Expiry = std::chrono::system_clock::now() + std::chrono::seconds(ttlSeconds);
        // A time of 10 seconds gives a renewal after 3333 ms. It runs on the steady clock, which a
        // change of the system time does not move; m_Expiry is on the system clock because it is
        // shown as a time of day.
        m_NextRenewal = Clock::now() + std::chrono::milliseconds(ttlSeconds * 1000 / 3);
    }
    m_Changed.notify_all();
}

void LeaseKeeper::drop() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // No wake is needed: when its wait ends, the thread finds no lease and waits again.
    m_Lease = 0;
    m_Lost = false;
}

bool LeaseKeeper::lost() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Lost)
        return false;
    // Reset on reading, so each loss is answered with true once.
    m_Lost = false;
    return true;
}

std::string LeaseKeeper::expiryText() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    time_t seconds = std::chrono::system_clock::to_time_t(m_Expiry);
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[32];
    strftime(text, sizeof text, "%H:%M:%S UTC", &parts);
    return text;
}

uint64_t LeaseKeeper::renewals() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Renewals;
}

void LeaseKeeper::runLoop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        if (m_Lease == 0) {
            m_Changed.wait(lock);
            continue;
        }
        if (Clock::now() < m_NextRenewal) {
            m_Changed.wait_until(lock, m_NextRenewal);
            continue;
        }
        const int64_t lease = m_Lease;
        lock.unlock();
        bool alive = false;
        EtcdStatus status = m_Gateway.keepAlive(lease, alive);
        lock.lock();
        if (m_Lease != lease)
            continue; // dropped or replaced meanwhile
        if (status == EtcdStatus::Ok && alive) {
            ++m_Renewals;
            m_Expiry = std::chrono::system_clock::now() + std::chrono::seconds(m_TtlSeconds);
            m_NextRenewal = Clock::now() + std::chrono::milliseconds(m_TtlSeconds * 1000 / 3);
        } else if (status == EtcdStatus::Ok || m_Gateway.lastErrorCode() == kCodeNotFound) {
            // etcd has said the lease is gone. m_Expiry stays, so expiryText() can still tell when
            // it ran out.
            m_Lost = true;
            m_Lease = 0;
        } else {
            // Other failures do not show that the lease is gone, so it is kept and tried again
            // soon.
            m_NextRenewal = Clock::now() + std::chrono::milliseconds(kRetryMs);
        }
    }
}

} // namespace mirror
