// Fuzzes the request handling of the daemon through its real connection code.
//
// Each input is one or more client connections, separated by the bytes
// 00 FF 00. Every connection is a socket pair: the harness writes the bytes
// as a client sends them, half-closes its end (so that a cut-off request ends
// instead of waiting forever), and SLConnection::ServiceConnection serves the
// other end on this thread while a reader thread takes the reply. All
// connections of one input share one fresh registry, which is checked after
// every connection: a snapshot of it shows every entry with its key,
// no two keys are equal without regard to case, and every key finds
// its own content. The table is read through its public calls only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "SLConnection.h"
#include "SLGlobals.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"
#include "SLRegistrySnapshot.h"

namespace {

const char kSeparator[] = "\x00\xff\x00";
const size_t kSeparatorLength = 3;
const int kMaxConnections = 8;

using fuzzcheck::Check;

// Reads the whole table through a snapshot, as the dump does.
void CheckRegistry(SLRegistry* registry) {
    SLRegistrySnapshot* snapshot = registry->AcquireSnapshot();
    Check(snapshot != nullptr, "no snapshot of the table");
    const long count = snapshot->GetNumRows();
    Check(count >= 0, "negative entry count");
    for (long i = 0; i < count; ++i) {
        const char* key = snapshot->GetKey(i);
        Check(key != nullptr, "entry without key");
        const char* value = snapshot->GetValue(i);
        for (long j = 0; j < i; ++j)
            Check(strcasecmp(snapshot->GetKey(j), key) != 0, "two keys equal without case");

        // Return finds this entry and copies its content whole.
        const size_t length = std::strlen(value);
        std::string buffer(length + 1, '\x7f');
        Check(registry->Return(key, &buffer[0], static_cast<long>(buffer.size())) == 1,
              "key not found");
        Check(std::memcmp(buffer.data(), value, length + 1) == 0, "Return gave other content");
    }
    // The snapshot shows the table as it is: nothing changes it meanwhile.
    std::string scratch(16, '\0');
    Check(registry->Lock() == 1, "lock failed");
    Check(count == 0 || registry->GetKey(count - 1, &scratch[0], 16) == 1,
          "GetKey within the count");
    Check(registry->GetKey(count, &scratch[0], 16) == 0, "GetKey beyond the count");
    registry->Unlock();
    registry->ReleaseSnapshot(snapshot);
}

void Serve(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    const int client = fds[0];
    // The request is at most a few KiB: it fits in the socket buffer, so it
    // can be written whole before the server starts reading.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        sent += static_cast<size_t>(n);
    }
    shutdown(client, SHUT_WR);

    std::thread reader([client] {
        char buffer[65536];
        while (recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    });

    SLPlatSocket* socket =
        new SLPlatSocket(fds[1], 3580, SLPlatSocket::GetLocalhostAddress(), 40000);
    SLConnection* connection = new SLConnection(socket);
    connection->ServiceConnection();
    delete connection;
    delete socket; // the connection does not own it

    reader.join();
    close(client);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SLPlatSocket::ApplicationInit();
    SLPlatSocket::SignallerPrepare();
    gModifyLocalOnly = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    gRegistry = new SLRegistry();

    const uint8_t* end = data + size;
    const uint8_t* start = data;
    for (int connection = 0; connection < kMaxConnections && start <= end; ++connection) {
        const uint8_t* stop = static_cast<const uint8_t*>(
            memmem(start, static_cast<size_t>(end - start), kSeparator, kSeparatorLength));
        if (stop == nullptr)
            stop = end;
        Serve(start, static_cast<size_t>(stop - start));
        CheckRegistry(gRegistry);
        if (stop == end)
            break;
        start = stop + kSeparatorLength;
    }

    delete gRegistry;
    gRegistry = nullptr;
    return 0;
}
