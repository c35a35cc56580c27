// The public calls: each builds its request, makes one exchange and reads
// the reply's meaning from its shape. A reply counts as the daemon's only
// when it begins with an HTTP/1.0 status line followed by the daemon's
// Server line; for every command but a lookup anything else is not the
// daemon (status 3), since a publish must never be taken as done on the
// word of another server. Lookups are the one reply without a status line,
// so a lookup reply that is not the daemon's document is its content.
#include "vantreld_client.h"

#include "ByteBuffer.h"
#include "Document.h"
#include "DumpPage.h"
#include "Exchange.h"
#include "Listing.h"
#include "Message.h"
#include "Request.h"
#include "vantreld_protocol.h"

#include <cstdlib>
#include <cstring>

using namespace vantreldclient;

namespace {

// Shown in the message of a reply past its bound.
const char kBoundOption[] = "--max-reply-megabytes";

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

// A reply of the daemon that is not what the command expects.
int Unexpected(const Peer& peer, const char* what) {
    SetMessage("unexpected reply from %s:%u: %s", peer.host, peer.port, what);
    return VLC_REFUSED;
}

// A reply that is not the daemon's: whatever answered is not to be trusted
// with the command's outcome.
int NotTheDaemon(const Peer& peer, const ByteBuffer& answer, const char* expected) {
    char shown[80];
    DescribeReply(answer.Data(), answer.Length(), shown, sizeof shown);
    SetMessage("not the daemon's reply: %s:%u sent %s where %s was expected", peer.host, peer.port,
               shown, expected);
    return VLC_NO_CONNECTION;
}

void ReportTooLong(const Peer& peer) {
    if (peer.maxReplyBytes == VLC_MAX_LOOKUP_REPLY)
        SetMessage("the reply of %s:%u passed the bound of 64 KiB on a lookup reply (a lookup "
                   "result is at most %zu bytes; list reads a longer directory)",
                   peer.host, peer.port, vantreldprotocol::kMaxLookupResult);
    else
        SetMessage("the reply of %s:%u passed the bound of %zu bytes on a listing or dump "
                   "(vantreldctl's %s raises it)",
                   peer.host, peer.port, peer.maxReplyBytes, kBoundOption);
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
    case ExchangeResult::kTooLong:
        ReportTooLong(peer);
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

// The document a changing command expects on success.
struct ChangeCommand {
    const char* word;  // "publish", "delete", "deletetree"
    const char* title; // of the daemon's 200 document
};

const ChangeCommand kPublish = {vantreldprotocol::kPublishWord,
                                "<title>Service Mapping Added</title>"};
const ChangeCommand kDelete = {vantreldprotocol::kDeleteWord,
                               "<title>Service Mapping Deleted</title>"};
const ChangeCommand kDeleteTree = {vantreldprotocol::kDeleteTreeWord,
                                   "<title>Service Mapping Tree Deleted</title>"};

bool BodyHolds(const ByteBuffer& answer, const Document& document, const char* text) {
    return memmem(answer.Data() + document.bodyOffset, answer.Length() - document.bodyOffset, text,
                  strlen(text)) != nullptr;
}

// publish, delete and deletetree: the daemon's "200" document is success.
int Change(const Peer& peer, const ChangeCommand& command, const char* key, const char* value,
           char** reply, size_t* replyLength) {
    ClearOutputs(reply, replyLength);
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildCommand(request, command.word, key, value);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK) {
        Document document;
        if (!ParseDocument(answer.Data(), answer.Length(), document) || !document.fromDaemon)
            result = NotTheDaemon(peer, answer, "a document of the daemon");
        else if (document.status != 200)
            result = ResultOfStatus(document);
        else if (!BodyHolds(answer, document, command.title))
            result = NotTheDaemon(peer, answer, command.title);
        else
            result = Done("");
    }
    HandOver(answer, reply, replyLength);
    return result;
}

// delete and deletetree.
int Removal(const ChangeCommand& command, const char* host, unsigned short port, int timeoutMs,
            const char* key, char** reply, size_t* replyLength) {
    ClearOutputs(reply, replyLength);
    if (!host || !key)
        return RefuseLocally("a host and a key are needed");
    return Change(Peer{host, port, timeoutMs, VLC_MAX_LOOKUP_REPLY}, command, key, nullptr, reply,
                  replyLength);
}

// A raw reply is the content as it came; a document of the daemon is its
// refusal or, with 200, a directory page.
int ReadLookupReply(const Peer& peer, const ByteBuffer& answer) {
    Document document;
    if (ParseDocument(answer.Data(), answer.Length(), document) && document.fromDaemon) {
        if (document.status != 200)
            return ResultOfStatus(document);
        if (!BodyHolds(answer, document, "<html>"))
            return NotTheDaemon(peer, answer, "a directory page");
        SetMessage("not found: a directory, not a mapping");
        return VLC_NOT_FOUND;
    }
    return Done("");
}

int ReadListReply(const Peer& peer, ByteBuffer& answer) {
    Document document;
    if (!ParseDocument(answer.Data(), answer.Length(), document) || !document.fromDaemon)
        return NotTheDaemon(peer, answer, "a listing of the daemon");
    if (document.status != 200)
        return ResultOfStatus(document);
    const char* body = answer.Data() + document.bodyOffset;
    if (!IsListing(body, answer.Length() - document.bodyOffset))
        return NotTheDaemon(peer, answer, "a listing");
    answer.DropFront(document.bodyOffset);
    return Done("");
}

int ReadDumpReply(const Peer& peer, const ByteBuffer& answer, vlc_mapping** mappings,
                  size_t* count) {
    Document document;
    if (!ParseDocument(answer.Data(), answer.Length(), document) || !document.fromDaemon)
        return NotTheDaemon(peer, answer, "a dump page of the daemon");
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
        return NotTheDaemon(peer, answer, "a dump page");
    }
}

} // namespace

extern "C" {

int vlc_publish(const char* host, unsigned short port, int timeout_ms, const char* key,
                const char* content, char** reply, size_t* reply_length) {
    ClearOutputs(reply, reply_length);
    if (!host || !key || !content)
        return RefuseLocally("a host, a key and a content are needed");
    return Change(Peer{host, port, timeout_ms, VLC_MAX_LOOKUP_REPLY}, kPublish, key, content, reply,
                  reply_length);
}

int vlc_lookup(const char* host, unsigned short port, int timeout_ms, const char* key,
               const char* query, char** content, size_t* content_length) {
    ClearOutputs(content, content_length);
    if (!host || !key)
        return RefuseLocally("a host and a key are needed");
    if (!QueryIsSendable(query))
        return VLC_REFUSED;
    Peer peer{host, port, timeout_ms, VLC_MAX_LOOKUP_REPLY};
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
    return vlc_list_bounded(host, port, timeout_ms, VLC_DEFAULT_MAX_REPLY, key, text, text_length);
}

int vlc_list_bounded(const char* host, unsigned short port, int timeout_ms, size_t max_reply_bytes,
                     const char* key, char** text, size_t* text_length) {
    ClearOutputs(text, text_length);
    if (!host)
        return RefuseLocally("a host is needed");
    Peer peer{host, port, timeout_ms, max_reply_bytes};
    ByteBuffer request;
    ByteBuffer answer;
    bool built = BuildCommand(request, vantreldprotocol::kListWord, key ? key : "", nullptr);
    int result = Converse(peer, built, request, answer);
    if (result == VLC_OK)
        result = ReadListReply(peer, answer);
    HandOver(answer, text, text_length);
    return result;
}

int vlc_delete(const char* host, unsigned short port, int timeout_ms, const char* key, char** reply,
               size_t* reply_length) {
    return Removal(kDelete, host, port, timeout_ms, key, reply, reply_length);
}

int vlc_delete_tree(const char* host, unsigned short port, int timeout_ms, const char* key,
                    char** reply, size_t* reply_length) {
    return Removal(kDeleteTree, host, port, timeout_ms, key, reply, reply_length);
}

int vlc_dump(const char* host, unsigned short port, int timeout_ms, vlc_mapping** mappings,
             size_t* count) {
    return vlc_dump_bounded(host, port, timeout_ms, VLC_DEFAULT_MAX_REPLY, mappings, count);
}

int vlc_dump_bounded(const char* host, unsigned short port, int timeout_ms, size_t max_reply_bytes,
                     vlc_mapping** mappings, size_t* count) {
    vlc_mapping* parsed = nullptr;
    size_t rows = 0;
    if (mappings)
        *mappings = nullptr;
    if (count)
        *count = 0;
    if (!host)
        return RefuseLocally("a host is needed");
    Peer peer{host, port, timeout_ms, max_reply_bytes};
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
