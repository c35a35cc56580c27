/*
 * Builds HTTP/1.0 requests piece by piece in the caller's ByteBuffer. Each builder stops at the
 * first append that fails and returns false, leaving a partial request that must not be sent. The
 * two checks at the end refuse what cannot go out as it stands: QueryIsSendable belongs before
 * BuildLookup, RequestLineFits after a request is complete.
 */
#include "Request.h"

#include "Message.h"
#include "vantreld_protocol.h"

#include <cstring>
#include <strings.h>

namespace vantreldclient {

namespace {

using vantreldprotocol::IsLeftUnescaped;
using vantreldprotocol::kMaxRequestLine;

// The request line and the empty line that ends the request; nothing else in
// a request holds a line end (queries with one are refused).
const char kRequestEnd[] = "\r\n\r\n";
const char kVersionAndEnd[] = " HTTP/1.0\r\n\r\n";

// Splits the byte into two hex digits: "?" is 0x3F, so 3 and 15 give "%3F".
bool AppendEscape(ByteBuffer& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    return out.Append(escape, 3);
}

} // namespace

bool AppendPercentEncoded(ByteBuffer& out, const char* text) {
    for (; *text; ++text) {
        // Where char is signed, a byte from 0x80 up would be negative and index kHex before its
        // start.
        unsigned char c = static_cast<unsigned char>(*text);
        if (!(IsLeftUnescaped(c) ? out.AppendByte(*text) : AppendEscape(out, c)))
            return false;
    }
    return true;
}

namespace {

// Compares only the beginning of the key, so a longer name that starts with a command word counts
// too.
bool BeginsWithCommandWord(const char* key) {
    for (const char* word : vantreldprotocol::kCommandWords)
        if (strncasecmp(key, word, strlen(word)) == 0)
            return true;
    return false;
}

// The daemon drops a key's leading slashes; dropping them here first lets a
// key such as "/list/x" reach the mapping list/x instead of the command.
const char* WithoutLeadingSlashes(const char* key) {
    while (*key == '/')
        ++key;
    return key;
}

} // namespace

bool BuildLookup(ByteBuffer& request, const char* key, const char* query) {
    key = WithoutLeadingSlashes(key);
    bool ok = request.Append("GET /");
    if (ok && BeginsWithCommandWord(key)) {
        // For example "list/x" goes out as "%6Cist/x". Slashes must be gone by now, or the first
        // byte would not be the command word's.
        ok = AppendEscape(request, static_cast<unsigned char>(*key));
        ++key;
    }
    ok = ok && AppendPercentEncoded(request, key);
    if (ok && query)
        ok = request.AppendByte('?') && request.Append(query);
    return ok && request.Append(kVersionAndEnd);
}

bool BuildCommand(ByteBuffer& request, const char* command, const char* key, const char* value) {
    bool ok = request.Append("GET /") && request.Append(command) && request.AppendByte('?') &&
              AppendPercentEncoded(request, key);
    // An empty value still sends the "=", which sets it apart from a null one.
    if (ok && value)
        ok = request.AppendByte('=') && AppendPercentEncoded(request, value);
    return ok && request.Append(kVersionAndEnd);
}

bool BuildDump(ByteBuffer& request) {
    return request.Append("GET /") && request.Append(vantreldprotocol::kDumpInfoWord) &&
           request.Append(kVersionAndEnd);
}

bool RequestLineFits(const ByteBuffer& request) {
    // Needs a request that ends in kRequestEnd; on a shorter buffer the unsigned subtraction would
    // wrap around.
    size_t line = request.Length() - strlen(kRequestEnd);
    if (line <= kMaxRequestLine)
        return true;
    SetMessage("refused locally: the request line would be %zu characters, over the %zu the "
               "daemon reads",
               line, kMaxRequestLine);
    return false;
}

bool QueryIsSendable(const char* query) {
    if (!query || strpbrk(query, " \r\n") == nullptr)
        return true;
    SetMessage("refused locally: the query holds a blank, CR or LF");
    return false;
}

} // namespace vantreldclient
