#ifndef ZV_CRUX_COMPAREBUFFERS_H
#define ZV_CRUX_COMPAREBUFFERS_H

#include "crux/AutoBuffer.h"

namespace zv {
namespace crux {

// Orders two byte views: the first differing byte (unsigned) decides; when one
// is a prefix of the other the shorter orders first. Returns -1, 0 or 1.
int CompareBuffers(const BufferWrapper& a, const BufferWrapper& b);

} // namespace crux
} // namespace zv

#endif
