/*
 * Runs memcmp over the shared length, skips it when that is zero so empty views' data goes unread,
 * then lets the lengths decide.
 */
#include "crux/CompareBuffers.h"

#include <cstring>

namespace zv {
namespace crux {

int CompareBuffers(const BufferWrapper& a, const BufferWrapper& b) {
    unsigned int common = a.length < b.length ? a.length : b.length;
    int bytes = common == 0 ? 0 : std::memcmp(a.data, b.data, common);
    if (bytes != 0)
        return bytes < 0 ? -1 : 1;
    if (a.length == b.length)
        return 0;
    return a.length < b.length ? -1 : 1;
}

} // namespace crux
} // namespace zv
