// Replies with an HTTP/1.0 status line: the header block, small HTML
// documents and a redirection. Each is formatted into a 4096-byte buffer
// (a longer text is cut at 4095 characters) and sent with SendString; the
// result is true when all of it was sent. The timeout is in milliseconds,
// negative for no limit.
//
// Also the pieces of the pages that follow a bare header block (the dump
// table, the plain listing and the directory page), written through an
// SLReplyPage.
#ifndef SLREPLYUTIL_H
#define SLREPLYUTIL_H

#include <cstddef>

class SLList;
class SLPlatSocket;

bool SLReplyUtilSendHeader(SLPlatSocket* socket, const char* status, long timeout);
// The header block with "Content-Type: text/plain", for plain-text pages;
// with utf8, "text/plain; charset=utf-8" for a text that is all UTF-8.
bool SLReplyUtilSendTextHeader(SLPlatSocket* socket, const char* status, long timeout, bool utf8 = false);
// The text/plain header block with "X-Content-Type-Options: nosniff", for a
// raw content that a browser shows: it is shown as text, never as markup.
bool SLReplyUtilSendShownTextHeader(SLPlatSocket* socket, const char* status, long timeout, bool utf8 = false);
// Whether a text, or every name of a listing, is well-formed UTF-8.
bool SLReplyUtilIsUtf8(const char* text);
bool SLReplyUtilIsListingUtf8(SLList* dirs, SLList* leaves);
bool SLReplyUtilSendDoc(SLPlatSocket* socket, const char* status, const char* title, const char* body, long timeout);
// For a caller that moves a page; the daemon sends no redirection.
bool SLReplyUtilSendRedirect(SLPlatSocket* socket, const char* location, long timeout);

// For a caller that rejects a malformed request; the daemon leaves one unanswered.
bool SLReplyUtilSendDoc_400_Bad_Request(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_403_Forbidden(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_404_NotFound(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_413_EntityTooLarge(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_500_InternalError(SLPlatSocket* socket, long timeout);
// For a caller that refuses a method; the daemon leaves all but GET unanswered.
bool SLReplyUtilSendDoc_501_Not_Implemented(SLPlatSocket* socket, long timeout);
// For a caller that relays to another daemon and got no usable reply.
bool SLReplyUtilSendDoc_502_BadGateway(SLPlatSocket* socket, long timeout);
bool SLReplyUtilSendDoc_503_ServiceUnavailable(SLPlatSocket* socket, long timeout);
// For a caller that relays to another daemon that did not answer in time.
bool SLReplyUtilSendDoc_504_GatewayTimeout(SLPlatSocket* socket, long timeout);

// A page on its way to the socket: text is gathered in a fixed buffer and
// sent whenever the buffer fills, so a page of any length (and a line of
// any length) goes out whole without allocating. After a failed send the
// page takes nothing more; Flush() then reports false.
class SLReplyPage {
public:
    SLReplyPage(SLPlatSocket* socket, long timeout);

    void Append(const char* text);
    // Writes <, >, & and " as entities: a stored name never adds markup.
    void AppendMarkupEscaped(const char* text);
    // Percent-encodes every byte but letters, digits, "-", ".", "_", "~" and
    // "/": a link followed decodes back to the same key.
    void AppendUrlEncoded(const char* text);
    // The content escape of the dump: line feed to <br>, carriage return
    // dropped, blank to &nbsp;, ", < and > to entities, all else as it is.
    void AppendContentAsHTML(const char* text);

    // Sends what is gathered; true when everything appended has been sent.
    bool Flush();
    // True once a send has failed: the caller may stop building the page.
    bool HasFailed() const { return m_Failed; }

private:
    SLReplyPage(const SLReplyPage&) = delete;
    SLReplyPage& operator=(const SLReplyPage&) = delete;

    void _Put(const char* bytes, size_t count);

    static const size_t kBufferSize = 4096;
    SLPlatSocket* m_Socket;
    long m_Timeout;
    size_t m_Length;
    bool m_Failed;
    char m_Buffer[kBufferSize];
};

// The dump page after its header block: the table head, one row per
// mapping (the key markup-escaped, the content with the content escape) and
// the footer.
void SLReplyUtilAppendDumpHead(SLReplyPage& page);
void SLReplyUtilAppendDumpRow(SLReplyPage& page, const char* key, const char* content);
void SLReplyUtilAppendDumpFooter(SLReplyPage& page);

// The plain listing after its header block: "D " and the name, CR LF, for
// each directory, "F " likewise for each leaf, and a final CR LF. Names are
// sent as stored; a name longer than 4094 characters is left out.
void SLReplyUtilAppendListing(SLReplyPage& page, SLList* dirs, SLList* leaves);

// The directory page for path (null or empty for the root) after its header
// block: one link line per directory (marked "(Dir) "), "<p>", one per leaf.
void SLReplyUtilAppendDirectoryPage(SLReplyPage& page, const char* path, SLList* dirs, SLList* leaves);

#endif
