/*
 * Turns the head of one request into a checked SLOperatorRequest, cutting the text in place by
 * writing zero bytes over its separators. SLParseOperatorRequest splits the request line, then
 * ParseQuery hands each name and value to ParseParameter. Errors go through Fail, and parsing may
 * go on after one, so the fields count only while status is 0.
 */
#include "SLOperatorRequest.h"

#include "SLConnection.h"

#include <cstdlib>
#include <cstring>

namespace {

void Fail(SLOperatorRequest* request, int status, const char* error)
{
    // The first error is kept: since=abc answers "since is not a revision", not the later "since
    // is required".
    if (request->status == 0) {
        request->status = status;
        request->error = error;
    }
}

// A whole number of at most 20 digits that fits 64 bits.
bool ParseNumber(const char* text, unsigned long long* number)
{
    size_t length = strlen(text);
    if (length == 0 || length > 20 || strspn(text, "0123456789") != length)
        return false;
    unsigned long long value = 0;
    for (const char* digit = text; *digit; ++digit) {
        unsigned long long digitValue = static_cast<unsigned long long>(*digit - '0');
        // Tested before multiplying, as the product could wrap: after 1844674407370955161 a last
        // digit 5 gives the largest 64-bit value and passes, a 6 is refused.
        if (value > (~0ULL - digitValue) / 10)
            return false;
        value = value * 10 + digitValue;
    }
    *number = value;
    return true;
}

bool HoldsControlCharacter(const char* text)
{
    // Read as unsigned, so that UTF-8 bytes of 128 and up do not count as negative and so below
    // 32.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 32 || *p == 127)
            return true;
    return false;
}

SLOperatorPath PathNamed(const char* path)
{
    static const struct {
        const char* name;
        SLOperatorPath path;
    } kPaths[] = {
        { "/v1/snapshot", SLPathSnapshot },
        { "/v1/changes", SLPathChanges },
        { "/metrics", SLPathMetrics },
        { "/healthz", SLPathHealth },
    };
    for (const auto& entry : kPaths)
        if (strcmp(path, entry.name) == 0)
            return entry.path;
    return SLPathOther;
}

void ParsePrefix(char* value, SLOperatorRequest* request)
{
    // Decoding comes first, so that an escaped control character such as %0A is caught too.
    SLConnection::Depercentify(value);
    if (HoldsControlCharacter(value)) {
        Fail(request, 400, "the prefix holds a control character");
        return;
    }
    while (*value == '/')
        ++value;
    size_t length = strlen(value);
    if (length > 0 && value[length - 1] == '/')
        value[--length] = '\0';
    if (length >= sizeof request->prefix) {
        Fail(request, 400, "the prefix is too long");
        return;
    }
    memcpy(request->prefix, value, length + 1);
    // //a/b/ becomes a/b; a lone / leaves nothing and so sets no prefix.
    request->hasPrefix = length > 0;
}

void ParseParameter(char* name, char* value, SLOperatorRequest* request)
{
    if (strcmp(name, "since") == 0) {
        request->hasSince = ParseNumber(value, &request->since);
        if (!request->hasSince)
            Fail(request, 400, "since is not a revision");
    } else if (strcmp(name, "wait") == 0) {
        // Capped before the cast and the multiplication, so neither can overflow: 45 gives 45000,
        // 60 and more give 60000.
        unsigned long long seconds = 0;
        if (!ParseNumber(value, &seconds))
            Fail(request, 400, "wait is not a number of seconds");
        else
            request->waitMs
                = seconds >= kSLOperatorMaxWaitMs / 1000 ? kSLOperatorMaxWaitMs : static_cast<long>(seconds) * 1000;
    } else if (strcmp(name, "epoch") == 0) {
        SLConnection::Depercentify(value);
        request->hasEpoch = true;
        strncpy(request->epoch, value, sizeof request->epoch - 1);
        request->epoch[sizeof request->epoch - 1] = '\0';
        if (strlen(value) >= sizeof request->epoch)
            request->epoch[0] = '\0'; // matches no epoch
    } else if (strcmp(name, "prefix") == 0) {
        ParsePrefix(value, request);
    }
}

void ParseQuery(char* query, SLOperatorRequest* request)
{
    while (query && *query) {
        char* next = strchr(query, '&');
        if (next)
            *next++ = '\0';
        char* value = strchr(query, '=');
        if (value)
            *value++ = '\0';
        // Without an equals sign the value is the empty string at the name's end, so since alone
        // is refused.
        ParseParameter(query, value ? value : query + strlen(query), request);
        query = next;
    }
}

} // namespace

void SLParseOperatorRequest(char* head, SLOperatorRequest* request)
{
    memset(request, 0, sizeof *request);
    request->path = SLPathOther;
    request->waitMs = -1;
    // Only the request line is parsed; the header lines are cut off here.
    char* lineEnd = strpbrk(head, "\r\n");
    if (lineEnd)
        *lineEnd = '\0';
    char* method = head;
    char* target = strchr(method, ' ');
    if (!target) {
        Fail(request, 400, "malformed request line");
        return;
    }
    *target++ = '\0';
    char* version = strchr(target, ' ');
    if (version)
        *version++ = '\0';
    if (target[0] != '/' || (version && strncmp(version, "HTTP/1.", 7) != 0)) {
        Fail(request, 400, "malformed request line");
        return;
    }
    char* query = strchr(target, '?');
    if (query)
        *query++ = '\0';
    // Looked up before the method is checked, so that a 405 is counted under its page.
    request->path = PathNamed(target);
    if (strcmp(method, "GET") != 0) {
        Fail(request, 405, "only GET is served here");
        return;
    }
    if (request->path == SLPathOther) {
        Fail(request, 404, "no such page");
        return;
    }
    ParseQuery(query, request);
    if (request->path == SLPathChanges && !request->hasSince)
        Fail(request, 400, "since is required");
}
