// SLConnection: serves exactly one request on one accepted connection.
//
// A connection thread creates one SLConnection on its stack for the socket
// it was handed, calls ServiceConnection() once and destroys the object. The
// socket is not the connection's: it belongs to the connection-thread slot
// that the listener started the thread in (see SLServer), which destroys it
// when it reaps the thread. Everything a request needs lives in fixed
// buffers on the calling thread's stack; the only shared state touched is
// the registry (gRegistry), which guards itself.
#ifndef SLCONNECTION_H
#define SLCONNECTION_H

#include "SLMetrics.h"

class SLPlatSocket;
class SLList;

// Command codes produced by SLConnection::CommandFromRequest.
enum {
    SLCommandLookup = 1,
    SLCommandPublish = 2,
    SLCommandDumpInfo = 3,
    SLCommandDelete = 4,
    SLCommandDeleteTree = 5,
    SLCommandList = 6
};

class SLConnection {
public:
    // Serves socket, which must outlive the connection; the destructor
    // leaves it alone.
    explicit SLConnection(SLPlatSocket* socket);
    virtual ~SLConnection();

    // Reads one request, answers it and closes the socket with draining.
    void ServiceConnection();

    // Splits text at its first separator (which becomes a zero byte).
    // Returns 1 when a separator was found; second is null otherwise.
    static long ChopChop(char* text, char** first, char** second, char separator);

    // Decodes %XX escapes in place.
    static void Depercentify(char* text);

    // Recognises the command of a request target and produces its two
    // strings, all pointing into target. Returns one of the SLCommand codes.
    static int CommandFromRequest(char* target, char** first, char** second);

    // Pages, built by SLReplyUtil and sent on the client socket. A listing
    // or dump that cannot be built whole is answered with the 500 document,
    // one the reply budget (MaxReplyMegabytes) refuses with the 503 document.
    // Sends one content with the dump's escape, for callers outside the dump.
    long SendContentAsHTML(const char* text);
    void SendDumpInfo();
    void SendListInfo(SLList* dirs, SLList* leaves);
    void SendListInfoHTML(char* path, SLList* dirs, SLList* leaves);

private:
    SLConnection(const SLConnection&) = delete;
    SLConnection& operator=(const SLConnection&) = delete;

    enum RequestRead {
        kNoRequest, // no request line, or not a GET: nothing is answered
        kCutOff, // cut by the listener before its request line: closed at once
        kRequestRefused, // a change whose header block a browser may have sent
        kRequestRead,
    };
    // Reads the request line into line (kLineBufferSize bytes) and the header
    // block, and recognises the command and its two strings.
    RequestRead _ReadRequest(char* line, int* command, char** path, char** second);
    void _RunCommand(int command, char* path, char* second);
    void _Lookup(char* path, const char* query);
    // Publish, delete and deletetree, after the local-peer test.
    void _Modify(int command, char* path, char* content);
    // The reply when no snapshot could be had: 503 when the reply budget
    // refused it, else 500.
    void _SendNoSnapshot(bool overBudget);
    // The 404 and 500 documents, noted for the request counts.
    void _Answer404();
    void _Answer500();
    // Whether a listing can go out whole; otherwise answers 503 (over the
    // reply budget) or 500 and returns false.
    bool _ListingIsSendable(SLList* dirs, SLList* leaves);

    SLPlatSocket* m_ClientSocket;
    // The lookup is a browser loading a page: its result gets a status line.
    bool m_BrowserNavigation;
    // What the request was answered with, for the request counts.
    SLMetricStatus m_Status;
};

#endif
