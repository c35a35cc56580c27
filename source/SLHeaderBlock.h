// SLHeaderBlock: reading the header block of a request (the lines after the
// request line, up to the empty line) within limits the caller gives, and
// the guard that refuses changes sent by web browsers.
//
// Lines are read as SLPlatSocket::ReadLine reads them: carriage returns are
// dropped wherever they stand and a line feed ends the line. A line longer
// than the caller's buffer (more than size - 2 characters) either ends the
// block there, the rest unread (SLHeaderOverlongEndsBlock: a request whose
// headers do not matter is served all the same), or is read to its own end
// with its first size - 1 characters kept (SLHeaderOverlongReadWhole: a
// reader that judges the headers must not let a long line hide the next).
//
// Bounds: at most maxLines header lines (the empty line not counted) and
// maxBytes bytes received for the block, every byte counted, carriage
// returns and line feeds too. Time has no limit here: every read waits as
// long as the socket's deadline allows (SLPlatSocket::SetDeadline), and a
// read stopped by the deadline ends the block as over the limit.
//
// Runs on the connection thread in the caller's buffer; no allocation.
#ifndef VANTRELD_SLHEADERBLOCK_H
#define VANTRELD_SLHEADERBLOCK_H

class SLPlatSocket;

// The size of the buffer a header line is read into.
const long kSLHeaderLineSize = 128;

struct SLHeaderLimits {
    long maxLines;
    long maxBytes;
};

enum SLHeaderOverlong { SLHeaderOverlongEndsBlock, SLHeaderOverlongReadWhole };

enum SLHeaderBlockEnd {
    SLHeaderBlockComplete, // the empty line arrived
    SLHeaderBlockCutOff, // the peer closed or a read failed (or an overlong line ended the block)
    SLHeaderBlockOverLimit // one line more than maxLines, maxBytes bytes, or the deadline
};

// Shown each header line read whole, in order: line holds it without its
// line end (only its first size - 1 characters when overlong is true).
typedef void (*SLHeaderLineVisitor)(void* context, char* line, bool overlong);

// Reads the block into buffer (size bytes, at least 2); visit may be null.
SLHeaderBlockEnd SLReadHeaderBlock(SLPlatSocket* socket, char* buffer, long size, const SLHeaderLimits& limits,
    SLHeaderOverlong overlong, SLHeaderLineVisitor visit, void* context);

// Reads the header block of a publish, delete or deletetree and tells
// whether the change may go ahead. Any web page can make a browser on this
// machine send GET requests to the daemon, so the local-peer test alone
// would let a page publish (and so redirect what local programs look up),
// delete or delete trees. Browsers never send "HTTP/1.0" request lines, and
// they mark their requests: Origin on cross-origin ones, Sec-Fetch-Site with
// a value other than "none" unless the browser itself started the load,
// Sec-Fetch-Mode: navigate (or, where they send no Sec-Fetch-* headers,
// Upgrade-Insecure-Requests: 1 with an Accept naming text/html) on every
// page load, and a Host that names the site, which is how a DNS-rebinding
// page reaches 127.0.0.1 under a name of its own. A change is refused when
// its block carries Origin, a Sec-Fetch-Site other than "none", the marks
// of a page load (typed, bookmarked or redirected alike: a redirect keeps
// the "none" of the address it started from), or a Host whose host part is
// not a loopback address, "localhost" or this machine's learnt name or
// address (0.0.0.0 and [::] reach the daemon without any fetch metadata),
// and when the block goes beyond the limits. A block cut off by the peer
// is judged by the lines that arrived.
bool SLChangeHeadersAllowed(SLPlatSocket* socket, const SLHeaderLimits& limits);

// Reads the header block of a lookup and tells whether a browser is loading
// the lookup as a page: an address typed into its address bar or a link of
// the directory page followed. Browsers mark such a load with the header
// Sec-Fetch-Mode (name in any case) whose value is "navigate", which no
// program or HTTP library sends. Lines are read as for a change, an overlong
// one to its own end (an overlong Sec-Fetch-Mode line does not count); a
// block cut off or beyond the limits is judged by the lines that arrived.
bool SLIsBrowserNavigation(SLPlatSocket* socket, const SLHeaderLimits& limits);

#endif
