#ifndef ZV_CRUX_OSDEP_ISOSDETERMINISTIC_H
#define ZV_CRUX_OSDEP_ISOSDETERMINISTIC_H

namespace zv {
namespace crux {
namespace osdep {

// Whether the operating system is a deterministic (real-time) one. It decides
// whether locks use priority inheritance; on Linux the answer is no.
bool IsOSDeterministic();

} // namespace osdep
} // namespace crux
} // namespace zv

#endif
