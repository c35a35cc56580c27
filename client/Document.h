// The daemon's replies with a status line: a status line "HTTP/1.0 NNN
// reason", the daemon's Server line, other header lines, an empty line (all
// ended by CR LF) and a body that ends when the daemon closes. Only the
// status line and the Server line are looked at, so header changes such as
// a listing's Content-Type do not matter.
#ifndef VANTRELD_CLIENT_DOCUMENT_H
#define VANTRELD_CLIENT_DOCUMENT_H

#include <cstddef>

namespace vantreldclient {

struct Document {
    int status = 0;            // the three-digit code
    char statusText[64] = {0}; // code and reason, such as "404 Not Found", cut to fit
    bool fromDaemon = false;   // an HTTP/1.0 status line followed by the daemon's Server line
    size_t bodyOffset = 0;     // where the body begins in the reply
};

// Whether reply begins with a status line and a complete header block; fills
// document when it does.
bool ParseDocument(const char* reply, size_t length, Document& document);

// What came back, for a message: "nothing" for an empty reply, else its
// first line (at most 60 bytes, control bytes as "?") in quotes.
void DescribeReply(const char* reply, size_t length, char* out, size_t size);

} // namespace vantreldclient

#endif
