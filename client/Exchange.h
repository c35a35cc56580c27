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
    int timeoutMs;        // negative: no limit
    size_t maxReplyBytes; // the longest reply kept; a longer one ends the exchange
};

enum class ExchangeResult {
    kDone,         // every step done: the daemon closed after its reply (maybe empty)
    kNoConnection, // the host is unknown or refused the connection
    kTimedOut,     // the deadline passed at any step
    kBroken,       // the connection failed after it was made (reset, send error)
    kTooLong,      // the reply outgrew peer.maxReplyBytes (message not set: the caller names
                   // the bound)
    kNoMemory,
};

ExchangeResult Exchange(const Peer& peer, const char* request, size_t length, ByteBuffer& reply);

} // namespace vantreldclient

#endif
