#include "Document.h"

#include "vantreld_protocol.h"

#include <cstdio>
#include <cstring>

namespace vantreldclient {

namespace {

using vantreldprotocol::kServerLine;
using vantreldprotocol::kStatusLineStart;
const char kBlockEnd[] = "\r\n\r\n";

// The reply may hold NUL bytes, so searches are bounded by length.
const char* Find(const char* text, size_t length, const char* what) {
    return static_cast<const char*>(memmem(text, length, what, strlen(what)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/d.d NNN" followed by a blank or the line end.
bool IsStatusLine(const char* line, size_t length) {
    const char kPrefix[] = "HTTP/";
    const size_t kCodeEnd = 12;
    if (length < kCodeEnd || memcmp(line, kPrefix, 5) != 0)
        return false;
    return IsDigit(line[5]) && line[6] == '.' && IsDigit(line[7]) && line[8] == ' ' &&
           IsDigit(line[9]) && IsDigit(line[10]) && IsDigit(line[11]) &&
           (length == kCodeEnd || line[kCodeEnd] == ' ');
}

} // namespace

bool ParseDocument(const char* reply, size_t length, Document& document) {
    const char* blockEnd = Find(reply, length, kBlockEnd);
    if (!blockEnd)
        return false;
    // Searching the status line's end from the start also finds the empty
    // line of a document without header lines.
    const char* lineEnd = Find(reply, length, "\r\n");
    size_t lineLength = size_t(lineEnd - reply);
    if (!IsStatusLine(reply, lineLength))
        return false;
    document.status = (reply[9] - '0') * 100 + (reply[10] - '0') * 10 + (reply[11] - '0');
    size_t textLength = lineLength - 9;
    if (textLength >= sizeof document.statusText)
        textLength = sizeof document.statusText - 1;
    memcpy(document.statusText, reply + 9, textLength);
    document.statusText[textLength] = '\0';
    size_t blockLength = size_t(blockEnd - reply) + 2;
    // The Server line follows the status line's end.
    document.fromDaemon = memcmp(reply, kStatusLineStart, strlen(kStatusLineStart)) == 0 &&
                          blockLength - lineLength >= strlen(kServerLine) &&
                          memcmp(lineEnd + 2, kServerLine, strlen(kServerLine)) == 0;
    document.bodyOffset = blockLength + 2;
    return true;
}

void DescribeReply(const char* reply, size_t length, char* out, size_t size) {
    const size_t kShown = 60;
    if (length == 0) {
        snprintf(out, size, "nothing");
        return;
    }
    char line[kShown + 1];
    size_t n = 0;
    while (n < length && n < kShown && reply[n] != '\r' && reply[n] != '\n') {
        unsigned char c = static_cast<unsigned char>(reply[n]);
        line[n] = c < 32 || c >= 127 ? '?' : char(c);
        ++n;
    }
    line[n] = '\0';
    snprintf(out, size, "\"%s%s\"", line, n < length && n == kShown ? "..." : "");
}

} // namespace vantreldclient
