#include "SLConnection.h"

#include "SLGlobals.h"
#include "SLHeaderBlock.h"
#include "SLList.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"
#include "SLRegistrySnapshot.h"
#include "SLReplyBudget.h"
#include "SLReplyUtil.h"
#include "SLStringMatch.h"
#include "SLTimeLimits.h"
#include "vantreld_protocol.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const long kNoTimeLimit = -1;
const long kLineBufferSize = (long)vantreldprotocol::kMaxRequestLine + 2;
// Every header block, whoever reads it, ends at these; a change whose block
// reaches them is refused, any other request is served all the same.
const SLHeaderLimits kRequestHeaderLimits = { 100, 65536 };
const long kContentBufferSize = (long)vantreldprotocol::kMaxLookupResult + 1;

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

// Keys holding a control character (bytes 1 to 31 and 127) are not stored:
// CR and LF in a name would forge lines of the plain listing, and no
// service path needs any of them.
bool HoldsControlCharacter(const char* key)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        if (*p < 32 || *p == 127)
            return true;
    }
    return false;
}

// Whether a listing holds every name of its level: one that lost a name for
// lack of memory is answered with the 500 document, one the reply budget
// refused with the 503 document, never shown in part.
bool IsWholeListing(SLList* dirs, SLList* leaves)
{
    return (!dirs || dirs->IsComplete()) && (!leaves || leaves->IsComplete());
}

bool IsListingOverBudget(SLList* dirs, SLList* leaves)
{
    return (dirs && dirs->IsOverBudget()) || (leaves && leaves->IsOverBudget());
}

// Lists the level below path from a snapshot of the table, so that no
// other request waits while the level is looked for. The lists count
// against the reply budget. -1 when no snapshot could be had (overBudget
// tells whether the budget refused it), else GetSubKeyList's result.
long ListLevel(char* path, SLList* dirs, SLList* leaves, bool* overBudget)
{
    dirs->SetBudget(&gReplyBudget);
    leaves->SetBudget(&gReplyBudget);
    SLRegistrySnapshot* snapshot = gRegistry->AcquireSnapshot(overBudget);
    if (!snapshot)
        return -1;
    long result = snapshot->GetSubKeyList(path, dirs, leaves);
    gRegistry->ReleaseSnapshot(snapshot);
    return result;
}

} // namespace

SLConnection::SLConnection(SLPlatSocket* socket)
    : m_ClientSocket(socket)
    , m_BrowserNavigation(false)
    , m_Status(SLStatusNone)
{
}

SLConnection::~SLConnection() { }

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
        { vantreldprotocol::kPublishWord, SLCommandPublish },
        { vantreldprotocol::kDumpInfoWord, SLCommandDumpInfo },
        { vantreldprotocol::kDeleteTreeWord, SLCommandDeleteTree },
        { vantreldprotocol::kDeleteWord, SLCommandDelete },
        { vantreldprotocol::kListWord, SLCommandList },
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
    int command = 0;
    char* path = nullptr;
    char* second = nullptr;
    RequestRead read = _ReadRequest(line, &command, &path, &second);
    // Whatever arrived, the reply and the draining close get what remains
    // of the connection's limit.
    m_ClientSocket->SetDeadline(acceptedAt + gTimeLimits.connection);
    if (read == kCutOff) {
        // Nothing was asked, so there is no reply to drain for.
        m_ClientSocket->Close(false);
        return;
    }
    if (read == kRequestRefused) {
        SLReplyUtilSendDoc_403_Forbidden(m_ClientSocket, kNoTimeLimit);
        SL_COUNT_REQUEST(command, SLStatus403);
    } else if (read == kRequestRead) {
        RemoveLeadingSlashes(path);
        if (!gRegistry)
            _Answer500();
        else
            _RunCommand(command, path, second);
        SL_COUNT_REQUEST(command, m_Status);
    } else if (m_ClientSocket->DeadlinePassed()) {
        SLMetricsCountRefusal(SLRefusalDeadline);
    }
    m_ClientSocket->Close(true);
}

SLConnection::RequestRead SLConnection::_ReadRequest(char* line, int* command, char** path, char** second)
{
    bool lineRead = m_ClientSocket->ReadLine(line, kLineBufferSize, kNoTimeLimit);
    // While the slots are crowded, the listener may cut a connection whose
    // request line is late (see SLSilentConnections); a line that arrives
    // after the cut is not served.
    if (!m_ClientSocket->EndRequestLineWait())
        return kCutOff;
    if (!lineRead)
        return kNoRequest;
    char* method = line;
    char* cursor = CutAtBlank(method);
    SkipBlanks(cursor);
    char* target = cursor;
    cursor = CutAtBlank(target);
    SkipBlanks(cursor);
    const char* version = cursor;
    if (!StringMatches(method, "GET"))
        return kNoRequest;
    // Recognising the command touches only the line buffer, so it may come
    // before the header lines, whose reading depends on it.
    *command = CommandFromRequest(target, path, second);
    if (strcmp(version, "HTTP/1.0") == 0)
        return kRequestRead;
    if (IsChange(*command))
        return SLChangeHeadersAllowed(m_ClientSocket, kRequestHeaderLimits) ? kRequestRead : kRequestRefused;
    if (*command == SLCommandLookup) {
        m_BrowserNavigation = SLIsBrowserNavigation(m_ClientSocket, kRequestHeaderLimits);
    } else {
        char header[kSLHeaderLineSize];
        SLReadHeaderBlock(m_ClientSocket, header, kSLHeaderLineSize, kRequestHeaderLimits, SLHeaderOverlongEndsBlock,
            nullptr, nullptr);
    }
    return kRequestRead;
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
            m_Status = SLStatus403;
            return;
        }
        _Modify(command, path, second);
        return;
    case SLCommandList: {
        SLList dirs;
        SLList leaves;
        bool overBudget = false;
        if (path && ListLevel(path, &dirs, &leaves, &overBudget) < 0) {
            _SendNoSnapshot(overBudget);
            return;
        }
        SendListInfo(&dirs, &leaves);
        return;
    }
    case SLCommandDumpInfo:
        SendDumpInfo();
        return;
    default:
        _Answer404();
        return;
    }
}

void SLConnection::_Lookup(char* path, const char* query)
{
    char content[kContentBufferSize];
    if (!gRegistry->Return(path, content, kContentBufferSize)) {
        SLList dirs;
        SLList leaves;
        bool overBudget = false;
        long listed = ListLevel(path, &dirs, &leaves, &overBudget);
        if (listed < 0)
            _SendNoSnapshot(overBudget);
        else if (listed)
            SendListInfoHTML(path, &dirs, &leaves);
        else
            _Answer404();
        return;
    }
    if (content[kContentBufferSize - 1] != '\0' || !SubstituteQuery(content, kContentBufferSize, query ? query : "")) {
        SLReplyUtilSendDoc_413_EntityTooLarge(m_ClientSocket, kNoTimeLimit);
        m_Status = SLStatus413;
        return;
    }
    // Browsers refuse a reply without a status line on any port but 80, so
    // the page they load gets one; every other client gets the content raw.
    m_Status = m_BrowserNavigation ? SLStatus200 : SLStatusRaw;
    if (m_BrowserNavigation
        && !SLReplyUtilSendShownTextHeader(m_ClientSocket, "200 OK", kNoTimeLimit, SLReplyUtilIsUtf8(content)))
        return;
    m_ClientSocket->SendString(content, kNoTimeLimit);
}

void SLConnection::_Modify(int command, char* path, char* content)
{
    const char* title = nullptr;
    const char* body = nullptr;
    if (command == SLCommandPublish) {
        if (!path || !content || HoldsControlCharacter(path)) {
            _Answer404();
            return;
        }
        if (!gRegistry->Add(path, content)) {
            _Answer500();
            return;
        }
        title = "Service Mapping Added";
        body = "The service you specified was added.";
    } else {
        bool tree = command == SLCommandDeleteTree;
        long deleted = !path ? 0 : tree ? gRegistry->DeleteTree(path) : gRegistry->Delete(path);
        if (!deleted) {
            _Answer404();
            return;
        }
        title = tree ? "Service Mapping Tree Deleted" : "Service Mapping Deleted";
        body = tree ? "The service tree you specified was deleted." : "The service you specified was deleted.";
    }
    SLReplyUtilSendDoc(m_ClientSocket, "200 Found", title, body, kNoTimeLimit);
    m_Status = SLStatus200;
}

void SLConnection::_Answer404()
{
    SLReplyUtilSendDoc_404_NotFound(m_ClientSocket, kNoTimeLimit);
    m_Status = SLStatus404;
}

void SLConnection::_Answer500()
{
    SLReplyUtilSendDoc_500_InternalError(m_ClientSocket, kNoTimeLimit);
    m_Status = SLStatus500;
}

long SLConnection::SendContentAsHTML(const char* text)
{
    if (!text)
        return 0;
    SLReplyPage page(m_ClientSocket, kNoTimeLimit);
    page.AppendContentAsHTML(text);
    return page.Flush() ? 1 : 0;
}

void SLConnection::_SendNoSnapshot(bool overBudget)
{
    if (overBudget) {
        SLReplyUtilSendDoc_503_ServiceUnavailable(m_ClientSocket, kNoTimeLimit);
        m_Status = SLStatus503;
    } else {
        _Answer500();
    }
}

// The page is one snapshot of the table, taken (or shared with other dumps
// of the same table) before anything is sent and sent after the registry's
// lock is released: a slow client holds up no one, and any number of
// stalled clients hold one snapshot between them. A peer already gone gets
// nothing; a snapshot that the reply budget refuses gets the 503 document,
// one that cannot be made for lack of memory the 500 document.
void SLConnection::SendDumpInfo()
{
    if (m_ClientSocket->IsPeerGone())
        return;
    bool overBudget = false;
    SLRegistrySnapshot* snapshot = gRegistry->AcquireSnapshot(&overBudget);
    if (!snapshot) {
        _SendNoSnapshot(overBudget);
        return;
    }
    m_Status = SLStatus200;
    if (SLReplyUtilSendHeader(m_ClientSocket, "200 OK", kNoTimeLimit)) {
        SLReplyPage page(m_ClientSocket, kNoTimeLimit);
        SLReplyUtilAppendDumpHead(page);
        for (long row = 0; row < snapshot->GetNumRows() && !page.HasFailed(); ++row)
            SLReplyUtilAppendDumpRow(page, snapshot->GetKey(row), snapshot->GetValue(row));
        SLReplyUtilAppendDumpFooter(page);
        page.Flush();
    }
    gRegistry->ReleaseSnapshot(snapshot);
}

bool SLConnection::_ListingIsSendable(SLList* dirs, SLList* leaves)
{
    if (IsListingOverBudget(dirs, leaves)) {
        _SendNoSnapshot(true);
        return false;
    }
    if (!IsWholeListing(dirs, leaves)) {
        _Answer500();
        return false;
    }
    m_Status = SLStatus200;
    return true;
}

// Plain text, so that a browser shows a key holding markup as the text it is.
void SLConnection::SendListInfo(SLList* dirs, SLList* leaves)
{
    if (!_ListingIsSendable(dirs, leaves))
        return;
    SLReplyUtilSendTextHeader(m_ClientSocket, "200 OK", kNoTimeLimit, SLReplyUtilIsListingUtf8(dirs, leaves));
    SLReplyPage page(m_ClientSocket, kNoTimeLimit);
    SLReplyUtilAppendListing(page, dirs, leaves);
    page.Flush();
}

void SLConnection::SendListInfoHTML(char* path, SLList* dirs, SLList* leaves)
{
    if (!_ListingIsSendable(dirs, leaves))
        return;
    SLReplyUtilSendHeader(m_ClientSocket, "200 OK", kNoTimeLimit);
    SLReplyPage page(m_ClientSocket, kNoTimeLimit);
    SLReplyUtilAppendDirectoryPage(page, path, dirs, leaves);
    page.Flush();
}
