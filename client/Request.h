// Request lines as the daemon parses them.
//
// The daemon splits a target at its first "?", a command's query at its
// first "=", and only then percent-decodes each piece; it recognises a
// command when the target (after its leading slashes) begins with a command
// word in any letter case. So every byte of a key or content outside the
// unreserved set and "/" is percent-encoded, which keeps "?", "=", "&", "#",
// "+", "%", blanks, control and non-ASCII bytes from separating or being
// read as anything but themselves; and a lookup key that begins with a
// command word gets its first byte encoded, which the daemon decodes only
// after it has recognised the target as a lookup. A lookup query is sent as
// given: the daemon substitutes it undecoded.
#ifndef VANTRELD_CLIENT_REQUEST_H
#define VANTRELD_CLIENT_REQUEST_H

#include "ByteBuffer.h"

namespace vantreldclient {

// The request for a lookup of key with query (null: none).
bool BuildLookup(ByteBuffer& request, const char* key, const char* query);
// The request for /command?key, or /command?key=value when value is not
// null; command is "publish", "list", "delete" or "deletetree".
bool BuildCommand(ByteBuffer& request, const char* command, const char* key, const char* value);
bool BuildDump(ByteBuffer& request);
// Appends text with every byte outside the unreserved set and "/"
// percent-encoded.
bool AppendPercentEncoded(ByteBuffer& out, const char* text);

// Whether the request line fits what the daemon reads; sets the message when
// it does not.
bool RequestLineFits(const ByteBuffer& request);

// Whether a query can go into a request line as it is (no blank, CR or LF);
// sets the message when it cannot.
bool QueryIsSendable(const char* query);

} // namespace vantreldclient

#endif
