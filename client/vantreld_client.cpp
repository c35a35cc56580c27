// The public calls: each builds its request, makes one exchange and reads
// the reply's meaning from its shape. Lookups are the one reply without a
// status line, so a lookup reply counts as a daemon document only when it
// has both a status line and the daemon's Server header.
#include "vantreld_client.h"

#include "ByteBuffer.h"
#include "Document.h"
#include "DumpPage.h"
#include "Exchange.h"
#include "Listing.h"
#include "Message.h"
#include "Request.h"

#include <cstdlib>

using namespace vantreldclient;

namespace {

// The longest content a lookup can give: the daemon's result buffer holds
// 1023 characters.
const size_t kMaxLookupResult = 1023;

void HandOver(ByteBuffer& buffer, char** out, size_t* length) {
    if (length)
        *length = buffer.Length();
    if (out)
        *out = buffer.Release();
}

void ClearOutputs(char** out, size_t* length) {
    if (out)
        *out = nullptr;
    if (length)
        *length = 0;
}

int RefuseLocally(const char* why) {
    SetMessage("refused locally: %s", why);
    return VLC_REFUSED;
}

int Unexpected(const Peer& peer, const char* what) {
    SetMessage("unexpected reply from %s:%u: %s", peer.host, peer.port, what);
    return VLC_REFUSED;
}

// Sends the request and reads the whole reply: VLC_OK when the daemon
// replied, else the result of the failure (its message set).
int Converse(const Peer& peer, bool built, const ByteBuffer& request, ByteBuffer& reply) {
    if (!built)
        return RefuseLocally("out of memory");
    if (!RequestLineFits(request))
        return VLC_REFUSED;
    switch (Exchange(peer, request.Data(), request.Length(), reply)) {
    case ExchangeResult::kDone:
        return VLC_OK;
    case ExchangeResult::kNoConnection:
    case ExchangeResult::kTimedOut:
        return VLC_NO_CONNECTION;
    default:
        return VLC_REFUSED;
    }
}

// The result of a document that is not the success a command expects.
int ResultOfStatus(const Document& document) {
    switch (document.status) {
    case 404:
        SetMessage("not found (%s)", document.statusText);
        return VLC_NOT_FOUND;
    case 413:
        SetMessage("too large (%s)", document.statusText);
        return VLC_REFUSED;
    case 403:
    case 500:
    case 503:
        SetMessage("refused (%s)", document.statusText);
        return VLC_REFUSED;
    default:
        SetMessage("unexpected reply (%s)", document.statusText);
        return VLC_REFUSED;
    }
}

int Done(const char* what) {
    SetMessage("done%s", what);
    return VLC_OK;
}

// publish, delete and deletetree: a "200" document is success.
int Change(const Peer& peer, const char* command, const char* key, const char* value, char** reply,
           size_t* replyLength) {
    ClearOutputs(reply, replyLength);
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildCommand(request, command, key, value);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK) {
        Document document;
        if (!ParseDocument(answer.Data(), answer.Length(), document))
            result = Unexpected(peer, "no status line");
        else if (document.status == 200)
            result = Done("");
        else
            result = ResultOfStatus(document);
    }
    HandOver(answer, reply, replyLength);
    return result;
}

// delete and deletetree.
int Removal(const char* command, const char* host, unsigned short port, int timeoutMs,
            const char* key, char** reply, size_t* replyLength) {
    ClearOutputs(reply, replyLength);
    if (!host || !key)
        return RefuseLocally("a host and a key are needed");
    return Change(Peer{host, port, timeoutMs}, command, key, nullptr, reply, replyLength);
}

int ReadLookupReply(const Peer& peer, const ByteBuffer& answer) {
    Document document;
    if (ParseDocument(answer.Data(), answer.Length(), document) && document.fromDaemon) {
        if (document.status != 200)
            return ResultOfStatus(document);
        SetMessage("not found: a directory, not a mapping");
        return VLC_NOT_FOUND;
    }
    if (answer.Length() > kMaxLookupResult)
        return Unexpected(peer, "longer than any lookup result");
    return Done("");
}

int ReadListReply(const Peer& peer, ByteBuffer& answer) {
    Document document;
    if (!ParseDocument(answer.Data(), answer.Length(), document))
        return Unexpected(peer, "no status line");
    if (document.status != 200)
        return ResultOfStatus(document);
    const char* body = answer.Data() + document.bodyOffset;
    if (!IsListing(body, answer.Length() - document.bodyOffset))
        return Unexpected(peer, "not a listing");
    answer.DropFront(document.bodyOffset);
    return Done("");
}

int ReadDumpReply(const Peer& peer, const ByteBuffer& answer, vlc_mapping** mappings,
                  size_t* count) {
    Document document;
    if (!ParseDocument(answer.Data(), answer.Length(), document))
        return Unexpected(peer, "no status line");
    if (document.status != 200)
        return ResultOfStatus(document);
    switch (ParseDumpPage(answer.Data() + document.bodyOffset,
                          answer.Length() - document.bodyOffset, mappings, count)) {
    case DumpParse::kComplete:
        return Done("");
    case DumpParse::kCutShort:
        return Unexpected(peer, "the dump page was cut short");
    case DumpParse::kNoMemory:
        return RefuseLocally("out of memory");
    default:
        return Unexpected(peer, "not a dump page");
    }
}

} // namespace

extern "C" {

int vlc_publish(const char* host, unsigned short port, int timeout_ms, const char* key,
                const char* content, char** reply, size_t* reply_length) {
    ClearOutputs(reply, reply_length);
    if (!host || !key || !content)
        return RefuseLocally("a host, a key and a content are needed");
    return Change(Peer{host, port, timeout_ms}, "publish", key, content, reply, reply_length);
}

int vlc_lookup(const char* host, unsigned short port, int timeout_ms, const char* key,
               const char* query, char** content, size_t* content_length) {
    ClearOutputs(content, content_length);
    if (!host || !key)
        return RefuseLocally("a host and a key are needed");
    if (!QueryIsSendable(query))
        return VLC_REFUSED;
    Peer peer{host, port, timeout_ms};
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildLookup(request, key, query);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK)
        result = ReadLookupReply(peer, answer);
    HandOver(answer, content, content_length);
    return result;
}

int vlc_list(const char* host, unsigned short port, int timeout_ms, const char* key, char** text,
             size_t* text_length) {
    ClearOutputs(text, text_length);
    if (!host)
        return RefuseLocally("a host is needed");
    Peer peer{host, port, timeout_ms};
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildCommand(request, "list", key ? key : "", nullptr);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK)
        result = ReadListReply(peer, answer);
    HandOver(answer, text, text_length);
    return result;
}

int vlc_delete(const char* host, unsigned short port, int timeout_ms, const char* key, char** reply,
               size_t* reply_length) {
    return Removal("delete", host, port, timeout_ms, key, reply, reply_length);
}

int vlc_delete_tree(const char* host, unsigned short port, int timeout_ms, const char* key,
                    char** reply, size_t* reply_length) {
    return Removal("deletetree", host, port, timeout_ms, key, reply, reply_length);
}

int vlc_dump(const char* host, unsigned short port, int timeout_ms, vlc_mapping** mappings,
             size_t* count) {
    vlc_mapping* parsed = nullptr;
    size_t rows = 0;
    if (mappings)
        *mappings = nullptr;
    if (count)
        *count = 0;
    if (!host)
        return RefuseLocally("a host is needed");
    Peer peer{host, port, timeout_ms};
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildDump(request);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK)
        result = ReadDumpReply(peer, answer, &parsed, &rows);
    if (mappings)
        *mappings = parsed;
    else
        free(parsed);
    if (count)
        *count = rows;
    return result;
}

void vlc_free(void* block) { free(block); }

const char* vlc_message(void) { return CurrentMessage(); }

} // extern "C"
