/*
 * Walks the range one sequence at a time, advancing by each validated length, and rejects the
 * whole text at the first length of 0.
 */
#include "crux/Utf8Check.h"

namespace zv {
namespace crux {

namespace {

// The length of the well-formed sequence at p, or 0.
long SequenceLength(const unsigned char* p, const unsigned char* last) {
    unsigned char lead = *p;
    if (lead < 0x80)
        return 1;
    long length = 0;
    unsigned long low = 0; // the smallest value of this length
    unsigned long value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, low = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, low = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, low = 0x10000, value = lead & 0x07;
    } else {
        // A stray continuation byte (80 to BF) or F8 and above.
        return 0;
    }
    // Must precede the loop, which would otherwise read at or beyond last.
    if (last - p < length)
        return 0;
    for (long i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // C0 80 gives 0, below 0x80, so it is overlong; ED A0 80 gives 0xD800, a surrogate.
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool IsWellFormedUtf8(const unsigned char* first, const unsigned char* last) {
    // Null counts as empty text, whatever last is.
    if (first == nullptr)
        return true;
    while (first < last) {
        long length = SequenceLength(first, last);
        if (length == 0)
            return false;
        first += length;
    }
    return true;
}

} // namespace crux
} // namespace zv
