/*
 * Parses the limits text in place: the loader cuts it at separators and passes each item by
 * pointer and length to a step that finds the field and stores an accepted value. An item that
 * fails a check is skipped, and the others still apply.
 */
#include "SLTimeLimits.h"

#include <cstdlib>
#include <cstring>

const SLTimeLimits kSLDefaultTimeLimits = { 60000, 60000, 60000, 300000, 2000, 5000 };

SLTimeLimits gTimeLimits = kSLDefaultTimeLimits;

const char kSLTimeLimitsVariable[] = "VANTRELD_TIME_LIMITS";

namespace {

const char kSeparators[] = ", \t";

// The limit that an item's name (of length bytes) stands for, or null.
long* LimitNamed(SLTimeLimits& limits, const char* name, size_t length)
{
    static const struct {
        const char* name;
        long SLTimeLimits::*limit;
    } kNames[] = {
        { "request", &SLTimeLimits::request },
        { "send", &SLTimeLimits::sendStall },
        { "drain", &SLTimeLimits::drain },
        { "connection", &SLTimeLimits::connection },
        { "refusal", &SLTimeLimits::refusalDrain },
        { "crowded", &SLTimeLimits::crowdedRequestLine },
    };
    // The name ends at '=', not at a zero byte, so the lengths must match too; otherwise "re"
    // would pass for "request".
    for (const auto& entry : kNames)
        if (strlen(entry.name) == length && strncmp(entry.name, name, length) == 0)
            return &(limits.*entry.limit);
    return nullptr;
}

// Applies one item "name=milliseconds" of length bytes.
void ApplyItem(SLTimeLimits& limits, const char* item, size_t length)
{
    const char* equals = static_cast<const char*>(memchr(item, '=', length));
    if (!equals)
        return;
    long* limit = LimitNamed(limits, item, static_cast<size_t>(equals - item));
    const char* digits = equals + 1;
    size_t digitCount = length - static_cast<size_t>(digits - item);
    // Nine digits fit even a 32-bit long, so strtol cannot overflow; the separator or zero byte
    // after the item stops both scans.
    if (!limit || digitCount == 0 || digitCount > 9 || strspn(digits, "0123456789") < digitCount)
        return;
    long value = strtol(digits, nullptr, 10);
    // Compares with the current limit, not the default, so a repeated name can only shorten
    // further: "send=500,send=800" leaves 500.
    if (value >= 1 && value <= *limit)
        *limit = value;
}

} // namespace

void SLTimeLimitsLoad(const char* text)
{
    gTimeLimits = kSLDefaultTimeLimits;
    if (!text)
        return;
    while (*text) {
        text += strspn(text, kSeparators);
        size_t length = strcspn(text, kSeparators);
        if (length > 0)
            ApplyItem(gTimeLimits, text, length);
        text += length;
    }
}
