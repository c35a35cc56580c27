#include "crux/big_endian.h"

namespace zv {
namespace crux {
namespace big_endian {

void CopyToBigEndian(unsigned int n, unsigned char* dst, const unsigned char* src) {
    for (unsigned int i = 0; i < n; ++i)
        dst[i] = src[n - 1 - i];
}

void CopyFromBigEndian(unsigned int n, unsigned char* dst, const unsigned char* src) {
    for (unsigned int i = 0; i < n; ++i)
        dst[n - 1 - i] = src[i];
}

} // namespace big_endian
} // namespace crux
} // namespace zv
