/*
 * Serves the operator port over HTTP from one thread: a poll loop accepts connections, reads each
 * request's head without blocking, and answers with a snapshot, the change feed, metrics or
 * health. A connection goes from kReading to kSending, by way of kWaiting when a feed request has
 * nothing to report yet, and then to kDraining; Serve runs these steps and says when the
 * connection is done. Replies are built in the connection's out buffer and SendSome empties it.
 * The loop shares gOperator without a lock, so SLOperatorStart fills it before the thread starts
 * and SLOperatorStop clears it after the thread has ended.
 */
#include "SLOperatorServer.h"

#include "SLChangeLog.h"
#include "SLGlobals.h"
#include "SLJson.h"
#include "SLMetrics.h"
#include "SLOperatorRequest.h"
#include "SLPlatSocket.h"
#include "SLPlatThread.h"
#include "SLRegistry.h"
#include "SLRegistrySnapshot.h"
#include "SLRegistryWalk.h"
#include "SLReplyBudget.h"
#include "SLTimeLimits.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const long kListenBacklog = 256;
// The request line and header lines together; a longer head is refused.
const size_t kHeadSize = 16384;
// A change feed reply holds at most this many records and body bytes
// (a single record larger than the bytes still goes alone).
const long kMaxReplyRecords = 10000;
// 4 MiB, compared with the text of the records alone; the epoch and revision fields around them
// come on top.
const size_t kMaxReplyBytes = 4u << 20;
// A snapshot is sent from the shared copy in pieces of about this size, so
// that a slow reader holds one piece of its own.
const size_t kSnapshotPiece = 64u << 10;
// After its reply a connection waits this long at most for the peer to
// close, so that the reply is not cut by a reset.
const long kCloseDrainMs = 2000;
// Bounds one turn of the loop, so that a burst of new connections cannot hold up those already
// open.
const int kMostAcceptsPerTurn = 64;

// gOperator.waiting counts the connections in kWaiting, so code that moves one into or out of that
// state must adjust the count too.
enum State { kReading, kWaiting, kSending, kDraining };

// One accepted connection, owned by the list in gOperator and released by Destroy.
// AcceptConnections value-initialises it, which zeroes the counters and pointers only while the
// struct has no constructor of its own.
struct Connection {
    SLPlatSocket* socket;
    State state;
    bool refused; // answered at once past a bound; not counted as open
    // Times are in monotonic milliseconds. EndNow and BeginClose bring this one forward to finish
    // early.
    long deadline; // ends the connection
    long requestDeadline; // ends the reading of the head
    long lastProgress; // of a send: a peer that takes nothing stalls
    // Meaningful in kWaiting only, and no later than deadline.
    long waitUntil;
    // At most kHeadSize - 1, since head is kept zero-terminated for the string functions.
    size_t headLength;
    char head[kHeadSize];
    SLOperatorRequest request;
    SLJsonBuffer out;
    // Held while rows are still to be copied; FillSnapshotPiece releases it after the last row,
    // Destroy if the connection ends sooner.
    SLRegistrySnapshot* snapshot;
    long nextRow;
    // Rows that passed the prefix, unlike nextRow, which counts skipped ones too; it decides
    // whether a comma is due.
    long rowsSent;
    size_t reserved; // of gReplyBudget, for the reply built whole
    Connection* next;
};

struct Server {
    SLPlatThread thread;
    SLPlatSocket* listener = nullptr;
    SLRegistry* registry = nullptr;
    // Null when the change feed is off.
    SLChangeLog* changeLog = nullptr;
    int stopDescriptor = -1;
    bool running = false;
    // The largest 64-bit number has 20 digits, so it fits with its terminator.
    char epoch[24] = "";
    // Newest first. Only the operator thread touches the list until it has stopped.
    Connection* connections = nullptr;
    long open = 0; // counted against gOperatorConnections
    long refusedOpen = 0;
    // At zero the loop disarms the change log's wake.
    long waiting = 0;
};

Server gOperator;

const char* ReasonOf(int status)
{
    // 500 has no case of its own, so a new status without a case would go out as an internal
    // error.
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

const char kJsonType[] = "application/json; charset=utf-8";
const char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

// The status line and headers; contentLength < 0 leaves the length out
// (the body then ends when the connection closes).
void AppendHead(SLJsonBuffer& out, int status, const char* type, long long contentLength)
{
    // snprintf returns the length it wanted, and Append takes that length from this array, so
    // types and reasons must stay short enough for 256 bytes.
    char head[256];
    int length = snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\n%sConnection: close\r\n", status,
        ReasonOf(status), type, status == 405 ? "Allow: GET\r\n" : "");
    out.Append(head, static_cast<size_t>(length));
    if (contentLength >= 0) {
        length = snprintf(head, sizeof head, "Content-Length: %lld\r\n", contentLength);
        out.Append(head, static_cast<size_t>(length));
    }
    out.Append("\r\n", 2);
}

void AppendWhole(Connection* connection, int status, const char* type, const SLJsonBuffer& body)
{
    // A reply built whole counts against the bound on replies in flight
    // until it is sent; a small error needs no reservation.
    static const size_t kSmallReply = 4096;
    bool refused = false;
    // A body that failed to build is not reserved, as the branch below replaces it with a short
    // fixed error. What is reserved here goes back through ReleaseReserved.
    if (!body.HasFailed() && body.Length() > kSmallReply) {
        refused = !gReplyBudget.Reserve(body.Length());
        if (!refused)
            connection->reserved += body.Length();
    }
    if (refused) {
        static const char kOverBudget[] = "{\"error\":\"the replies in flight hold all the memory they may\"}\n";
        AppendHead(connection->out, 503, kJsonType, sizeof kOverBudget - 1);
        connection->out.Append(kOverBudget, sizeof kOverBudget - 1);
        // The count below has to show the status that was sent, not the one asked for.
        status = 503;
    } else if (body.HasFailed()) {
        status = 500;
        type = kJsonType;
        static const char kNoMemory[] = "{\"error\":\"out of memory\"}\n";
        AppendHead(connection->out, status, type, sizeof kNoMemory - 1);
        connection->out.Append(kNoMemory, sizeof kNoMemory - 1);
    } else {
        AppendHead(connection->out, status, type, static_cast<long long>(body.Length()));
        connection->out.Append(body.Data(), body.Length());
    }
    // Counted when the reply is built, whether or not the peer takes all of it.
    SLMetricsCountOperatorRequest(connection->request.path, status);
}

void AppendEpoch(SLJsonBuffer& body)
{
    // Sent as a string because many JSON readers hold numbers as doubles, which are exact only up
    // to 2^53.
    body.Append("\"epoch\":");
    body.AppendString(gOperator.epoch);
}

void AnswerError(Connection* connection, int status, const char* error)
{
    // Only builds the reply; the caller puts the connection into kSending. If this body runs out
    // of memory, AppendWhole sends its fixed 500 instead.
    SLJsonBuffer body;
    body.Append("{\"error\":");
    body.AppendString(error);
    body.Append("}\n");
    AppendWhole(connection, status, kJsonType, body);
}

// 410: the consumer starts again from a snapshot.
void AnswerGone(Connection* connection, const SLChangeLog::Window& window, const char* error)
{
    SLJsonBuffer body;
    body.Append("{\"error\":");
    body.AppendString(error);
    body.Append(",");
    AppendEpoch(body);
    body.Append(",\"revision\":");
    body.AppendNumber(window.revision);
    // The oldest revision reported is the one after base: a base of 500 gives 501. The feed's 200
    // reply and the metrics use the same sum.
    body.Append(",\"oldest\":");
    body.AppendNumber(window.base + 1);
    body.Append("}\n");
    AppendWhole(connection, 410, kJsonType, body);
}

// ---- the change feed ----------------------------------------------------------

bool RecordMatches(const SLChangeLog::Record& record, const SLOperatorRequest& request)
{
    if (!request.hasPrefix)
        return true;
    // Deleting a tree can touch the prefix from both sides. With prefix a/b, a deletion of a/b/c
    // lies inside it, and a deletion of a takes all of a/b away, so both must be reported.
    if (record.kind == SLChangeDeleteTree)
        return SLIsInTree(record.key, request.prefix, strlen(request.prefix))
            || SLIsInTree(request.prefix, record.key, strlen(record.key));
    return SLIsInTree(record.key, request.prefix, strlen(request.prefix));
}

const char* KindName(SLChangeKind kind)
{
    // Whatever is neither put nor delete is named deletetree, so a new kind needs a case here.
    return kind == SLChangePut ? "put" : kind == SLChangeDelete ? "delete" : "deletetree";
}

// Carries the request into AppendRecord through the context pointer of Read, and the outcome back
// to TryAnswerChanges.
struct FeedRead {
    const SLOperatorRequest* request;
    SLJsonBuffer* body;
    long records;
    // Set when a bound stopped the read at a matching record that is not in the reply.
    bool more;
    SLRevision scanned; // every record up to it has been looked at
};

// Called by the change log's Read for a record after since; false ends the read. The record that
// ends it is left out and scanned stays before it, so the next request can begin there.
bool AppendRecord(const SLChangeLog::Record& record, void* context)
{
    FeedRead* read = static_cast<FeedRead*>(context);
    // A skipped record still moves scanned on, so that a waiting request need not look at it
    // again.
    if (!RecordMatches(record, *read->request)) {
        read->scanned = record.revision;
        return true;
    }
    // Tested after the prefix, so more means a further match exists: exactly 10000 matches with
    // none behind them leave it false.
    if (read->records == kMaxReplyRecords) {
        read->more = true;
        return false;
    }
    SLJsonBuffer& body = *read->body;
    // Remembered so that a record found too large once written can be cut off again.
    size_t start = body.Length();
    body.Append(read->records > 0 ? ",\n{\"revision\":" : "\n{\"revision\":");
    body.AppendNumber(record.revision);
    body.Append(",\"kind\":\"");
    body.Append(KindName(record.kind));
    body.Append("\"");
    body.AppendTextField("key", record.key);
    if (record.content)
        body.AppendTextField("content", record.content);
    body.Append("}");
    // With 3 MiB in the body, a record of 2 MiB is taken back out and left to the next request. A
    // first record of 6 MiB stays, as otherwise the consumer could never get past it.
    if (read->records > 0 && body.Length() > kMaxReplyBytes) {
        body.Truncate(start);
        read->more = true;
        return false;
    }
    ++read->records;
    read->scanned = record.revision;
    return true;
}

// Answers the feed request if it has records or may not wait; true when
// answered. A request that waits keeps its since moved past the records
// its prefix skipped.
bool TryAnswerChanges(Connection* connection, bool waitOver)
{
    SLOperatorRequest& request = connection->request;
    SLJsonBuffer records;
    // scanned starts at since, so a read that meets no record leaves the request where it was.
    FeedRead read = { &request, &records, 0, false, request.since };
    SLChangeLog::Window window;
    SLChangeLog::ReadResult result = gOperator.changeLog->Read(request.since, AppendRecord, &read, &window);
    // Covers both ends of the log: a since above the latest revision, and one whose following
    // changes have been dropped.
    if (result == SLChangeLog::kGone) {
        AnswerGone(connection, window,
            request.since > window.revision ? "since is ahead of this daemon" : "the changes after since are gone");
        return true;
    }
    // Without a wait parameter waitMs is -1 and an empty list is a valid answer at once; otherwise
    // an empty list is sent only when the wait is over.
    if (read.records == 0 && request.waitMs >= 0 && !waitOver) {
        // With since=100 and records 101 to 150 all outside the prefix, the next look starts after
        // 150. This saves the repeated scan and keeps the request from falling behind the log's
        // window.
        request.since = read.scanned;
        return false;
    }
    if (records.HasFailed()) {
        AnswerError(connection, 500, "out of memory");
        return true;
    }
    SLJsonBuffer body;
    body.Append("{");
    AppendEpoch(body);
    body.Append(",\"revision\":");
    // This is the log's revision, not that of the last record sent. While more is true, a consumer
    // must go on from the last record, or it would miss the rest.
    body.AppendNumber(window.revision);
    body.Append(",\"oldest\":");
    body.AppendNumber(window.base + 1);
    body.Append(read.more ? ",\"more\":true" : ",\"more\":false");
    body.Append(",\"changes\":[");
    // The records were built in a buffer of their own because the window and more are known only
    // after the read, yet are written before them.
    body.Append(records.Data(), records.Length());
    body.Append("]}\n");
    AppendWhole(connection, 200, kJsonType, body);
    return true;
}

void StartChanges(Connection* connection, long now)
{
    SLOperatorRequest& request = connection->request;
    if (!gOperator.changeLog) {
        AnswerError(connection, 404, "the change feed is off on this daemon");
        return;
    }
    // Revisions count within one epoch, so a since from another epoch could look valid here and
    // silently skip changes.
    if (request.hasEpoch && strcmp(request.epoch, gOperator.epoch) != 0) {
        AnswerGone(connection, gOperator.changeLog->GetWindow(), "another epoch: the daemon has restarted");
        return;
    }
    // Armed before the first read, so that a change right after it wakes us.
    if (request.waitMs >= 0)
        gOperator.changeLog->SetWakeArmed(true);
    // wait=0 counts as a wait already over, so it is answered now even with no changes.
    if (TryAnswerChanges(connection, request.waitMs == 0))
        return;
    // Replaces the kSending that StartAnswer has set, so that Serve does not take the empty buffer
    // for a finished reply.
    connection->state = kWaiting;
    connection->waitUntil = now + request.waitMs;
    if (connection->waitUntil > connection->deadline)
        connection->waitUntil = connection->deadline;
    ++gOperator.waiting;
}

// ---- the snapshot, health and metrics -----------------------------------------

// Appends rows of the snapshot until the piece is full; releases the
// snapshot after its last row.
void FillSnapshotPiece(Connection* connection)
{
    SLRegistrySnapshot* snapshot = connection->snapshot;
    SLJsonBuffer& out = connection->out;
    const SLOperatorRequest& request = connection->request;
    long rows = snapshot->GetNumRows();
    // The size is tested between rows, so a piece can exceed 64 KiB by part of its last row. Rows
    // outside the prefix add nothing and the loop runs on, so a piece comes back empty only if
    // building it failed; SendSome relies on that, as an empty buffer ends the reply.
    while (connection->nextRow < rows && out.Length() < kSnapshotPiece) {
        long row = connection->nextRow++;
        const char* key = snapshot->GetKey(row);
        if (request.hasPrefix && !SLIsInTree(key, request.prefix, strlen(request.prefix)))
            continue;
        out.Append(connection->rowsSent++ > 0 ? ",\n{\"revision\":" : "\n{\"revision\":");
        out.AppendNumber(SLRegistry::GetEntryRevision(key));
        out.AppendTextField("key", key);
        out.AppendTextField("content", snapshot->GetValue(row));
        out.Append("}");
    }
    // Reached with no matching row too, which gives an empty mappings list. The snapshot goes back
    // as soon as its last row is copied, without waiting for the peer to read it.
    if (connection->nextRow >= rows) {
        out.Append("]}\n");
        gOperator.registry->ReleaseSnapshot(snapshot);
        connection->snapshot = nullptr;
    }
}

void StartSnapshot(Connection* connection)
{
    bool overBudget = false;
    SLRegistrySnapshot* snapshot = gOperator.registry->AcquireSnapshot(&overBudget);
    if (!snapshot) {
        if (overBudget)
            AnswerError(connection, 503, "the replies in flight hold all the memory they may");
        else
            AnswerError(connection, 500, "the snapshot could not be made");
        return;
    }
    connection->snapshot = snapshot;
    connection->nextRow = 0;
    connection->rowsSent = 0;
    SLJsonBuffer& out = connection->out;
    // The length is not known, as the rows are turned into text piece by piece while sending; the
    // closing of the connection marks the end of the body.
    AppendHead(out, 200, kJsonType, -1);
    out.Append("{");
    AppendEpoch(out);
    out.Append(",\"revision\":");
    out.AppendNumber(snapshot->GetRevision());
    out.Append(",\"mappings\":[");
    // Counted here because this reply does not pass through AppendWhole, which counts the others.
    SLMetricsCountOperatorRequest(SLPathSnapshot, 200);
}

void AnswerHealth(Connection* connection)
{
    // The figures are read first, so an ok status also says that the table could be read.
    SLRegistry::Figures figures;
    if (!gOperator.registry->GetFigures(&figures)) {
        AnswerError(connection, 500, "the table cannot be read");
        return;
    }
    SLJsonBuffer body;
    body.Append("{\"status\":\"ok\",");
    AppendEpoch(body);
    body.Append(",\"revision\":");
    body.AppendNumber(figures.revision);
    body.Append(",\"entries\":");
    body.AppendNumber(static_cast<unsigned long long>(figures.entries));
    body.Append(",\"bytes\":");
    body.AppendNumber(figures.bytes);
    body.Append("}\n");
    AppendWhole(connection, 200, kJsonType, body);
}

void AnswerMetrics(Connection* connection)
{
    SLRegistry::Figures figures;
    if (!gOperator.registry->GetFigures(&figures)) {
        AnswerError(connection, 500, "the table cannot be read");
        return;
    }
    // Zeroed, so oldest and changeLogBytes read 0 when the feed is off.
    SLMetricsTable table = {};
    table.revision = figures.revision;
    table.entries = figures.entries;
    table.bytes = figures.bytes;
    table.maxBytes = figures.maxBytes;
    table.feedOn = gOperator.changeLog != nullptr;
    if (gOperator.changeLog) {
        table.oldest = gOperator.changeLog->GetWindow().base + 1;
        table.changeLogBytes = gOperator.changeLog->GetBytes();
    }
    // Set again here because the loop updates this figure only at the end of a turn, and the page
    // is built in the middle of one.
    SLMetricsSetWatchersWaiting(gOperator.waiting);
    SLJsonBuffer body;
    SLMetricsAppendPage(body, table);
    AppendWhole(connection, 200, kMetricsType, body);
}

// ---- connections --------------------------------------------------------------

// Where the head ends (after its empty line), or null while it is not whole.
// A request line without a version has no header lines.
char* HeadEnd(char* head)
{
    char* lineEnd = strchr(head, '\n');
    if (!lineEnd)
        return nullptr;
    char* line = head;
    char* versionBlank = nullptr;
    // Finds the last blank of the request line. "GET /healthz" has just one, so there is no
    // version and the head ends with that line; "GET /healthz HTTP/1.1" has two, so an empty line
    // must follow.
    for (char* p = line; p < lineEnd; ++p)
        if (*p == ' ')
            versionBlank = p;
    if (!versionBlank || versionBlank == strchr(line, ' '))
        return lineEnd + 1;
    // p stands at the start of a line each time round. An empty line may end in a bare line feed
    // or in both characters.
    for (char* p = lineEnd + 1; *p; p = strchr(p, '\n') + 1) {
        if (*p == '\n')
            return p + 1;
        if (p[0] == '\r' && p[1] == '\n')
            return p + 2;
        // Must come before the loop's step, which adds one to what strchr finds and so needs a
        // line feed to be there.
        if (!strchr(p, '\n'))
            return nullptr;
    }
    return nullptr;
}

void StartAnswer(Connection* connection, long now)
{
    // Set before the answer is built, since StartChanges may change it to kWaiting.
    connection->state = kSending;
    connection->lastProgress = now;
    // Counted from the accept, so the time spent on reading the head is taken off the total.
    connection->deadline = connection->socket->GetAcceptedAt() + gTimeLimits.connection;
    SLParseOperatorRequest(connection->head, &connection->request);
    SLOperatorRequest& request = connection->request;
    if (request.status != 0) {
        AnswerError(connection, request.status, request.error);
        return;
    }
    switch (request.path) {
    case SLPathSnapshot:
        StartSnapshot(connection);
        return;
    case SLPathChanges:
        StartChanges(connection, now);
        return;
    case SLPathMetrics:
        AnswerMetrics(connection);
        return;
    case SLPathHealth:
        AnswerHealth(connection);
        return;
    default:
        AnswerError(connection, 404, "no such page");
        return;
    }
}

// Whether a failed call on a non-blocking socket only has to wait.
bool MustWait()
{
    // Reads errno, so it must be called right after the failed call. An interrupted call is simply
    // tried again after the next poll.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Ends the connection at the loop's next look, sending nothing more.
void EndNow(Connection* connection, long now)
{
    // Serve reports a connection done once now has reached its deadline, so setting the deadline
    // to now is enough. The caller may go on using the connection until then.
    connection->state = kDraining;
    connection->deadline = now;
}

// Reads what has arrived; answers once the head is whole.
void ReadHead(Connection* connection, long now)
{
    int descriptor = connection->socket->GetDescriptor();
    for (;;) {
        // One byte stays free for the terminator. The end of the head is looked for after each
        // read, so no room left means that 16383 bytes arrived without one.
        size_t room = kHeadSize - 1 - connection->headLength;
        if (room == 0) {
            connection->state = kSending;
            // The parser has not run, so the path the error is counted under is set by hand.
            connection->request.path = SLPathOther;
            AnswerError(connection, 400, "the request head is too long");
            return;
        }
        ssize_t got = recv(descriptor, connection->head + connection->headLength, room, 0);
        if (got > 0) {
            connection->headLength += static_cast<size_t>(got);
            connection->head[connection->headLength] = '\0';
            // HeadEnd and the parser work on zero-terminated text and would take a zero byte for
            // the end of what has arrived.
            if (memchr(connection->head, '\0', connection->headLength)) {
                connection->state = kSending;
                AnswerError(connection, 400, "the request holds a zero byte");
                return;
            }
            if (HeadEnd(connection->head)) {
                StartAnswer(connection, now);
                return;
            }
            continue;
        }
        if (got < 0 && MustWait())
            return;
        EndNow(connection, now); // closed or failed before a whole request
        return;
    }
}

// Releases what the reply held of the reply bound.
void ReleaseReserved(Connection* connection)
{
    // Clearing the amount makes a second call harmless: BeginClose calls this, and Destroy calls
    // it again.
    if (connection->reserved > 0)
        gReplyBudget.Release(connection->reserved);
    connection->reserved = 0;
}

void BeginClose(Connection* connection, long now)
{
    // Sent: the buffer's memory goes back, and its share of the bound.
    connection->out.FreeMemory();
    ReleaseReserved(connection);
    // Tells the peer that the reply is over, which a snapshot sent without a length depends on.
    connection->socket->ShutdownWriteSide();
    connection->state = kDraining;
    // At now = 10000 with a drain limit of 5000, until is 12000. A deadline of 60000 comes forward
    // to that and one of 11000 stays; one of 9000, already past, is moved to 12000 so that the
    // reply can still arrive.
    long until = now + (gTimeLimits.drain < kCloseDrainMs ? gTimeLimits.drain : kCloseDrainMs);
    if (until < connection->deadline || connection->deadline < now)
        connection->deadline = until;
}

// Sends what it can; closes once everything is sent.
void SendSome(Connection* connection, long now)
{
    int descriptor = connection->socket->GetDescriptor();
    for (;;) {
        // Refilled only when empty, so at most one piece is in memory for each reader.
        if (connection->out.Length() == 0 && connection->snapshot)
            FillSnapshotPiece(connection);
        // All sent, or a piece that could not be built: the body ends here.
        if (connection->out.HasFailed() || connection->out.Length() == 0) {
            BeginClose(connection, now);
            return;
        }
        // MSG_NOSIGNAL turns a send to a closed peer into an error here; without it SIGPIPE would
        // by default end the whole process.
        ssize_t sent = send(descriptor, connection->out.Data(), connection->out.Length(), MSG_NOSIGNAL);
        if (sent > 0) {
            connection->out.Consume(static_cast<size_t>(sent));
            // Any bytes taken restart the stall clock that Serve checks.
            connection->lastProgress = now;
            continue;
        }
        if (sent < 0 && MustWait())
            return;
        EndNow(connection, now);
        return;
    }
}

void Drain(Connection* connection, long now)
{
    char discard[4096];
    for (;;) {
        // What the peer still sends is read and dropped, because closing a socket with unread data
        // can send a reset, which may cost the peer the end of the reply.
        ssize_t got = recv(connection->socket->GetDescriptor(), discard, sizeof discard, 0);
        if (got > 0)
            continue;
        if (got < 0 && MustWait())
            return;
        EndNow(connection, now); // the peer has closed: done
        return;
    }
}

void Destroy(Connection* connection)
{
    // The caller must have taken the connection off the list already. The snapshot and the counts
    // are given back here whatever state the connection ended in.
    ReleaseReserved(connection);
    if (connection->snapshot)
        gOperator.registry->ReleaseSnapshot(connection->snapshot);
    if (connection->state == kWaiting)
        --gOperator.waiting;
    if (connection->refused)
        --gOperator.refusedOpen;
    else
        --gOperator.open;
    delete connection->socket;
    // The memory came from the nothrow operator new with the object placed in it, so the
    // destructor is called by hand and the matching delete frees the memory.
    connection->~Connection();
    ::operator delete(connection, std::nothrow);
}

// Answers a connection that may not be served with a fixed error at once.
void Refuse(Connection* connection, int status, const char* error, SLRefusalReason reason, long now)
{
    // The caller has raised refusedOpen already; this flag makes Destroy lower that count and not
    // open.
    connection->refused = true;
    connection->state = kSending;
    connection->request.path = SLPathOther;
    connection->lastProgress = now;
    SLMetricsCountRefusal(reason);
    AnswerError(connection, status, error);
}

void AcceptConnections(long now)
{
    // Runs until no connection is left to accept or the turn's share is used up; the rest are
    // picked up by the next poll.
    for (int turn = 0; turn < kMostAcceptsPerTurn; ++turn) {
        SLPlatSocket* socket = gOperator.listener->Accept(0);
        if (!socket)
            return;
        bool full = gOperator.open >= static_cast<long>(gOperatorConnections);
        // Refused connections get a bound of their own: past it, they are
        // closed without a word.
        if (full && gOperator.refusedOpen >= static_cast<long>(gOperatorConnections)) {
            SLMetricsCountRefusal(SLRefusalOperatorFull);
            delete socket;
            continue;
        }
        void* memory = ::operator new(sizeof(Connection), std::nothrow);
        if (!memory) {
            delete socket;
            continue;
        }
        Connection* connection = new (memory) Connection();
        connection->socket = socket;
        connection->state = kReading;
        connection->requestDeadline = socket->GetAcceptedAt() + gTimeLimits.request;
        connection->deadline = socket->GetAcceptedAt() + gTimeLimits.connection;
        connection->next = gOperator.connections;
        gOperator.connections = connection;
        bool loopback = (gOperatorAddress >> 24) == 127;
        if (full) {
            ++gOperator.refusedOpen;
            Refuse(connection, 503, "too many operator connections", SLRefusalOperatorFull, now);
        } else if (gAcceptLocalOnly && !loopback && !socket->IsLocalConnection()) {
            ++gOperator.refusedOpen;
            Refuse(connection, 403, "this daemon serves local peers only", SLRefusalNotLocal, now);
        } else {
            ++gOperator.open;
        }
        // Only a refused connection is in kSending here; its short error is sent without waiting
        // for another poll.
        if (connection->state == kSending)
            SendSome(connection, now);
    }
}

// Handles one connection after the poll; false when it is done.
bool Serve(Connection* connection, short revents, bool changed, long now)
{
    // A connection can pass through several states in one call: a head that becomes whole is
    // answered, sent and drained without another poll in between.
    switch (connection->state) {
    case kReading:
        if (revents)
            ReadHead(connection, now);
        // Checked after the read, so a head that becomes whole in this very turn is still
        // answered.
        if (connection->state == kReading && now >= connection->requestDeadline) {
            SLMetricsCountRefusal(SLRefusalDeadline);
            return false;
        }
        break;
    case kWaiting:
        if (revents & (POLLRDHUP | POLLHUP | POLLERR))
            return false; // the watcher has gone
        // A change wakes every watcher, but one whose prefix it does not touch stays in kWaiting,
        // with its since moved on.
        if (changed || now >= connection->waitUntil) {
            if (TryAnswerChanges(connection, now >= connection->waitUntil)) {
                // The connection leaves kWaiting here, so Destroy will not lower the count a
                // second time.
                --gOperator.waiting;
                connection->state = kSending;
                connection->lastProgress = now;
            }
        }
        break;
    case kSending:
    case kDraining:
        break;
    }
    if (connection->state == kSending) {
        SendSome(connection, now);
        // Time since the peer last took any bytes, so a slow reader is kept as long as it takes
        // some, up to the deadline.
        if (connection->state == kSending && now - connection->lastProgress >= gTimeLimits.sendStall)
            return false;
    }
    if (connection->state == kDraining && revents)
        Drain(connection, now);
    return now < connection->deadline;
}

short EventsOf(const Connection* connection)
{
    switch (connection->state) {
    case kReading:
    case kDraining:
        return POLLIN;
    case kWaiting:
        // POLLIN is not asked for: bytes sent by a waiting peer stay unread and would make each
        // poll return at once. poll reports POLLHUP and POLLERR unasked.
        return POLLRDHUP;
    case kSending:
        return POLLOUT;
    }
    return 0;
}

// When the loop must look again at the latest, from the connections' times.
long NextTimeout(long now)
{
    // The times taken here must match the ones Serve acts on; a limit added there alone would be
    // noticed late.
    long earliest = -1;
    for (Connection* connection = gOperator.connections; connection; connection = connection->next) {
        long at = connection->deadline;
        if (connection->state == kReading && connection->requestDeadline < at)
            at = connection->requestDeadline;
        if (connection->state == kWaiting && connection->waitUntil < at)
            at = connection->waitUntil;
        if (connection->state == kSending && connection->lastProgress + gTimeLimits.sendStall < at)
            at = connection->lastProgress + gTimeLimits.sendStall;
        if (earliest < 0 || at < earliest)
            earliest = at;
    }
    if (earliest < 0)
        return -1;
    // At now = 5000 with times 9000 and 5200 the wait is 200 ms. A time already past gives 0, so
    // Serve deals with it at once, and with no connections the -1 above lets poll wait without
    // limit.
    return earliest > now ? earliest - now : 0;
}

void OperatorThreadProc(void*)
{
    // 2115 entries, of which up to three are the stop, listener and wake descriptors. The arrays
    // are static to keep them off the thread's stack, which works because only one operator thread
    // runs.
    const long kMostDescriptors = 3 + 2 * 1024 + kMostAcceptsPerTurn;
    static struct pollfd entries[kMostDescriptors];
    static Connection* polled[kMostDescriptors];
    for (;;) {
        long count = 0;
        entries[count++] = { gOperator.stopDescriptor, POLLIN, 0 };
        entries[count++] = { gOperator.listener->GetDescriptor(), POLLIN, 0 };
        long wakeIndex = -1;
        if (gOperator.changeLog) {
            wakeIndex = count;
            entries[count++] = { gOperator.changeLog->GetWakeDescriptor(), POLLIN, 0 };
        }
        long first = count;
        for (Connection* connection = gOperator.connections; connection && count < kMostDescriptors;
             connection = connection->next) {
            // Kept beside entries at the same index, so that results still find their connection
            // while others are taken off the list.
            polled[count] = connection;
            entries[count++] = { connection->socket->GetDescriptor(), EventsOf(connection), 0 };
        }
        long timeout = NextTimeout(SLPlatSocket::MonotonicMillisecs());
        int ready = poll(entries, static_cast<nfds_t>(count), static_cast<int>(timeout));
        // The pause keeps a poll that fails again and again from using up a processor.
        if (ready < 0 && errno != EINTR)
            SLPlatSocket::Sleep(10);
        // Leaves the connections as they are; SLOperatorStop ends them after the thread is gone.
        if (entries[0].revents)
            return;
        long now = SLPlatSocket::MonotonicMillisecs();
        bool changed = false;
        if (wakeIndex >= 0 && entries[wakeIndex].revents) {
            // Cleared before the log is read, so that a change arriving during the reads raises
            // the wake again.
            gOperator.changeLog->ClearWake();
            changed = true;
        }
        for (long index = first; index < count; ++index) {
            Connection* connection = polled[index];
            short revents = ready > 0 ? entries[index].revents : short(0);
            if (!Serve(connection, revents, changed, now)) {
                // link points at the pointer that leads to the connection, so the first of the
                // list needs no case of its own.
                for (Connection** link = &gOperator.connections; *link; link = &(*link)->next) {
                    if (*link == connection) {
                        *link = connection->next;
                        break;
                    }
                }
                Destroy(connection);
            }
        }
        // Accepting comes last, so places freed in this turn already count when the bound is
        // checked.
        if (entries[1].revents)
            AcceptConnections(now);
        // Arming happens on this thread too, in StartChanges, so the two cannot cross.
        if (gOperator.changeLog && gOperator.waiting == 0)
            gOperator.changeLog->SetWakeArmed(false);
        SLMetricsSetOperatorConnections(gOperator.open);
        SLMetricsSetWatchersWaiting(gOperator.waiting);
    }
}

void EndAllConnections()
{
    // Runs after the thread has stopped. Each connection is unlinked before it is freed, as
    // Destroy does not touch the list.
    while (Connection* connection = gOperator.connections) {
        gOperator.connections = connection->next;
        Destroy(connection);
    }
}

} // namespace

unsigned long long SLMakeEpoch()
{
    unsigned long long epoch = 0;
    // With GRND_NONBLOCK the call fails instead of waiting when the system's random pool is not
    // ready, for instance early in a boot; the clock and the process number then stand in.
    if (getrandom(&epoch, sizeof epoch, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof epoch))
        return epoch;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // SplitMix64's finaliser spreads time and pid over all 64 bits.
    epoch = static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec);
    epoch ^= static_cast<unsigned long long>(getpid()) << 32;
    // Each step can be undone, the multipliers being odd, so different inputs always give
    // different epochs.
    epoch ^= epoch >> 30;
    epoch *= 0xBF58476D1CE4E5B9ULL;
    epoch ^= epoch >> 27;
    epoch *= 0x94D049BB133111EBULL;
    epoch ^= epoch >> 31;
    return epoch;
}

long SLOperatorStart(SLRegistry* registry, SLChangeLog* changeLog, unsigned long long epoch, unsigned short mainPort)
{
    // Returns 1 when the daemon may go on, also with the port off or already served, and 0 when it
    // may not.
    if (gOperator.running || gOperatorPort == 0)
        return 1;
    gOperator.registry = registry;
    gOperator.changeLog = changeLog;
    snprintf(gOperator.epoch, sizeof gOperator.epoch, "%llu", epoch);
    const char* problem = nullptr;
    if (gOperatorPort == mainPort) {
        problem = "it is the service port";
    } else {
        gOperator.listener = new (std::nothrow) SLPlatSocket();
        if (!gOperator.listener || !gOperator.listener->IsValid())
            problem = "no socket";
        else if (!gOperator.listener->BindTo(gOperatorAddress, gOperatorPort)
            || !gOperator.listener->Listen(kListenBacklog))
            problem = strerror(errno);
    }
    // A port that was configured must be served, so its failure returns 0; otherwise the daemon
    // carries on without the operator port.
    if (problem) {
        fprintf(stderr, "vantreld: %s operator port %u: %s\n",
            gOperatorPortConfigured ? "cannot bind" : "serving without", static_cast<unsigned>(gOperatorPort), problem);
        delete gOperator.listener;
        gOperator.listener = nullptr;
        return gOperatorPortConfigured ? 0 : 1;
    }
    gOperator.stopDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The registry, change log, epoch and listener are in place by now, as the new thread uses
    // them at once. A failure here returns 0 whether or not the port was configured.
    if (gOperator.stopDescriptor < 0 || !gOperator.thread.Start(OperatorThreadProc, nullptr)) {
        fprintf(stderr, "vantreld: operator port %u: the thread cannot start\n", static_cast<unsigned>(gOperatorPort));
        if (gOperator.stopDescriptor >= 0)
            close(gOperator.stopDescriptor);
        gOperator.stopDescriptor = -1;
        delete gOperator.listener;
        gOperator.listener = nullptr;
        return 0;
    }
    gOperator.running = true;
    return 1;
}

void SLOperatorStop()
{
    if (!gOperator.running)
        return;
    // An eventfd takes values of eight bytes; a non-zero one makes it readable, which ends the
    // poll however long its timeout.
    uint64_t one = 1;
    ssize_t written = write(gOperator.stopDescriptor, &one, sizeof one);
    (void)written; // an eventfd just made always takes it
    // The thread must be gone before the connections are freed, and those before registry is
    // cleared, because Destroy hands unfinished snapshots back to it.
    gOperator.thread.WaitForStop();
    EndAllConnections();
    close(gOperator.stopDescriptor);
    gOperator.stopDescriptor = -1;
    delete gOperator.listener;
    gOperator.listener = nullptr;
    gOperator.registry = nullptr;
    gOperator.changeLog = nullptr;
    gOperator.running = false;
    gOperator.open = 0;
    gOperator.refusedOpen = 0;
    gOperator.waiting = 0;
}

unsigned short SLOperatorListenPort()
{
    // 0 while no listener is held, which includes a failed start.
    return gOperator.listener ? gOperator.listener->GetLocalPort() : 0;
}
