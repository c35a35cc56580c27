/*
 * Turns raw exchanges with the daemon into values that tests can compare. On the operator port, a
 * GET's reply text is cut into status line, header block and body, which Header() and Json() then
 * search and parse on demand. On the service port, changes are sent with percent-encoded keys and
 * contents and reduced to whether the daemon confirmed them.
 */
#include "OperatorHelpers.h"

#include "DaemonHelpers.h"

#include <cctype>
#include <cstdio>

namespace daemontest {

std::string OperatorReply::Header(const std::string& name) const
{
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        std::string line = headers.substr(start, end - start);
        size_t colon = line.find(':');
        // Comparing lengths first means the loop below never reads past either string, and a name
        // that is only a prefix does not match.
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i)
                same = tolower((unsigned char)line[i]) == tolower((unsigned char)name[i]);
            if (same) {
                size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? "" : line.substr(value);
            }
        }
        start = end + 2;
    }
    return "";
}

nlohmann::json OperatorReply::Json() const
{
    // The false turns off exceptions: text that is not JSON gives a discarded value, for which
    // is_object() is false.
    return nlohmann::json::parse(body, nullptr, false);
}

OperatorReply ParseOperatorReply(const std::string& raw)
{
    OperatorReply reply;
    size_t lineEnd = raw.find("\r\n");
    size_t headEnd = raw.find("\r\n\r\n");
    // A reply cut off inside its head stays at status 0 with all strings empty.
    if (lineEnd == std::string::npos || headEnd == std::string::npos)
        return reply;
    reply.statusLine = raw.substr(0, lineEnd);
    if (reply.statusLine.compare(0, 9, "HTTP/1.1 ") == 0)
        reply.status = atoi(reply.statusLine.c_str() + 9);
    // Keeps the CRLF of the last header line; with no headers both positions are equal and the
    // length is 0.
    reply.headers = raw.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

OperatorReply OperatorGet(unsigned short port, const std::string& target, long timeoutMs)
{
    return ParseOperatorReply(Exchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr, timeoutMs));
}

std::string PercentEncode(const std::string& bytes)
{
    std::string encoded;
    for (unsigned char c : bytes) {
        // "=" is encoded too, so a key "a=b" goes out as "a%3Db" and cannot be taken for key and
        // content.
        if (isalnum(c) || c == '/') {
            encoded += (char)c;
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

namespace {

bool Confirmed(unsigned short port, const std::string& target)
{
    std::string reply = Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
    return reply.compare(0, 20, "HTTP/1.0 200 Found\r\n") == 0;
}

} // namespace

bool PublishOn(unsigned short port, const std::string& key, const std::string& content)
{
    return Confirmed(port, "/publish?" + PercentEncode(key) + "=" + PercentEncode(content));
}

bool DeleteOn(unsigned short port, const std::string& key)
{
    return Confirmed(port, "/delete?" + PercentEncode(key));
}

bool DeleteTreeOn(unsigned short port, const std::string& key)
{
    return Confirmed(port, "/deletetree?" + PercentEncode(key));
}

} // namespace daemontest
