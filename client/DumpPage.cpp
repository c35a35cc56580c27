/*
 * Turns a dump page into an array of key and content strings held in one malloc block.
 * ParseDumpPage walks the page twice with WalkRows: the first walk checks the shape and adds up
 * the sizes, the second unescapes each row into the block. Nothing is allocated unless the first
 * walk reaches the footer.
 */
#include "DumpPage.h"

#include "vantreld_protocol.h"

#include <cstdlib>
#include <cstring>

namespace vantreldclient {

namespace {

using vantreldprotocol::kDumpFooter;
using vantreldprotocol::kDumpHead;
using vantreldprotocol::kDumpRowEnd;
using vantreldprotocol::kDumpRowMiddle;
using vantreldprotocol::kDumpRowStart;

struct Escape {
    const char* shown;
    char byte;
};

const Escape kKeyEscapes[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
// Content has no entry for "&amp;", so that text passes through unchanged.
const Escape kContentEscapes[] = {
    {"<br>", '\n'}, {"&nbsp;", ' '}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};

// A piece of the page between two fixed texts.
struct Span {
    const char* begin;
    size_t length;
};

// Writes span with its escapes reversed and a NUL to out (room for
// span.length + 1 bytes is enough, since no escape is shorter than its byte);
// returns the position after the NUL.
template <size_t N> char* Unescape(Span span, const Escape (&escapes)[N], char* out) {
    // One pass from left to right, and output is not scanned again: the key text "&amp;lt;"
    // becomes "&lt;", not "<".
    size_t i = 0;
    while (i < span.length) {
        const Escape* match = nullptr;
        for (const Escape& escape : escapes) {
            size_t size = strlen(escape.shown);
            if (size <= span.length - i && memcmp(span.begin + i, escape.shown, size) == 0) {
                match = &escape;
                break;
            }
        }
        if (match) {
            *out++ = match->byte;
            i += strlen(match->shown);
        } else {
            *out++ = span.begin[i++];
        }
    }
    *out++ = '\0';
    return out;
}

bool StartsWith(const char* text, size_t length, const char* prefix) {
    size_t size = strlen(prefix);
    return size <= length && memcmp(text, prefix, size) == 0;
}

const char* Find(const char* text, size_t length, const char* what) {
    return static_cast<const char*>(memmem(text, length, what, strlen(what)));
}

// Walks the rows, calling onRow for each key and content; the result tells
// how the page ended.
template <typename OnRow> DumpParse WalkRows(const char* body, size_t length, OnRow onRow) {
    if (!StartsWith(body, length, kDumpHead))
        return DumpParse::kMalformed;
    const char* at = body + strlen(kDumpHead);
    const char* end = body + length;
    for (;;) {
        size_t left = size_t(end - at);
        // The footer counts only when it is exactly what is left; with bytes after it the page is
        // malformed.
        if (left == strlen(kDumpFooter) && StartsWith(at, left, kDumpFooter))
            return DumpParse::kComplete;
        if (left == 0)
            return DumpParse::kCutShort;
        if (!StartsWith(at, left, kDumpRowStart))
            return DumpParse::kMalformed;
        at += strlen(kDumpRowStart);
        // A row that does not end: the page was cut inside it.
        const char* middle = Find(at, size_t(end - at), kDumpRowMiddle);
        if (!middle)
            return DumpParse::kCutShort;
        Span key = {at, size_t(middle - at)};
        at = middle + strlen(kDumpRowMiddle);
        const char* rowEnd = Find(at, size_t(end - at), kDumpRowEnd);
        if (!rowEnd)
            return DumpParse::kCutShort;
        Span content = {at, size_t(rowEnd - at)};
        at = rowEnd + strlen(kDumpRowEnd);
        // Rows are reported before the rest of the page is checked, so a callback may run and the
        // walk still fail.
        onRow(key, content);
    }
}

} // namespace

DumpParse ParseDumpPage(const char* body, size_t length, vlc_mapping** mappings, size_t* count) {
    *mappings = nullptr;
    *count = 0;
    size_t rows = 0;
    size_t textBytes = 0;
    DumpParse shape = WalkRows(body, length, [&](Span key, Span content) {
        ++rows;
        // The escaped lengths are an upper bound, plus two NULs: key "a&lt;b" with content "x"
        // reserves 6 + 1 + 2 = 9 bytes and uses 6.
        textBytes += key.length + content.length + 2;
    });
    if (shape != DumpParse::kComplete)
        return shape;

    size_t arrayBytes = rows * sizeof(vlc_mapping);
    // The array comes first because malloc's alignment suits it, while the text needs none. The
    // extra byte keeps the size above zero for a page without rows, so null means only that memory
    // ran out.
    char* block = static_cast<char*>(malloc(arrayBytes + textBytes + 1));
    if (!block)
        return DumpParse::kNoMemory;
    vlc_mapping* entries = reinterpret_cast<vlc_mapping*>(block);
    char* text = block + arrayBytes;
    size_t row = 0;
    // The result needs no check: the same bytes have already walked to the footer.
    WalkRows(body, length, [&](Span key, Span content) {
        entries[row].key = text;
        text = Unescape(key, kKeyEscapes, text);
        entries[row].shown_content = text;
        text = Unescape(content, kContentEscapes, text);
        ++row;
    });
    *mappings = entries;
    *count = rows;
    return DumpParse::kComplete;
}

} // namespace vantreldclient
