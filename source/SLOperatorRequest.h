// SLOperatorRequest: one request of the operator port, parsed from its head
// (the request line and the header lines) into the path and the
// parameters of the feed.
//
// Only GET is served; the path picks the page, and the query's parameters
// (since, epoch, prefix, wait; others are ignored, the last of a name
// counts) are checked here, so that every bad request is answered before
// anything is read from the table. A prefix is percent-decoded as the
// service port decodes keys and loses its leading slashes and one trailing
// slash, since the table's keys have none.
#ifndef SLOPERATORREQUEST_H
#define SLOPERATORREQUEST_H

#include "SLMetrics.h"

typedef unsigned long long SLRevision;

struct SLOperatorRequest {
    static const long kTextSize = 4096;

    // 0 when the request may be served, else the HTTP status of its error
    // with the message in error.
    int status;
    const char* error;
    SLOperatorPath path;
    bool hasSince;
    SLRevision since;
    bool hasEpoch;
    char epoch[32];
    bool hasPrefix; // a non-empty prefix after decoding
    char prefix[kTextSize];
    long waitMs; // -1: answer at once
};

// The longest wait a request may ask for, in milliseconds.
const long kSLOperatorMaxWaitMs = 60000;

// Parses head (zero-terminated; changed in place) into request.
void SLParseOperatorRequest(char* head, SLOperatorRequest* request);

#endif
