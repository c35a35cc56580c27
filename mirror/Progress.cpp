/*
 * Turns a running count of keys into timed lines for the Reporter. The steady clock keeps rate and
 * schedule free of changes to the system time, and advance() may be called after each key, as it
 * returns early until the next line is due.
 */
#include "Progress.h"

#include <cstdio>

namespace mirror {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Progress::Progress(Reporter& reporter, std::string what, size_t total)
    : m_Reporter(reporter), m_What(std::move(what)), m_Total(total), m_Start(Clock::now()),
      m_NextLine(m_Start + std::chrono::milliseconds(kEveryMs)) {}

void Progress::advance(size_t done) {
    if (m_Total <= kMinKeys || Clock::now() < m_NextLine)
        return;
    m_NextLine = Clock::now() + std::chrono::milliseconds(kEveryMs);
    double seconds = SecondsSince(m_Start);
    // The average since the start: 20000 of 50000 keys after 10 s make 2000 keys/s, so about 15 s
    // are left.
    double rate = seconds > 0 ? double(done) / seconds : 0;
    char line[160];
    // With no key done yet there is no rate to divide by.
    if (rate > 0)
        snprintf(line, sizeof line, "%s: %zu of %zu keys, %.0f keys/s, about %.0f s left",
                 m_What.c_str(), done, m_Total, rate, double(m_Total - done) / rate);
    else
        snprintf(line, sizeof line, "%s: %zu of %zu keys", m_What.c_str(), done, m_Total);
    m_Reporter.say(line);
}

void Progress::finish() {
    if (m_Total <= kMinKeys)
        return;
    char line[160];
    snprintf(line, sizeof line, "%s: %zu keys done in %.1f s", m_What.c_str(), m_Total,
             SecondsSince(m_Start));
    m_Reporter.say(line);
}

} // namespace mirror
