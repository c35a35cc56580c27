// The calls on the operator port: one HTTP/1.1 GET per connection, a reply
// with a real status line and, where its size is known, Content-Length;
// else the body ends when the daemon closes.
#include "vantreld_client.h"

#include "ByteBuffer.h"
#include "Document.h"
#include "Exchange.h"
#include "Feed.h"
#include "Message.h"
#include "Request.h"
#include "vantreld_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace vantreldclient;

namespace {

// A body in the reply it arrived in.
struct Body {
    int status = 0;
    char statusText[64] = {0};
    // Points into the ByteBuffer that Get filled, so that buffer must outlive the Body and stay
    // unchanged while it is read.
    const char* data = nullptr;
    size_t length = 0;
};

// The value of Content-Length in the header block, or -1 when there is none.
long long ContentLength(const char* reply, size_t blockLength) {
    // The leading CR LF ties the match to the start of a header line, so a name that merely ends
    // in content-length does not count.
    const char kName[] = "\r\ncontent-length:";
    size_t nameLength = strlen(kName);
    // The whole name must lie within the header block, which keeps text in the body from being
    // taken for a header.
    for (size_t at = 0; at + nameLength <= blockLength; ++at) {
        if (strncasecmp(reply + at, kName, nameLength) != 0)
            continue;
        const char* value = reply + at + nameLength;
        while (*value == ' ' || *value == '\t')
            ++value;
        char* end = nullptr;
        long long length = strtoll(value, &end, 10);
        // -2 tells a header without a usable number from an absent one (-1). A number too large
        // for long long comes back from strtoll as the largest value and then fails Get's check
        // against the bytes received.
        return end != value && length >= 0 ? length : -2;
    }
    return -1;
}

// A reply that is not the operator port's counts as no answer from the
// daemon, as for the calls on the main port.
int Unexpected(const Peer& peer, const char* what) {
    SetMessage("unexpected reply from the operator port %s:%u: %s", peer.host, peer.port, what);
    return VLC_NO_CONNECTION;
}

// The operator calls take no reply limit from their caller, so the client's default bounds each
// reply.
Peer OperatorPeer(const char* host, unsigned short port, int timeoutMs) {
    return Peer{host, port, timeoutMs, VLC_DEFAULT_MAX_REPLY};
}

// Sends GET target and splits the reply; VLC_OK when there is a whole reply
// (of any status).
int Get(const Peer& peer, const ByteBuffer& target, ByteBuffer& reply, Body& body) {
    // The literal holds both blanks of the request line, so its 13 characters are what the line
    // needs besides the target.
    const size_t kMaxTarget = vantreldprotocol::kMaxRequestLine - strlen("GET  HTTP/1.1");
    if (target.Length() > kMaxTarget) {
        SetMessage("refused locally: the request target would be %zu characters, over the %zu "
                   "the daemon reads",
                   target.Length(), kMaxTarget);
        return VLC_REFUSED;
    }
    ByteBuffer request;
    // Connection: close asks the daemon to end the connection after its reply, which is how a body
    // without Content-Length ends. The chain stops at the first append that fails, and the partial
    // request is not sent.
    if (!(request.Append("GET ") && request.Append(target.Data(), target.Length()) &&
          request.Append(" HTTP/1.1\r\nHost: ") && request.Append(peer.host) &&
          request.Append("\r\nConnection: close\r\n\r\n"))) {
        SetMessage("refused locally: out of memory");
        return VLC_REFUSED;
    }
    switch (Exchange(peer, request.Data(), request.Length(), reply)) {
    case ExchangeResult::kDone:
        break;
    case ExchangeResult::kNoConnection:
    case ExchangeResult::kTimedOut:
        return VLC_NO_CONNECTION;
    case ExchangeResult::kTooLong:
        SetMessage("the reply of the operator port %s:%u is longer than %zu bytes", peer.host,
                   peer.port, peer.maxReplyBytes);
        return VLC_NO_CONNECTION;
    default:
        return VLC_REFUSED;
    }
    Document document;
    if (!ParseDocument(reply.Data(), reply.Length(), document))
        return Unexpected(peer, "no status line");
    // Leaves out the two bytes before the body, the empty line, so the search covers the status
    // line and the headers.
    long long declared = ContentLength(reply.Data(), document.bodyOffset - 2);
    size_t received = reply.Length() - document.bodyOffset;
    if (declared == -2)
        return Unexpected(peer, "a Content-Length that is no number");
    // With 7 bytes received, a declared length of 10 means a truncated body and is refused. With
    // 12 received, the body is the first 10 and the rest is ignored; with no declared length it is
    // all 12.
    if (declared >= 0 && (unsigned long long)declared > received)
        return Unexpected(peer, "the body was cut short");
    body.status = document.status;
    // Copies as many bytes as Body's array holds, so Document's statusText must be at least as
    // large.
    memcpy(body.statusText, document.statusText, sizeof body.statusText);
    body.data = reply.Data() + document.bodyOffset;
    body.length = declared >= 0 ? size_t(declared) : received;
    return VLC_OK;
}

// The result of a status other than 200, with the JSON error in the message.
int ResultOfStatus(const Body& body) {
    // When the body holds no readable JSON error the text stays empty, and the separator goes with
    // it, so the message ends after the status text in parentheses.
    char error[256] = "";
    if (!ReadJsonError(body.data, body.length, error, sizeof error))
        error[0] = '\0';
    const char* separator = error[0] ? ": " : "";
    if (body.status == 404) {
        SetMessage("not found (%s)%s%s", body.statusText, separator, error);
        return VLC_NOT_FOUND;
    }
    SetMessage("refused (%s)%s%s", body.statusText, separator, error);
    return VLC_REFUSED;
}

// Sets the message for each outcome. A body that does not parse counts as no answer from the
// daemon, even though a whole HTTP reply came.
int ReadFeed(const Peer& peer, const Body& body, vlc_feed** feed) {
    switch (ParseFeed(body.data, body.length, feed)) {
    case FeedParse::kDone:
        SetMessage("done");
        return VLC_OK;
    case FeedParse::kNoMemory:
        SetMessage("refused locally: out of memory");
        return VLC_REFUSED;
    default:
        return Unexpected(peer, "not the JSON of a snapshot or changes");
    }
}

// GET target, read as a snapshot or changes. A 410 is read too: it says
// which epoch and revisions the daemon holds.
int FeedCall(const Peer& peer, bool built, const ByteBuffer& target, vlc_feed** feed) {
    // Callers pass on whether every append to the target succeeded, so running out of memory while
    // building it is reported in this one place.
    if (!built) {
        SetMessage("refused locally: out of memory");
        return VLC_REFUSED;
    }
    ByteBuffer reply;
    Body body;
    int result = Get(peer, target, reply, body);
    if (result != VLC_OK)
        return result;
    if (body.status == 200)
        return ReadFeed(peer, body, feed);
    if (body.status != 410)
        return ResultOfStatus(body);
    // On a readable 410 the caller gets the feed along with VLC_GONE and has to free it, as after
    // VLC_OK. ReadFeed leaves "done" as the message, so the text below must be set after it.
    result = ReadFeed(peer, body, feed);
    if (result != VLC_OK)
        return result;
    SetMessage("gone (%s): the changes asked for are no longer held (epoch %s, oldest %llu)",
               body.statusText, (*feed)->epoch, (*feed)->oldest);
    return VLC_GONE;
}

bool AppendNumber(ByteBuffer& out, unsigned long long value) {
    // The largest 64-bit value has 20 digits, so it fits with its terminating null.
    char text[24];
    snprintf(text, sizeof text, "%llu", value);
    return out.Append(text);
}

} // namespace

extern "C" {

int vlc_snapshot(const char* host, unsigned short operator_port, int timeout_ms, const char* prefix,
                 vlc_feed** feed) {
    // Cleared before the checks, so that a refused call leaves null and not a pointer from an
    // earlier call.
    if (feed)
        *feed = nullptr;
    if (!host || !feed) {
        SetMessage("refused locally: a host and a place for the snapshot are needed");
        return VLC_REFUSED;
    }
    ByteBuffer target;
    bool built = target.Append("/v1/snapshot");
    // A null prefix sends no query at all, while an empty one still sends "?prefix=". Encoding
    // keeps a "&" or "#" in the prefix from ending the value early.
    if (built && prefix)
        built = target.Append("?prefix=") && AppendPercentEncoded(target, prefix);
    return FeedCall(OperatorPeer(host, operator_port, timeout_ms), built, target, feed);
}

int vlc_changes(const char* host, unsigned short operator_port, int timeout_ms,
                unsigned long long since, const char* epoch, const char* prefix, int wait_seconds,
                vlc_feed** feed) {
    if (feed)
        *feed = nullptr;
    if (!host || !feed) {
        SetMessage("refused locally: a host and a place for the changes are needed");
        return VLC_REFUSED;
    }
    ByteBuffer target;
    // Optional parts are added only when given: since 5, no epoch, prefix "a b" and a wait of 30
    // give /v1/changes?since=5&prefix=a%20b&wait=30. A wait of zero or less is left out.
    bool built = target.Append("/v1/changes?since=") && AppendNumber(target, since);
    if (built && epoch)
        built = target.Append("&epoch=") && AppendPercentEncoded(target, epoch);
    if (built && prefix)
        built = target.Append("&prefix=") && AppendPercentEncoded(target, prefix);
    if (built && wait_seconds > 0)
        built = target.Append("&wait=") && AppendNumber(target, (unsigned long long)wait_seconds);
    // timeout_ms goes on as given, without wait_seconds added, so a caller that waits must allow
    // for both, as Watch does.
    return FeedCall(OperatorPeer(host, operator_port, timeout_ms), built, target, feed);
}

int vlc_operator_get(const char* host, unsigned short operator_port, int timeout_ms,
                     const char* path, char** body, size_t* body_length) {
    if (body)
        *body = nullptr;
    if (body_length)
        *body_length = 0;
    if (!host || !path || path[0] != '/') {
        SetMessage("refused locally: a host and a path beginning with \"/\" are needed");
        return VLC_REFUSED;
    }
    // The path is sent without encoding, so a blank would end the target and a line end would end
    // the request line. The caller has to percent-encode such bytes beforehand.
    if (strpbrk(path, " \r\n") != nullptr) {
        SetMessage("refused locally: the path holds a blank, CR or LF");
        return VLC_REFUSED;
    }
    Peer peer = OperatorPeer(host, operator_port, timeout_ms);
    ByteBuffer target;
    ByteBuffer reply;
    Body answer;
    int result = target.Append(path) ? Get(peer, target, reply, answer) : VLC_REFUSED;
    if (result != VLC_OK)
        return result;
    // A status other than 200 sets the result but does not end the call: the body is still copied,
    // so a caller gets for instance the text of a 404 together with VLC_NOT_FOUND and must free it
    // as well.
    result = answer.status == 200 ? VLC_OK : ResultOfStatus(answer);
    if (result == VLC_OK)
        SetMessage("done");
    // The answer points into reply, which goes away on return, so the caller needs a copy of its
    // own.
    ByteBuffer copy;
    if (!copy.Append(answer.data, answer.length)) {
        SetMessage("refused locally: out of memory");
        return VLC_REFUSED;
    }
    // The length is taken before Release, while the copy still holds its bytes.
    if (body_length)
        *body_length = copy.Length();
    if (body)
        *body = copy.Release();
    return result;
}

} // extern "C"
