// Failure reporting shared by the fuzz targets: a broken invariant prints
// what broke and aborts, which libFuzzer records as a crash, with its input.
#ifndef VANTRELD_FUZZ_FUZZCHECK_H
#define VANTRELD_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char* what) {
    if (!condition)
        Fail(what);
}

} // namespace fuzzcheck

#endif
