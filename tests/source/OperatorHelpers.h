// Test helpers for the operator port: one GET over raw TCP, the reply split
// into status, headers and body, and the body read as JSON; and the
// changes on the service port that the feed reports.
#ifndef VANTRELD_TESTS_OPERATORHELPERS_H
#define VANTRELD_TESTS_OPERATORHELPERS_H

#include <nlohmann/json.hpp>

#include <string>

namespace daemontest {

struct OperatorReply {
    int status = 0; // 0: no status line arrived
    std::string statusLine;
    std::string headers; // the header lines, each ending in CRLF
    std::string body;
    // The value of a header (name without case), or empty.
    std::string Header(const std::string& name) const;
    // The body as JSON; a null value when it is not JSON.
    nlohmann::json Json() const;
};

// Sends "GET target HTTP/1.1" to 127.0.0.1:port and reads the reply until
// the daemon closes, within timeoutMs.
OperatorReply OperatorGet(unsigned short port, const std::string& target, long timeoutMs = 10000);
// Splits a whole reply.
OperatorReply ParseOperatorReply(const std::string& raw);

// Every byte but letters, digits and "/" percent-encoded, for a target.
std::string PercentEncode(const std::string& bytes);

// Publish, delete and deletetree on the service port; true when the daemon
// confirmed.
bool PublishOn(unsigned short port, const std::string& key, const std::string& content);
bool DeleteOn(unsigned short port, const std::string& key);
bool DeleteTreeOn(unsigned short port, const std::string& key);

} // namespace daemontest

#endif
