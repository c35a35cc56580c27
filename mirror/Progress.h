// Progress of one long piece of work (an export or import of many keys): a
// line every kEveryMs with the keys done, the rate and the time left, and a
// final line with the total time. Work of kMinKeys keys or fewer says
// nothing.
#ifndef VANTRELD_MIRROR_PROGRESS_H
#define VANTRELD_MIRROR_PROGRESS_H

#include "Reporter.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace mirror {

class Progress {
public:
    // what: "exporting", "importing" and the like; total: keys to do.
    Progress(Reporter& reporter, std::string what, size_t total);

    // done keys so far; says a line when one is due.
    void advance(size_t done);
    // More keys came to do while it runs (an import that new changes join).
    void grow(size_t total) { m_Total = std::max(m_Total, total); }
    // The work is whole: the final line.
    void finish();

    static constexpr size_t kMinKeys = 10000;
    static constexpr long kEveryMs = 5000;

private:
    using Clock = std::chrono::steady_clock;

    Reporter& m_Reporter;
    const std::string m_What;
    size_t m_Total;
    const Clock::time_point m_Start;
    Clock::time_point m_NextLine;
};

} // namespace mirror

#endif
