#include "SLHeaderBlock.h"

#include "SLPlatSocket.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace {

enum LineRead { kLineRead, kLineOverlong, kLineCutOff, kLineOverLimit };

// One header line into buffer. budget is the number of bytes the block may
// still use; length receives the line's full length (CRs not counted).
LineRead ReadHeaderLine(
    SLPlatSocket* socket, char* buffer, long size, SLHeaderOverlong overlong, long& budget, long& length)
{
    long count = 0;
    length = 0;
    for (;;) {
        if (budget <= 0)
            return kLineOverLimit;
        char c;
        if (socket->Recv(&c, 1, -1) != 1)
            return socket->DeadlinePassed() ? kLineOverLimit : kLineCutOff;
        --budget;
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        // Ending the block takes a line as ReadLine would: size - 2
        // characters at most.
        if (overlong == SLHeaderOverlongEndsBlock && count == size - 2)
            return kLineOverlong;
        if (count < size - 1)
            buffer[count++] = c;
        ++length;
    }
    buffer[count] = '\0';
    return kLineRead;
}

// The value of the header line when it is the header called name (in any
// case), without the blanks and tabs around it; null for other headers.
char* HeaderValue(char* line, const char* name)
{
    size_t length = strlen(name);
    if (strncasecmp(line, name, length) != 0 || line[length] != ':')
        return nullptr;
    char* value = line + length + 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    char* end = value + strlen(value);
    while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
        *--end = '\0';
    return value;
}

const unsigned long kLoopbackNetwork = 0x7F000000UL; // 127.0.0.0/8
const unsigned long kLoopbackMask = 0xFF000000UL;

// Whether the host part of a change's Host value (the value without its
// port) names this machine in a way that no other machine can be named:
// a loopback address (127.0.0.0/8, [::1]), "localhost", or this machine's
// host name or one of its addresses, as learnt at start-up. 0.0.0.0 and
// [::] are not among them: browsers send them neither Origin nor any
// Sec-Fetch-* header, so a page reaches the daemon there unmarked. Other
// addresses are refused too: a page's own name may be rebound to one.
bool IsChangeHostValue(const char* value)
{
    char host[kSLHeaderLineSize];
    const char* end;
    bool bracketed = value[0] == '[';
    if (bracketed) {
        end = strchr(value, ']');
        if (!end || (end[1] != '\0' && end[1] != ':'))
            return false;
        ++value;
    } else {
        end = strchr(value, ':');
        if (!end)
            end = value + strlen(value);
    }
    size_t length = static_cast<size_t>(end - value);
    if (length >= sizeof host)
        return false;
    memcpy(host, value, length);
    host[length] = '\0';

    if (bracketed) {
        struct in6_addr address;
        return inet_pton(AF_INET6, host, &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    struct in_addr address;
    if (inet_pton(AF_INET, host, &address) == 1) {
        unsigned long number = ntohl(address.s_addr);
        return (number & kLoopbackMask) == kLoopbackNetwork || SLPlatSocket::IsLocalHostAddress(number);
    }
    return strcasecmp(host, "localhost") == 0 || SLPlatSocket::IsLocalHostName(host);
}

// What the lines of a change's block have shown so far. A browser marks
// the loading of a page (a typed address, a bookmark, a link, a redirect,
// a page sending the browser elsewhere) with Sec-Fetch-Mode: navigate, and
// where it sends no Sec-Fetch-* headers (to 0.0.0.0, or an older browser)
// with Upgrade-Insecure-Requests: 1 beside an Accept naming text/html.
struct ChangeMarks {
    bool marked = false;
    bool upgradeInsecure = false;
    bool acceptsHtml = false;
};

// Whether one header line marks a request that a web page or a browser's
// page load made. An overlong line of these headers counts as a mark.
bool IsBrowserMark(char* line, bool overlong)
{
    if (HeaderValue(line, "Origin"))
        return true;
    if (char* site = HeaderValue(line, "Sec-Fetch-Site"))
        return overlong || strcasecmp(site, "none") != 0;
    if (char* mode = HeaderValue(line, "Sec-Fetch-Mode"))
        return overlong || strcasecmp(mode, "navigate") == 0;
    if (char* host = HeaderValue(line, "Host"))
        return overlong || !IsChangeHostValue(host);
    return false;
}

void NoteBrowserMark(void* context, char* line, bool overlong)
{
    ChangeMarks* marks = static_cast<ChangeMarks*>(context);
    if (IsBrowserMark(line, overlong))
        marks->marked = true;
    if (char* upgrade = HeaderValue(line, "Upgrade-Insecure-Requests"))
        marks->upgradeInsecure = marks->upgradeInsecure || overlong || strcmp(upgrade, "1") == 0;
    if (char* accept = HeaderValue(line, "Accept"))
        marks->acceptsHtml = marks->acceptsHtml || overlong || strcasestr(accept, "text/html") != nullptr;
}

void NoteNavigation(void* context, char* line, bool overlong)
{
    char* mode = HeaderValue(line, "Sec-Fetch-Mode");
    if (mode && !overlong && strcmp(mode, "navigate") == 0)
        *static_cast<bool*>(context) = true;
}

} // namespace

SLHeaderBlockEnd SLReadHeaderBlock(SLPlatSocket* socket, char* buffer, long size, const SLHeaderLimits& limits,
    SLHeaderOverlong overlong, SLHeaderLineVisitor visit, void* context)
{
    if (!socket || !buffer || size < 2)
        return SLHeaderBlockCutOff;
    long budget = limits.maxBytes;
    for (long lines = 0;; ++lines) {
        long length = 0;
        switch (ReadHeaderLine(socket, buffer, size, overlong, budget, length)) {
        case kLineOverLimit:
            return SLHeaderBlockOverLimit;
        case kLineCutOff:
        case kLineOverlong:
            return SLHeaderBlockCutOff;
        case kLineRead:
            break;
        }
        if (length == 0)
            return SLHeaderBlockComplete;
        if (lines == limits.maxLines)
            return SLHeaderBlockOverLimit;
        if (visit)
            visit(context, buffer, length >= size);
    }
}

bool SLChangeHeadersAllowed(SLPlatSocket* socket, const SLHeaderLimits& limits)
{
    char header[kSLHeaderLineSize];
    ChangeMarks marks;
    SLHeaderBlockEnd end = SLReadHeaderBlock(
        socket, header, kSLHeaderLineSize, limits, SLHeaderOverlongReadWhole, NoteBrowserMark, &marks);
    bool pageLoad = marks.upgradeInsecure && marks.acceptsHtml;
    return end != SLHeaderBlockOverLimit && !marks.marked && !pageLoad;
}

bool SLIsBrowserNavigation(SLPlatSocket* socket, const SLHeaderLimits& limits)
{
    char header[kSLHeaderLineSize];
    bool navigation = false;
    SLReadHeaderBlock(
        socket, header, kSLHeaderLineSize, limits, SLHeaderOverlongReadWhole, NoteNavigation, &navigation);
    return navigation;
}
