// What the daemon sends and what its clients read, written once: the Server
// line that marks a reply as the daemon's, the command words, the bytes a
// request leaves unescaped, the limits of a request line and a lookup
// result, and the fixed texts of the dump page. The daemon (source/) and the
// client library (client/) both include it; it is not installed and the
// client's public header does not include it. C library only, all constexpr.
#ifndef VANTRELD_PROTOCOL_H
#define VANTRELD_PROTOCOL_H

#include <stddef.h>

namespace vantreldprotocol {

// The version of every status line the daemon sends, and the header line
// that follows it in every reply with a status line.
constexpr char kStatusLineStart[] = "HTTP/1.0 ";
constexpr char kServerLine[] = "Server: ZV Service Locator/1.0.0 (SLServer)\r\n";

// The command words, in the order a target is matched against them: a
// target that begins with "deletetree" is that command, not "delete".
constexpr char kPublishWord[] = "publish";
constexpr char kDumpInfoWord[] = "dumpinfo";
constexpr char kDeleteTreeWord[] = "deletetree";
constexpr char kDeleteWord[] = "delete";
constexpr char kListWord[] = "list";
constexpr const char* kCommandWords[] = {kPublishWord, kDumpInfoWord, kDeleteTreeWord, kDeleteWord,
                                         kListWord};

// The longest request line the daemon reads, its line end not counted (it
// reads into 4096 bytes); every stored key and content fits in it.
constexpr size_t kMaxRequestLine = 4094;
// The longest lookup result, after the query is substituted.
constexpr size_t kMaxLookupResult = 1023;

// Letters, digits, "-", ".", "_", "~" and "/" stand for themselves in a
// request and in the links of the directory page; every other byte is
// percent-encoded.
constexpr bool IsLeftUnescaped(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// The dump page after its header block: the head, one row per mapping (row
// start, key, row middle, content, row end) and the footer.
constexpr char kDumpHead[] =
    "<html>\r\n"
    "<table border=1 cellspacing=0 cellpadding=1 width=100%>\r\n"
    "<tr><td colspan=2><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>Service Locator URL "
    "Mappings</b></font></td></tr>\r\n"
    "<tr><td><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>URL</b></font></td>\r\n"
    "    <td><font face=\"ARIAL, HELVETICA\" size=\"-1\"><b>Content</b></font></td></tr>\r\n";
constexpr char kDumpRowStart[] = "<tr><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";
constexpr char kDumpRowMiddle[] =
    "</font></td><td valign=top><font face=\"ARIAL, HELVETICA\" size=\"-1\">";
constexpr char kDumpRowEnd[] = "</font></td></tr>\r\n";
constexpr char kDumpFooter[] = "\r\n</table>\r\n</html>\r\n";

} // namespace vantreldprotocol

#endif
