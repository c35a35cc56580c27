/*
 * Checks how the head of an operator's HTTP request is parsed into a path, its parameters and a
 * status, where 0 means accepted and other values are the HTTP status to answer with. One test
 * goes through accepted and refused heads, the other through the values read from the change
 * feed's query.
 */
#include "SLOperatorRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the head by value because the parser wants writable text; the copy also lets the tests
// pass literals.
SLOperatorRequest Parse(std::string head)
{
    SLOperatorRequest request;
    SLParseOperatorRequest(&head[0], &request);
    return request;
}

TEST(SLOperatorRequest, BadRequestsGetTheirStatus)
{
    // The number 18446744073709551616 is 2^64, one more than 64 bits hold, and is refused instead
    // of wrapping to 0. Methods are case-sensitive and paths match exactly, so "get" gives 405 and
    // "/healthz/" gives 404. An unknown parameter is ignored, but a missing "since" is an error
    // for the feed.
    const struct {
        const char* head;
        int status;
    } kCases[] = {
        {"GET /v1/changes?since=12 HTTP/1.1\r\n\r\n", 0},
        {"GET /v1/changes?since=x HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes?since=-1 HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes?since=18446744073709551616 HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes?since=1&wait=soon HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/changes?since=1&prefix=a%0Ab HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/snapshot?prefix=%7F HTTP/1.1\r\n\r\n", 400},
        {"GET /v1/snapshot HTTP/1.1\r\n\r\n", 0},
        {"GET /v1/snapshot?unknown=1 HTTP/1.1\r\n\r\n", 0},
        {"GET /metrics HTTP/1.1\r\n\r\n", 0},
        {"GET /healthz HTTP/1.0\r\n\r\n", 0},
        {"GET /healthz\r\n", 0},
        {"GET /v1/nothing HTTP/1.1\r\n\r\n", 404},
        {"GET /healthz/ HTTP/1.1\r\n\r\n", 404},
        {"POST /healthz HTTP/1.1\r\n\r\n", 405},
        {"DELETE /v1/snapshot HTTP/1.1\r\n\r\n", 405},
        {"get /healthz HTTP/1.1\r\n\r\n", 405},
        {"GET healthz HTTP/1.1\r\n\r\n", 400},
        {"GET /healthz SMTP/1.1\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(Parse(row.head).status, row.status) << row.head;
}

TEST(SLOperatorRequest, TheFeedsParametersAreReadAsKeysAre)
{
    SLOperatorRequest request =
        Parse("GET /v1/changes?since=42&epoch=77&prefix=%2F%2FPrinters%2FLab%201%2F&wait=600 "
              "HTTP/1.1\r\n\r\n");
    ASSERT_EQ(request.status, 0);
    EXPECT_EQ(request.path, SLPathChanges);
    EXPECT_EQ(request.since, 42u);
    EXPECT_TRUE(request.hasEpoch);
    EXPECT_STREQ(request.epoch, "77");
    EXPECT_TRUE(request.hasPrefix);
    // The decoded value is "//Printers/Lab 1/"; the slashes at both ends are removed and the inner
    // one stays.
    EXPECT_STREQ(request.prefix, "Printers/Lab 1");
    EXPECT_EQ(request.waitMs, kSLOperatorMaxWaitMs); // beyond 60 s counts as 60 s

    request = Parse("GET /v1/changes?since=0&wait=2&prefix=/ HTTP/1.1\r\n\r\n");
    // The query gives the wait in seconds and the request holds milliseconds: 2 becomes 2000.
    EXPECT_EQ(request.waitMs, 2000);
    EXPECT_FALSE(request.hasPrefix); // the root: everything
    // Without a "wait" parameter the field is -1, which keeps "not given" apart from a wait of 0.
    EXPECT_EQ(Parse("GET /v1/changes?since=0 HTTP/1.1\r\n\r\n").waitMs, -1);
}

} // namespace
