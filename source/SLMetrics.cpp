/*
 * Keeps the daemon's figures in static atomics and prints them as one text page. The counting
 * functions add one at an index and the setters overwrite a gauge, from whatever thread calls
 * them. SLMetricsAppendPage loads these figures, joins them with those its caller gathered in
 * SLMetricsTable, and appends them to the caller's buffer. The label arrays run parallel to the
 * indexes, so the number that picks a counter also picks its name on the page.
 */
#include "SLMetrics.h"

#include "SLJson.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sched.h>

#ifndef VANTRELD_VERSION
#define VANTRELD_VERSION "unknown"
#endif

namespace {

// Command codes 1 to 6 of the service port; 0 for none recognised.
const int kCommandCodes = 7;
// The position is the command code, so the order must not change by itself: code 4 is counted and
// shown as "delete".
const char* const kCommandLabels[kCommandCodes]
    = { "other", "lookup", "publish", "dumpinfo", "delete", "deletetree", "list" };
// In the order of SLMetricStatus. The array is sized by SLStatusCount, so a status added without a
// label would compile and leave a null pointer for the page to print.
const char* const kStatusLabels[SLStatusCount] = { "raw", "200", "403", "404", "413", "500", "503", "none" };
const char* const kRefusalLabels[SLRefusalCount]
    = { "slots_full", "not_local", "deadline", "operator_full", "local_slot_reserve" };
const char* const kPathLabels[SLPathCount] = { "/v1/snapshot", "/v1/changes", "/metrics", "/healthz", "other" };
// The operator port's statuses.
const int kOperatorStatuses[] = { 200, 400, 403, 404, 405, 410, 500, 503 };
const int kOperatorStatusCount = sizeof kOperatorStatuses / sizeof kOperatorStatuses[0];

const int kStripes = 16;
// The alignment starts each stripe on a 64-byte boundary and rounds its size up to a multiple of
// 64, so two stripes never share a 64-byte cache line. With 8-byte counters, 7 commands by 8
// statuses take 448 bytes, exactly 7 such lines.
struct alignas(64) RequestStripe {
    std::atomic<unsigned long long> counts[kCommandCodes][SLStatusCount];
};
RequestStripe gRequestStripes[kStripes];

std::atomic<unsigned long long> gRefusals[SLRefusalCount];
std::atomic<unsigned long long> gOperatorRequests[SLPathCount][kOperatorStatusCount];
std::atomic<long> gSlotsBusy;
std::atomic<long> gOperatorConnections;
std::atomic<long> gWatchersWaiting;
std::atomic<long long> gStartTime;

// The attribute lets the compiler check the arguments against the format, which matters here as
// the figures differ in width and sign.
void AppendLine(SLJsonBuffer& page, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(SLJsonBuffer& page, const char* format, ...)
{
    // A text, line feeds included, must fit in 255 characters, since the rest is cut off.
    // vsnprintf returns the length the full text would have had, so that is clamped before
    // appending: for 300 it appends 255.
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0)
        page.Append(line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
}

// Goes out once per metric name, before the samples of that name, as the Prometheus text format
// wants them grouped.
void AppendHeading(SLJsonBuffer& page, const char* name, const char* type, const char* help)
{
    AppendLine(page, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void AppendRequestCounts(SLJsonBuffer& page)
{
    AppendHeading(page, "vantreld_requests_total", "counter",
        "Requests on the service port by command and status (raw: a lookup answered with the content alone).");
    for (int command = 0; command < kCommandCodes; ++command) {
        for (int status = 0; status < SLStatusCount; ++status) {
            // One count is spread over the stripes: 3 lookups counted in one and 2 in another show
            // as 5. Threads may go on counting during the sum, so it need not match any single
            // moment.
            unsigned long long total = 0;
            for (const RequestStripe& stripe : gRequestStripes)
                total += stripe.counts[command][status].load(std::memory_order_relaxed);
            // Pairs never seen are left out to keep the page short. Lookups answered raw are
            // written even at 0, so the metric has a sample from the start.
            if (total > 0 || (command == 1 && status == SLStatusRaw))
                AppendLine(page, "vantreld_requests_total{command=\"%s\",status=\"%s\"} %llu\n",
                    kCommandLabels[command], kStatusLabels[status], total);
        }
    }
    AppendHeading(
        page, "vantreld_operator_requests_total", "counter", "Requests on the operator port by path and status.");
    for (int path = 0; path < SLPathCount; ++path) {
        for (int status = 0; status < kOperatorStatusCount; ++status) {
            unsigned long long total = gOperatorRequests[path][status].load(std::memory_order_relaxed);
            if (total > 0)
                AppendLine(page, "vantreld_operator_requests_total{path=\"%s\",status=\"%d\"} %llu\n",
                    kPathLabels[path], kOperatorStatuses[status], total);
        }
    }
}

} // namespace

// An unknown command is counted as "other", but status is used as an index untested and must be
// below SLStatusCount.
void SLMetricsCountRequest(int command, SLMetricStatus status)
{
    if (command < 0 || command >= kCommandCodes)
        command = 0;
    // sched_getcpu gives -1 on failure, which falls to stripe 0; processor 17 shares stripe 1 with
    // processor 1. A thread moved to another processor after this call still counts correctly,
    // because the addition is atomic whichever stripe it hits.
    int cpu = sched_getcpu();
    RequestStripe& stripe = gRequestStripes[(cpu < 0 ? 0 : cpu) % kStripes];
    stripe.counts[command][status].fetch_add(1, std::memory_order_relaxed);
}

void SLMetricsCountRefusal(SLRefusalReason reason)
{
    // The reason is an index too, and must be below SLRefusalCount.
    gRefusals[reason].fetch_add(1, std::memory_order_relaxed);
}

void SLMetricsCountOperatorRequest(SLOperatorPath path, int httpStatus)
{
    // Finds the column by value, so 404 counts in column 3. A status that kOperatorStatuses does
    // not list is not counted at all.
    for (int status = 0; status < kOperatorStatusCount; ++status)
        if (kOperatorStatuses[status] == httpStatus)
            gOperatorRequests[path][status].fetch_add(1, std::memory_order_relaxed);
}

void SLMetricsSetSlotsBusy(long busy)
{
    gSlotsBusy.store(busy, std::memory_order_relaxed);
}
void SLMetricsSetOperatorConnections(long open)
{
    gOperatorConnections.store(open, std::memory_order_relaxed);
}
void SLMetricsSetWatchersWaiting(long waiting)
{
    gWatchersWaiting.store(waiting, std::memory_order_relaxed);
}

// Clears one figure after another, not all in one step: a count made by another thread meanwhile
// may be wiped or may survive, so it belongs before the threads that count.
void SLMetricsReset()
{
    for (RequestStripe& stripe : gRequestStripes)
        for (auto& row : stripe.counts)
            for (auto& count : row)
                count.store(0, std::memory_order_relaxed);
    for (auto& count : gRefusals)
        count.store(0, std::memory_order_relaxed);
    for (auto& row : gOperatorRequests)
        for (auto& count : row)
            count.store(0, std::memory_order_relaxed);
    gSlotsBusy.store(0);
    gOperatorConnections.store(0);
    gWatchersWaiting.store(0);
    gStartTime.store(static_cast<long long>(time(nullptr)));
}

// Adds to whatever page already holds. Running out of memory is not reported here; the caller
// learns of it from page.HasFailed().
void SLMetricsAppendPage(SLJsonBuffer& page, const SLMetricsTable& table)
{
    AppendRequestCounts(page);
    AppendHeading(page, "vantreld_connections_refused_total", "counter", "Connections refused or cut off, by reason.");
    // Unlike the request counts, every reason is written even at 0.
    for (int reason = 0; reason < SLRefusalCount; ++reason)
        AppendLine(page, "vantreld_connections_refused_total{reason=\"%s\"} %llu\n", kRefusalLabels[reason],
            gRefusals[reason].load(std::memory_order_relaxed));
    AppendHeading(page, "vantreld_connections_open", "gauge", "Open connections by port.");
    AppendLine(page, "vantreld_connections_open{port=\"service\"} %ld\n", gSlotsBusy.load(std::memory_order_relaxed));
    AppendLine(page, "vantreld_connections_open{port=\"operator\"} %ld\n",
        gOperatorConnections.load(std::memory_order_relaxed));
    AppendHeading(page, "vantreld_slots_busy", "gauge", "Connection slots of the service port in use (of 512).");
    // The same gauge as the service port's open connections above, loaded a second time, so the
    // two lines can differ when it changes in between.
    AppendLine(page, "vantreld_slots_busy %ld\n", gSlotsBusy.load(std::memory_order_relaxed));
    AppendHeading(page, "vantreld_table_entries", "gauge", "Mappings in the table.");
    AppendLine(page, "vantreld_table_entries %ld\n", table.entries);
    AppendHeading(page, "vantreld_table_bytes", "gauge", "Bytes of all keys and contents stored.");
    AppendLine(page, "vantreld_table_bytes %zu\n", table.bytes);
    AppendHeading(page, "vantreld_table_bytes_bound", "gauge", "The bound on the bytes of all keys and contents.");
    AppendLine(page, "vantreld_table_bytes_bound %zu\n", table.maxBytes);
    AppendHeading(page, "vantreld_revision", "gauge", "The table's revision: one per successful change.");
    AppendLine(page, "vantreld_revision %llu\n", table.revision);
    // Without the feed these two metrics are absent from the page, rather than shown as 0.
    if (table.feedOn) {
        AppendHeading(page, "vantreld_changelog_oldest_revision", "gauge", "The oldest revision the change log holds.");
        AppendLine(page, "vantreld_changelog_oldest_revision %llu\n", table.oldest);
        AppendHeading(page, "vantreld_changelog_bytes", "gauge", "Bytes the change log holds.");
        AppendLine(page, "vantreld_changelog_bytes %zu\n", table.changeLogBytes);
    }
    AppendHeading(page, "vantreld_watchers_waiting", "gauge", "Change-feed requests waiting for a change.");
    AppendLine(page, "vantreld_watchers_waiting %ld\n", gWatchersWaiting.load(std::memory_order_relaxed));
    AppendHeading(page, "vantreld_start_time_seconds", "gauge", "When the server started, in seconds since 1970.");
    AppendLine(page, "vantreld_start_time_seconds %lld\n", gStartTime.load(std::memory_order_relaxed));
    // The value is constant; the information is in the labels. counters="off" tells a reader that
    // SL_COUNT_REQUEST compiled to nothing, so a request count of 0 does not mean there was no
    // traffic.
    AppendHeading(page, "vantreld_build_info", "gauge", "The daemon's version; always 1.");
    AppendLine(page, "vantreld_build_info{version=\"%s\",counters=\"%s\"} 1\n", VANTRELD_VERSION,
        SL_METRICS_ENABLED ? "on" : "off");
}
