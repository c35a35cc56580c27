#include "SLConnection.h"

#include "SLGlobals.h"
#include "SLHeaderBlock.h"
#include "SLList.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"
#include "SLReplyUtil.h"
#include "SLTimeLimits.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const long kNoTimeLimit = -1;
const long kLineBufferSize = 4096;
// Every header block, whoever reads it, ends at these; a change whose block
// reaches them is refused, any other request is served all the same.
const SLHeaderLimits kRequestHeaderLimits = { 100, 65536 };
const long kContentBufferSize = 1024;
const long kNameBufferSize = 4096;
// Longest name a listing reads and longest HTML line it sends.
const long kMaxNameLength = 4094;
const long kMaxListLineLength = 4094;

const char kDumpHead[] = "<html>\r\n"
                         "<table border=1 cellspacing=0 cellpadding=1 width=100%>\r\n"
                         "<tr><td colspan=2><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>Service Locator URL "
                         "Mappings</b></font></td></tr>\r\n"
                         "<tr><td><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>URL</b></font></td>\r\n"
                         "    <td><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>Content</b></font></td></tr>\r\n";
const char kDumpRowStart[] = "<tr><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";
const char kDumpRowMiddle[] = "</font></td><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";
const char kDumpRowEnd[] = "</font></td></tr>\r\n";
const char kDumpFooter[] = "\r\n</table>\r\n</html>\r\n";

void SkipBlanks(char*& cursor)
{
    while (*cursor == ' ')
        ++cursor;
}

// Ends the token at cursor at its first blank (which becomes a zero byte)
// and returns the position after it, or the end of the text.
char* CutAtBlank(char* cursor)
{
    char* blank = strchr(cursor, ' ');
    if (!blank)
        return cursor + strlen(cursor);
    *blank = '\0';
    return blank + 1;
}

void RemoveLeadingSlashes(char*& text)
{
    if (text) {
        while (*text == '/')
            ++text;
    }
}

// Replaces every "%p" of content, left to right and without overlap, by
// query; the inserted text is never searched again. Works in place in a
// buffer of capacity bytes; 0 when the result would not fit.
long SubstituteQuery(char* content, long capacity, const char* query)
{
    size_t length = strlen(content);
    size_t queryLength = strlen(query);
    size_t i = 0;
    while (i + 1 < length) {
        if (content[i] != '%' || content[i + 1] != 'p') {
            ++i;
            continue;
        }
        size_t newLength = length - 2 + queryLength;
        if (newLength > static_cast<size_t>(capacity - 1))
            return 0;
        memmove(content + i + queryLength, content + i + 2, length - i - 2 + 1);
        memcpy(content + i, query, queryLength);
        i += queryLength;
        length = newLength;
    }
    return 1;
}

bool IsChange(int command)
{
    return command == SLCommandPublish || command == SLCommandDelete || command == SLCommandDeleteTree;
}

bool IsUnreservedOrSlash(unsigned char c)
{
    return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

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

// Stored keys reach the HTML pages only through these escapes, so a key can
// never add markup: link texts and dump keys get entities for < > & ",
// hrefs get every byte but the unreserved ones and "/" percent-encoded, so a
// followed link decodes back to the same key.
//
// One HTML line, built in a fixed buffer and cut at kMaxListLineLength
// characters; an escape that does not fit whole is left out with everything
// after it.
class ListLine {
public:
    ListLine()
        : m_Length(0)
        , m_Full(false)
    {
        m_Text[0] = '\0';
    }

    void Append(const char* text)
    {
        for (; *text && !m_Full; ++text)
            _Put(text, 1);
    }

    void AppendMarkupEscaped(const char* text)
    {
        for (; *text && !m_Full; ++text) {
            const char* entity = MarkupEntity(static_cast<unsigned char>(*text));
            if (entity)
                _Put(entity, strlen(entity));
            else
                _Put(text, 1);
        }
    }

    void AppendUrlEncoded(const char* text)
    {
        static const char kHex[] = "0123456789ABCDEF";
        for (; *text && !m_Full; ++text) {
            unsigned char c = static_cast<unsigned char>(*text);
            if (IsUnreservedOrSlash(c)) {
                _Put(text, 1);
                continue;
            }
            char escape[3] = { '%', kHex[c >> 4], kHex[c & 15] };
            _Put(escape, 3);
        }
    }

    const char* Text() const { return m_Text; }

private:
    void _Put(const char* bytes, size_t count)
    {
        if (m_Length + count > static_cast<size_t>(kMaxListLineLength)) {
            m_Full = true;
            return;
        }
        memcpy(m_Text + m_Length, bytes, count);
        m_Length += count;
        m_Text[m_Length] = '\0';
    }

    char m_Text[kMaxListLineLength + 1];
    size_t m_Length;
    bool m_Full;
};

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

typedef const char* (*EscapeOf)(unsigned char c);

// A heap copy of text with each byte that escapeOf maps replaced by its
// escape, sized exactly; null when memory runs out.
char* CopyEscaped(const char* text, EscapeOf escapeOf)
{
    size_t length = 0;
    for (const char* p = text; *p; ++p) {
        const char* escape = escapeOf(static_cast<unsigned char>(*p));
        length += escape ? strlen(escape) : 1;
    }
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
        return nullptr;
    char* out = copy;
    for (const char* p = text; *p; ++p) {
        const char* escape = escapeOf(static_cast<unsigned char>(*p));
        if (!escape) {
            *out++ = *p;
            continue;
        }
        size_t n = strlen(escape);
        memcpy(out, escape, n);
        out += n;
    }
    *out = '\0';
    return copy;
}

// One link line of the directory page for name, below path.
void FormatListLink(ListLine& line, bool isDir, const char* path, const char* name)
{
    if (isDir)
        line.Append("(Dir) ");
    line.Append("<a href=\"/");
    if (path && *path) {
        line.AppendUrlEncoded(path);
        line.Append("/");
    }
    line.AppendUrlEncoded(name);
    line.Append("\">");
    line.AppendMarkupEscaped(name);
    line.Append("</a><br>\r\n");
}

enum DumpSnapshot { kSnapshotNoLock, kSnapshotPartial, kSnapshotComplete };

// Copies every row of the registry under its lock, in one pass, so the dump
// is a consistent snapshot that is sent after the lock is released: a slow
// client never holds up the other connections. Exhausted memory cuts the
// snapshot short (kSnapshotPartial).
DumpSnapshot CopyRegistry(SLList& keys, SLList& values)
{
    if (!gRegistry || !gRegistry->Lock())
        return kSnapshotNoLock;
    DumpSnapshot result = kSnapshotComplete;
    char key[kNameBufferSize];
    char content[kNameBufferSize];
    for (long index = 0; gRegistry->GetKey(index, key, kNameBufferSize); ++index) {
        gRegistry->GetValue(index, content, kNameBufferSize);
        key[kNameBufferSize - 1] = '\0';
        content[kNameBufferSize - 1] = '\0';
        if (!keys.AddItem(key) || !values.AddItem(content)) {
            result = kSnapshotPartial;
            break;
        }
    }
    gRegistry->Unlock();
    return result;
}

// toupper in the C locale, the daemon's only locale, without a library call.
inline unsigned char UpperAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c;
}

} // namespace

// One pass over the prefix: text ending first is the too-short case.
long StringMatches(const char* text, const char* prefix)
{
    if (!text)
        text = "";
    if (!prefix)
        prefix = "";
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        unsigned char a = (unsigned char)text[i];
        unsigned char b = (unsigned char)prefix[i];
        if (a == '\0' || (a != b && UpperAscii(a) != UpperAscii(b)))
            return 0;
    }
    return 1;
}

SLConnection::SLConnection(SLPlatSocket* socket)
    : m_ClientSocket(socket)
{
}

SLConnection::~SLConnection()
{
    delete m_ClientSocket;
}

SLPlatSocket* SLConnection::ReleaseSocket()
{
    SLPlatSocket* socket = m_ClientSocket;
    m_ClientSocket = nullptr;
    return socket;
}

long SLConnection::ChopChop(char* text, char** first, char** second, char separator)
{
    if (!text || !first || !second) {
        if (first)
            *first = nullptr;
        if (second)
            *second = nullptr;
        return 0;
    }
    char* found = strchr(text, separator);
    // strchr finds the terminator itself when asked for a zero separator.
    if (found && *found == '\0')
        found = nullptr;
    *first = text;
    if (!found) {
        *second = nullptr;
        return 0;
    }
    *found = '\0';
    *second = found + 1;
    return 1;
}

// Percent decoding never fails. A "%" with two more characters is an escape
// whose two characters convert as strtoul does in base 16 (leading white
// space, a sign, digits up to the first non-digit, 0 when nothing converts);
// the low eight bits become one byte, so an invalid escape such as %G4 gives
// a zero byte that ends the text. A "%" cut off by the end of the text (alone
// or with one character) is kept as "%" and ends the text. "+" is kept.
void SLConnection::Depercentify(char* text)
{
    if (!text)
        return;
    const char* read = text;
    char* write = text;
    while (*read) {
        if (*read != '%') {
            *write++ = *read++;
            continue;
        }
        if (read[1] == '\0' || read[2] == '\0') {
            *write++ = '%';
            break;
        }
        char digits[3] = { read[1], read[2], '\0' };
        *write++ = static_cast<char>(strtoul(digits, nullptr, 16) & 0xFF);
        read += 3;
    }
    *write = '\0';
}

int SLConnection::CommandFromRequest(char* target, char** first, char** second)
{
    static const struct {
        const char* word;
        int code;
    } kCommands[] = {
        { "publish", SLCommandPublish },
        { "dumpinfo", SLCommandDumpInfo },
        { "deletetree", SLCommandDeleteTree },
        { "delete", SLCommandDelete },
        { "list", SLCommandList },
    };

    if (!first || !second)
        return SLCommandLookup;
    char* commandText = target;
    RemoveLeadingSlashes(commandText);
    char* query = nullptr;
    char* unusedFirst = nullptr;
    ChopChop(commandText, &unusedFirst, &query, '?');

    for (const auto& command : kCommands) {
        if (!StringMatches(commandText, command.word))
            continue;
        ChopChop(query, first, second, '=');
        Depercentify(*first);
        Depercentify(*second);
        return command.code;
    }

    *second = query;
    *first = commandText;
    Depercentify(*first);
    return SLCommandLookup;
}

// Time limits of a connection: the request line and the header block must
// arrive within gTimeLimits.request of the acceptance, and the connection
// ends at gTimeLimits.connection after it whatever the client does; no send
// waits longer than gTimeLimits.sendStall for the peer to take a byte, and
// the draining close drains for gTimeLimits.drain at most. So a client that
// trickles its request, never ends its headers, never reads its reply or
// keeps sending into the drain holds its slot for a bounded time only.
void SLConnection::ServiceConnection()
{
    if (!m_ClientSocket)
        return;
    long acceptedAt = m_ClientSocket->GetAcceptedAt();
    m_ClientSocket->SetSendStallLimit(gTimeLimits.sendStall);
    m_ClientSocket->SetDrainLimit(gTimeLimits.drain);
    m_ClientSocket->SetDeadline(acceptedAt + gTimeLimits.request);
    char line[kLineBufferSize];
    bool lineRead = m_ClientSocket->ReadLine(line, kLineBufferSize, kNoTimeLimit);
    if (!lineRead) {
        m_ClientSocket->SetDeadline(acceptedAt + gTimeLimits.connection);
        m_ClientSocket->Close(true);
        return;
    }

    char* method = line;
    char* cursor = CutAtBlank(method);
    SkipBlanks(cursor);
    char* target = cursor;
    cursor = CutAtBlank(target);
    SkipBlanks(cursor);
    const char* version = cursor;

    if (!StringMatches(method, "GET")) {
        m_ClientSocket->SetDeadline(acceptedAt + gTimeLimits.connection);
        m_ClientSocket->Close(true);
        return;
    }
    // Recognising the command touches only the line buffer, so it may come
    // before the header lines, whose reading depends on it.
    char* path = nullptr;
    char* second = nullptr;
    int command = CommandFromRequest(target, &path, &second);
    bool refused = false;
    if (strcmp(version, "HTTP/1.0") != 0) {
        if (IsChange(command)) {
            refused = !SLChangeHeadersAllowed(m_ClientSocket, kRequestHeaderLimits);
        } else {
            char header[kSLHeaderLineSize];
            SLReadHeaderBlock(m_ClientSocket, header, kSLHeaderLineSize, kRequestHeaderLimits,
                SLHeaderOverlongEndsBlock, nullptr, nullptr);
        }
    }
    m_ClientSocket->SetDeadline(acceptedAt + gTimeLimits.connection);
    if (refused) {
        SLReplyUtilSendDoc_403_Forbidden(m_ClientSocket, kNoTimeLimit);
        m_ClientSocket->Close(true);
        return;
    }
    RemoveLeadingSlashes(path);
    if (!gRegistry)
        SLReplyUtilSendDoc_500_InternalError(m_ClientSocket, kNoTimeLimit);
    else
        _RunCommand(command, path, second);
    m_ClientSocket->Close(true);
}

void SLConnection::_RunCommand(int command, char* path, char* second)
{
    switch (command) {
    case SLCommandLookup:
        _Lookup(path, second);
        return;
    case SLCommandPublish:
    case SLCommandDelete:
    case SLCommandDeleteTree:
        if (gModifyLocalOnly && !m_ClientSocket->IsLocalConnection()) {
            SLReplyUtilSendDoc_403_Forbidden(m_ClientSocket, kNoTimeLimit);
            return;
        }
        _Modify(command, path, second);
        return;
    case SLCommandList: {
        SLList dirs;
        SLList leaves;
        if (path)
            gRegistry->GetSubKeyList(path, &dirs, &leaves);
        SendListInfo(&dirs, &leaves);
        return;
    }
    case SLCommandDumpInfo:
        SendDumpInfo();
        return;
    default:
        SLReplyUtilSendDoc_404_NotFound(m_ClientSocket, kNoTimeLimit);
        return;
    }
}

void SLConnection::_Lookup(char* path, const char* query)
{
    char content[kContentBufferSize];
    if (!gRegistry->Return(path, content, kContentBufferSize)) {
        SLList dirs;
        SLList leaves;
        if (gRegistry->GetSubKeyList(path, &dirs, &leaves))
            SendListInfoHTML(path, &dirs, &leaves);
        else
            SLReplyUtilSendDoc_404_NotFound(m_ClientSocket, kNoTimeLimit);
        return;
    }
    if (content[kContentBufferSize - 1] != '\0' || !SubstituteQuery(content, kContentBufferSize, query ? query : "")) {
        SLReplyUtilSendDoc_413_EntityTooLarge(m_ClientSocket, kNoTimeLimit);
        return;
    }
    m_ClientSocket->SendString(content, kNoTimeLimit);
}

void SLConnection::_Modify(int command, char* path, char* content)
{
    const char* title = nullptr;
    const char* body = nullptr;
    if (command == SLCommandPublish) {
        if (!path || !content) {
            SLReplyUtilSendDoc_404_NotFound(m_ClientSocket, kNoTimeLimit);
            return;
        }
        if (!gRegistry->Add(path, content)) {
            SLReplyUtilSendDoc_500_InternalError(m_ClientSocket, kNoTimeLimit);
            return;
        }
        title = "Service Mapping Added";
        body = "The service you specified was added.";
    } else {
        bool tree = command == SLCommandDeleteTree;
        long deleted = !path ? 0 : tree ? gRegistry->DeleteTree(path) : gRegistry->Delete(path);
        if (!deleted) {
            SLReplyUtilSendDoc_404_NotFound(m_ClientSocket, kNoTimeLimit);
            return;
        }
        title = tree ? "Service Mapping Tree Deleted" : "Service Mapping Deleted";
        body = tree ? "The service tree you specified was deleted." : "The service you specified was deleted.";
    }
    SLReplyUtilSendDoc(m_ClientSocket, "200 Found", title, body, kNoTimeLimit);
}

long SLConnection::SendContentAsHTML(const char* text)
{
    if (!text)
        return 0;
    char* output = CopyEscaped(text, ContentEscape);
    if (!output)
        return 0;
    long sent = m_ClientSocket->SendString(output, kNoTimeLimit) ? 1 : 0;
    free(output);
    return sent;
}

void SLConnection::SendDumpInfo()
{
    if (!SLReplyUtilSendHeader(m_ClientSocket, "200 OK", kNoTimeLimit))
        return;
    if (!m_ClientSocket->SendString(kDumpHead, kNoTimeLimit))
        return;

    SLList keys;
    SLList values;
    DumpSnapshot snapshot = CopyRegistry(keys, values);
    if (snapshot == kSnapshotNoLock) {
        m_ClientSocket->SendString(kDumpFooter, kNoTimeLimit);
        return;
    }

    char key[kNameBufferSize];
    char content[kNameBufferSize];
    long rows = values.GetNumItems();
    for (long i = 0; i < rows; ++i) {
        if (!keys.GetItem(i, key, kNameBufferSize) || !values.GetItem(i, content, kNameBufferSize))
            return;
        char* escapedKey = CopyEscaped(key, MarkupEntity);
        bool sent = escapedKey && m_ClientSocket->SendString(kDumpRowStart, kNoTimeLimit)
            && m_ClientSocket->SendString(escapedKey, kNoTimeLimit)
            && m_ClientSocket->SendString(kDumpRowMiddle, kNoTimeLimit) && SendContentAsHTML(content)
            && m_ClientSocket->SendString(kDumpRowEnd, kNoTimeLimit);
        free(escapedKey);
        if (!sent)
            return;
    }
    if (snapshot == kSnapshotComplete)
        m_ClientSocket->SendString(kDumpFooter, kNoTimeLimit);
}

// Plain text, so that a browser shows a key holding markup as the text it is.
void SLConnection::SendListInfo(SLList* dirs, SLList* leaves)
{
    SLReplyUtilSendTextHeader(m_ClientSocket, "200 OK", kNoTimeLimit);
    _SendListSection(dirs, "D ");
    _SendListSection(leaves, "F ");
    m_ClientSocket->SendString("\r\n", kNoTimeLimit);
}

void SLConnection::_SendListSection(SLList* items, const char* marker)
{
    if (!items)
        return;
    char name[kNameBufferSize];
    for (long i = 0; i < items->GetNumItems(); ++i) {
        if (!items->GetItem(i, name, kMaxNameLength + 1))
            continue;
        if (!m_ClientSocket->SendString(marker, kNoTimeLimit) || !m_ClientSocket->SendString(name, kNoTimeLimit)
            || !m_ClientSocket->SendString("\r\n", kNoTimeLimit))
            return;
    }
}

void SLConnection::SendListInfoHTML(char* path, SLList* dirs, SLList* leaves)
{
    SLReplyUtilSendHeader(m_ClientSocket, "200 OK", kNoTimeLimit);
    m_ClientSocket->SendString("<html>\r\n", kNoTimeLimit);
    _SendLinkSection(path, dirs, true);
    m_ClientSocket->SendString("<p>\r\n", kNoTimeLimit);
    _SendLinkSection(path, leaves, false);
    m_ClientSocket->SendString("\r\n", kNoTimeLimit);
    m_ClientSocket->SendString("</html>\r\n", kNoTimeLimit);
}

void SLConnection::_SendLinkSection(const char* path, SLList* items, bool isDir)
{
    if (!items)
        return;
    char name[kNameBufferSize];
    for (long i = 0; i < items->GetNumItems(); ++i) {
        if (!items->GetItem(i, name, kMaxNameLength + 1))
            continue;
        ListLine line;
        FormatListLink(line, isDir, path, name);
        if (!m_ClientSocket->SendString(line.Text(), kNoTimeLimit))
            return;
    }
}
