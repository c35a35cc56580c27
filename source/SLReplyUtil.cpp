#include "SLReplyUtil.h"

#include "SLList.h"
#include "SLPlatSocket.h"

#include "crux/Utf8Check.h"
#include "vantreld_protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

const long kReplyBufferSize = 4096;

using namespace vantreldprotocol;

// Every status line is followed by the Server line (kServerLine, the first
// %s after the status) and "Connection: close".
#define SL_STATUS_SERVER_CONNECTION                                                                                    \
    "HTTP/1.0 %s\r\n"                                                                                                  \
    "%s"                                                                                                               \
    "Connection: close\r\n"
#define SL_HEADER_BLOCK SL_STATUS_SERVER_CONNECTION "Content-Type: text/html\r\n\r\n"

const char kHeaderFormat[] = SL_HEADER_BLOCK;
const char kTextHeaderFormat[] = SL_STATUS_SERVER_CONNECTION "Content-Type: text/plain%s\r\n\r\n";
// A browser must show the text as it is, never guess markup or script in it.
const char kShownTextHeaderFormat[] = SL_STATUS_SERVER_CONNECTION "Content-Type: text/plain%s\r\n"
                                                                  "X-Content-Type-Options: nosniff\r\n\r\n";
// Only text that is UTF-8 is labelled so; other bytes get no charset, and
// the browser keeps its own guess.
const char kUtf8Charset[] = "; charset=utf-8";
const char kDocFormat[] = SL_HEADER_BLOCK "<html>\r\n"
                                          "<head><title>%s</title></head>\r\n"
                                          "<body>%s</body>\r\n"
                                          "</html>\r\n";
const char kRedirectFormat[] = "HTTP/1.0 301 Moved Permanently\r\nLocation: %s\r\n\r\n";

#undef SL_HEADER_BLOCK
#undef SL_STATUS_SERVER_CONNECTION

// The entity for a byte that could start or end markup, or null.
const char* MarkupEntity(unsigned char c)
{
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

// The escape of one byte in a content shown as HTML, or null to keep it.
const char* ContentEscape(unsigned char c)
{
    switch (c) {
    case '\n':
        return "<br>";
    case '\r':
        return "";
    case ' ':
        return "&nbsp;";
    case '"':
        return "&quot;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

// Names of a listing are read into a buffer of this size, at most
// kMaxRequestLine characters each.
const long kMaxNameLength = (long)kMaxRequestLine;
const long kNameBufferSize = kMaxNameLength + 2;

// Formats into a bounded buffer (cutting what does not fit) and sends it.
bool SendFormatted(SLPlatSocket* socket, long timeout, const char* format, ...) __attribute__((format(printf, 3, 4)));

bool SendFormatted(SLPlatSocket* socket, long timeout, const char* format, ...)
{
    if (!socket)
        return false;
    char buffer[kReplyBufferSize];
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = '\0';
    buffer[kReplyBufferSize - 1] = '\0';
    return socket->SendString(buffer, timeout);
}

} // namespace

bool SLReplyUtilSendHeader(SLPlatSocket* socket, const char* status, long timeout)
{
    return SendFormatted(socket, timeout, kHeaderFormat, status ? status : "", kServerLine);
}

bool SLReplyUtilSendTextHeader(SLPlatSocket* socket, const char* status, long timeout, bool utf8)
{
    return SendFormatted(
        socket, timeout, kTextHeaderFormat, status ? status : "", kServerLine, utf8 ? kUtf8Charset : "");
}

bool SLReplyUtilSendShownTextHeader(SLPlatSocket* socket, const char* status, long timeout, bool utf8)
{
    return SendFormatted(
        socket, timeout, kShownTextHeaderFormat, status ? status : "", kServerLine, utf8 ? kUtf8Charset : "");
}

bool SLReplyUtilIsUtf8(const char* text)
{
    const unsigned char* first = reinterpret_cast<const unsigned char*>(text);
    return zv::crux::IsWellFormedUtf8(first, first + strlen(text));
}

bool SLReplyUtilSendDoc(SLPlatSocket* socket, const char* status, const char* title, const char* body, long timeout)
{
    return SendFormatted(
        socket, timeout, kDocFormat, status ? status : "", kServerLine, title ? title : "", body ? body : "");
}

bool SLReplyUtilSendRedirect(SLPlatSocket* socket, const char* location, long timeout)
{
    return SendFormatted(socket, timeout, kRedirectFormat, location ? location : "");
}

bool SLReplyUtilSendDoc_400_Bad_Request(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "400 Bad Request", "Bad Request",
        "The request could not be understood by the server due to malformed syntax", timeout);
}

bool SLReplyUtilSendDoc_403_Forbidden(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(
        socket, "403 Forbidden", "Request Forbidden", "You are not authorized to view this page.", timeout);
}

bool SLReplyUtilSendDoc_404_NotFound(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "404 Not Found", "URL Not Found", "The specified URL does not exist.", timeout);
}

bool SLReplyUtilSendDoc_413_EntityTooLarge(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(
        socket, "413 Entity Too Large", "Entity Too Large", "The requested URL is too large to return.", timeout);
}

bool SLReplyUtilSendDoc_500_InternalError(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "500 Internal ServerError", "Internal Server Error",
        "The server encountered an unexpected condition which prevented "
        "it from fulfilling the request",
        timeout);
}

bool SLReplyUtilSendDoc_501_Not_Implemented(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "501 Not Implemented", "Not Implemented",
        "The server does not support the functionality required to fulfill the request", timeout);
}

bool SLReplyUtilSendDoc_502_BadGateway(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "502 Bad Gateway", "Bad Gateway",
        "The proxy server received an invalid response from the upstream server.", timeout);
}

bool SLReplyUtilSendDoc_503_ServiceUnavailable(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "503 Service Unavailable", "Service Unavailable",
        "The server is currently unable to handle the request.", timeout);
}

bool SLReplyUtilSendDoc_504_GatewayTimeout(SLPlatSocket* socket, long timeout)
{
    return SLReplyUtilSendDoc(socket, "504 Gateway Timeout", "Gateway Timeout",
        "The proxy server did not receive a timely response from the upstream server.", timeout);
}

SLReplyPage::SLReplyPage(SLPlatSocket* socket, long timeout)
    : m_Socket(socket)
    , m_Timeout(timeout)
    , m_Length(0)
    , m_Failed(socket == nullptr)
{
}

void SLReplyPage::_Put(const char* bytes, size_t count)
{
    while (count > 0 && !m_Failed) {
        if (m_Length == kBufferSize && !Flush())
            return;
        size_t part = kBufferSize - m_Length;
        if (part > count)
            part = count;
        memcpy(m_Buffer + m_Length, bytes, part);
        m_Length += part;
        bytes += part;
        count -= part;
    }
}

bool SLReplyPage::Flush()
{
    if (m_Failed)
        return false;
    if (m_Length > 0 && m_Socket->Send(m_Buffer, static_cast<long>(m_Length), m_Timeout) != static_cast<long>(m_Length))
        m_Failed = true;
    m_Length = 0;
    return !m_Failed;
}

void SLReplyPage::Append(const char* text)
{
    _Put(text, strlen(text));
}

void SLReplyPage::AppendMarkupEscaped(const char* text)
{
    for (; *text && !m_Failed; ++text) {
        const char* entity = MarkupEntity(static_cast<unsigned char>(*text));
        if (entity)
            Append(entity);
        else
            _Put(text, 1);
    }
}

void SLReplyPage::AppendUrlEncoded(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (; *text && !m_Failed; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (IsLeftUnescaped(c)) {
            _Put(text, 1);
            continue;
        }
        char escape[3] = { '%', kHex[c >> 4], kHex[c & 15] };
        _Put(escape, 3);
    }
}

void SLReplyPage::AppendContentAsHTML(const char* text)
{
    for (; *text && !m_Failed; ++text) {
        const char* escape = ContentEscape(static_cast<unsigned char>(*text));
        if (escape)
            Append(escape);
        else
            _Put(text, 1);
    }
}

void SLReplyUtilAppendDumpHead(SLReplyPage& page)
{
    page.Append(kDumpHead);
}

void SLReplyUtilAppendDumpRow(SLReplyPage& page, const char* key, const char* content)
{
    page.Append(kDumpRowStart);
    page.AppendMarkupEscaped(key);
    page.Append(kDumpRowMiddle);
    page.AppendContentAsHTML(content);
    page.Append(kDumpRowEnd);
}

void SLReplyUtilAppendDumpFooter(SLReplyPage& page)
{
    page.Append(kDumpFooter);
}

namespace {

void AppendListLine(SLReplyPage& page, const char* marker, const char* name)
{
    page.Append(marker);
    page.Append(name);
    page.Append("\r\n");
}

// One link line to name below path.
void AppendLinkLine(SLReplyPage& page, bool isDir, const char* path, const char* name)
{
    if (isDir)
        page.Append("(Dir) ");
    page.Append("<a href=\"/");
    if (path && *path) {
        page.AppendUrlEncoded(path);
        page.Append("/");
    }
    page.AppendUrlEncoded(name);
    page.Append("\">");
    page.AppendMarkupEscaped(name);
    page.Append("</a><br>\r\n");
}

// Calls appendLine for every item that fits the name buffer, until a send
// fails.
template <typename AppendLine> void ForEachName(SLReplyPage& page, SLList* items, AppendLine appendLine)
{
    if (!items)
        return;
    char name[kNameBufferSize];
    for (long i = 0; i < items->GetNumItems(); ++i) {
        if (page.HasFailed())
            return;
        if (items->GetItem(i, name, kMaxNameLength + 1))
            appendLine(name);
    }
}

} // namespace

bool SLReplyUtilIsListingUtf8(SLList* dirs, SLList* leaves)
{
    char name[kNameBufferSize];
    for (SLList* items : { dirs, leaves }) {
        for (long i = 0; items && i < items->GetNumItems(); ++i) {
            if (items->GetItem(i, name, kMaxNameLength + 1) && !SLReplyUtilIsUtf8(name))
                return false;
        }
    }
    return true;
}

void SLReplyUtilAppendListing(SLReplyPage& page, SLList* dirs, SLList* leaves)
{
    ForEachName(page, dirs, [&](const char* name) { AppendListLine(page, "D ", name); });
    ForEachName(page, leaves, [&](const char* name) { AppendListLine(page, "F ", name); });
    page.Append("\r\n");
}

void SLReplyUtilAppendDirectoryPage(SLReplyPage& page, const char* path, SLList* dirs, SLList* leaves)
{
    page.Append("<html>\r\n");
    ForEachName(page, dirs, [&](const char* name) { AppendLinkLine(page, true, path, name); });
    page.Append("<p>\r\n");
    ForEachName(page, leaves, [&](const char* name) { AppendLinkLine(page, false, path, name); });
    page.Append("\r\n");
    page.Append("</html>\r\n");
}
