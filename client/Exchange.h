// One request and its reply over one TCP connection: connect, send the whole
// request, read until the daemon closes, close. Everything after the host
// name is resolved is bounded by one deadline for the whole exchange. Sets
// the message of vlc_message for every outcome but kDone.
#ifndef VANTRELD_CLIENT_EXCHANGE_H
#define VANTRELD_CLIENT_EXCHANGE_H

#include "ByteBuffer.h"

#include <cstddef>

namespace vantreldclient {

struct Peer {
    const char* host;
    unsigned short port;
    int timeoutMs; // negative: no limit
};

enum class ExchangeResult {
    kDone,         // every step done: the daemon closed after its reply (maybe empty)
    kNoConnection, // the host is unknown or refused the connection
    kTimedOut,     // the deadline passed at any step
    kBroken,       // the connection failed after it was made (reset, send error)
    kTooLong,      // the reply outgrew kMaxReplyBytes
    kNoMemory,
};

// Bound on a reply kept in memory: far above any page of a table within the
// daemon's size bound, low enough that a peer streaming without end cannot
// exhaust the caller's memory before its deadline.
const size_t kMaxReplyBytes = size_t(1) << 30;

ExchangeResult Exchange(const Peer& peer, const char* request, size_t length, ByteBuffer& reply);

} // namespace vantreldclient

#endif
