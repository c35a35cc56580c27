// SLMetrics: the daemon's counters and gauges, shown by the operator port's
// /metrics page in the Prometheus text format.
//
// Every figure is a relaxed atomic that any thread may bump or set without
// a lock: the counts need no order among themselves, and a scrape that sees
// one of them a moment late is still right. Request counts are kept in
// stripes chosen by the processor a thread runs on, so that 64 connection
// threads counting lookups at once do not all write one cache line.
//
// Built with VANTRELD_METRICS off (SL_METRICS_ENABLED 0), the counting
// macros below compile to nothing and the page shows the gauges only; the
// benchmark of the lookup path compares the two builds.
#ifndef SLMETRICS_H
#define SLMETRICS_H

#include <cstddef>

class SLJsonBuffer;

#ifndef SL_METRICS_ENABLED
#define SL_METRICS_ENABLED 1
#endif

// The statuses a request on the service port is counted under; a lookup
// answered with the content alone (no status line) counts as raw.
enum SLMetricStatus {
    SLStatusRaw,
    SLStatus200,
    SLStatus403,
    SLStatus404,
    SLStatus413,
    SLStatus500,
    SLStatus503,
    SLStatusNone, // nothing answered (a peer already gone)
    SLStatusCount
};

// Why a connection was refused or cut off. New reasons go before
// SLRefusalCount, with their label in SLMetrics.cpp.
enum SLRefusalReason {
    SLRefusalSlotsFull, // all 512 slots busy (503)
    SLRefusalNotLocal, // AcceptLocalOnly and a peer of another machine (403)
    SLRefusalDeadline, // the request did not arrive in time
    SLRefusalOperatorFull, // more than OperatorConnections on the operator port (503)
    SLRefusalLocalSlotReserve, // a remote peer finds only the slots kept for local ones (503)
    SLRefusalCount
};

// The operator port's paths, for its request counts.
enum SLOperatorPath { SLPathSnapshot, SLPathChanges, SLPathMetrics, SLPathHealth, SLPathOther, SLPathCount };

void SLMetricsCountRequest(int command, SLMetricStatus status);
void SLMetricsCountRefusal(SLRefusalReason reason);
void SLMetricsCountOperatorRequest(SLOperatorPath path, int httpStatus);
void SLMetricsSetSlotsBusy(long busy);
void SLMetricsSetOperatorConnections(long open);
void SLMetricsSetWatchersWaiting(long waiting);
// Zeroes every figure and stamps the start time (ServiceLocatorStart).
void SLMetricsReset();

// The figures the page shows beside the counters, gathered by its caller.
struct SLMetricsTable {
    unsigned long long revision;
    unsigned long long oldest; // oldest revision the change log holds
    bool feedOn;
    long entries;
    size_t bytes;
    size_t maxBytes;
    size_t changeLogBytes;
};
// Appends the whole exposition.
void SLMetricsAppendPage(SLJsonBuffer& page, const SLMetricsTable& table);

#if SL_METRICS_ENABLED
#define SL_COUNT_REQUEST(command, status) SLMetricsCountRequest(command, status)
#else
#define SL_COUNT_REQUEST(command, status) ((void)0)
#endif

#endif
