// Keeps one lease alive from a thread of its own: a keep-alive every third
// of the lease's time, whatever the thread that writes under it is doing (an
// export of any size, an import, a starved CPU). While etcd cannot be
// reached it tries again every kRetryMs.
//
// The owner hands it a lease with keep() and takes it back with drop(); it
// learns with lost() that etcd answered that it no longer knows the lease,
// and asks expiryText() when the lease ran out, for its message.
#ifndef VANTRELD_MIRROR_LEASEKEEPER_H
#define VANTRELD_MIRROR_LEASEKEEPER_H

#include "EtcdGateway.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace mirror {

class LeaseKeeper {
public:
    explicit LeaseKeeper(EtcdAccess etcd);
    ~LeaseKeeper();
    LeaseKeeper(const LeaseKeeper&) = delete;
    LeaseKeeper& operator=(const LeaseKeeper&) = delete;

    // Keeps lease (granted for ttlSeconds, just now) alive from now on.
    void keep(int64_t lease, long ttlSeconds);
    // Stops keeping any lease.
    void drop();
    // True when the kept lease is known to be gone; it is then dropped.
    bool lost();
    // When the last lease kept runs or ran out as of its last keep-alive
    // answered ("HH:MM:SS UTC").
    std::string expiryText() const;
    // How many keep-alives etcd answered, for the figures.
    uint64_t renewals() const;

    static constexpr long kRetryMs = 500;

private:
    using Clock = std::chrono::steady_clock;
    void runLoop();

    EtcdGateway m_Gateway;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stop = false;
    int64_t m_Lease = 0;
    long m_TtlSeconds = 0;
    bool m_Lost = false;
    uint64_t m_Renewals = 0;
    Clock::time_point m_NextRenewal;
    std::chrono::system_clock::time_point m_Expiry;
    std::thread m_Thread;
};

} // namespace mirror

#endif
