#ifndef ZV_CRUX_OSDEP_RETRYONINTERRUPT_H
#define ZV_CRUX_OSDEP_RETRYONINTERRUPT_H

#include <cerrno>

namespace zv {
namespace crux {
namespace osdep {

// Repeats a system call that reports failure as -1 while it fails with
// EINTR, and returns its last result (errno is left as that call set it).
template <class Call> auto RetryOnInterrupt(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
