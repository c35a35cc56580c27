#include "SLHeaderBlock.h"

#include "SLPlatSocket.h"

#include <cstring>

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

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

bool IsThisMachinesName(const char* host)
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return false;
    name[sizeof name - 1] = '\0';
    return name[0] != '\0' && strcasecmp(host, name) == 0;
}

// Whether the host part of a Host value (the value without its port) is an
// IP literal, "localhost" or this machine's host name.
bool IsLocalHostValue(const char* value)
{
    char host[kSLHeaderLineSize];
    const char* end;
    if (value[0] == '[') {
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

    unsigned char address[16];
    if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1)
        return true;
    return strcasecmp(host, "localhost") == 0 || IsThisMachinesName(host);
}

// Whether one header line marks a request that a web page made.
bool IsBrowserMark(char* line, bool overlong)
{
    if (HeaderValue(line, "Origin"))
        return true;
    if (char* site = HeaderValue(line, "Sec-Fetch-Site"))
        return overlong || strcasecmp(site, "none") != 0;
    if (char* host = HeaderValue(line, "Host"))
        return overlong || !IsLocalHostValue(host);
    return false;
}

void NoteBrowserMark(void* context, char* line, bool overlong)
{
    if (IsBrowserMark(line, overlong))
        *static_cast<bool*>(context) = true;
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
    bool marked = false;
    SLHeaderBlockEnd end = SLReadHeaderBlock(
        socket, header, kSLHeaderLineSize, limits, SLHeaderOverlongReadWhole, NoteBrowserMark, &marked);
    return end != SLHeaderBlockOverLimit && !marked;
}

bool SLIsBrowserNavigation(SLPlatSocket* socket, const SLHeaderLimits& limits)
{
    char header[kSLHeaderLineSize];
    bool navigation = false;
    SLReadHeaderBlock(
        socket, header, kSLHeaderLineSize, limits, SLHeaderOverlongReadWhole, NoteNavigation, &navigation);
    return navigation;
}
