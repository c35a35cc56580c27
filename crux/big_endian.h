#ifndef ZV_CRUX_BIG_ENDIAN_H
#define ZV_CRUX_BIG_ENDIAN_H

// Byte-order reversal between the host's little-endian integers and
// big-endian bytes. Both functions reverse unconditionally; n = 0 does nothing.
// The ranges must not overlap.

namespace zv {
namespace crux {
namespace big_endian {

// dst[i] = src[n - 1 - i]
void CopyToBigEndian(unsigned int n, unsigned char* dst, const unsigned char* src);
// dst[n - 1 - i] = src[i]
void CopyFromBigEndian(unsigned int n, unsigned char* dst, const unsigned char* src);

} // namespace big_endian
} // namespace crux
} // namespace zv

#endif
