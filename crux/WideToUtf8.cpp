#include "crux/WideToUtf8.h"

#include <climits>
#include <cstdint>

#include "crux/SafeInteger.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/InvalidArgument.h"

namespace zv {
namespace crux {

namespace {

const char kUnit[] = "zv/crux/WideToUtf8";

const int kLineAllocOverflow = 204;
const int kLineBadOutput = 230;
const int kLineRangeOverflow = 262;

template <typename E> [[noreturn]] void Fail(int line) {
    exception::ThrowException(E(), kUnit, line);
}

// Sequence length of one unit; units without a form (0x80000000 and above)
// take one byte, the replacement "?".
unsigned SequenceLength(wchar_t unit) {
    const std::uint32_t v = static_cast<std::uint32_t>(unit);
    if (v < 0x80)
        return 1;
    if (v < 0x800)
        return 2;
    if (v < 0x10000)
        return 3;
    if (v < 0x200000)
        return 4;
    if (v < 0x4000000)
        return 5;
    if (v < 0x80000000)
        return 6;
    return 1;
}

// Writes the sequence of unit (of the given length) at out.
void EncodeUnit(wchar_t unit, unsigned length, unsigned char* out) {
    std::uint32_t v = static_cast<std::uint32_t>(unit);
    if (v >= 0x80000000) {
        out[0] = '?';
        return;
    }
    if (length == 1) {
        out[0] = static_cast<unsigned char>(v);
        return;
    }
    static const unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (unsigned i = length - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(kLeadMarks[length] | v);
}

// The encoding loop: encodes whole units from cursor while they fit and
// leaves cursor on the first unit that did not fit.
unsigned long UcsToUtf8Helper(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                              const unsigned char* outEnd) {
    if (cursor >= last || out >= outEnd)
        return 0;
    unsigned char* const start = out;
    do {
        const unsigned length = SequenceLength(*cursor);
        if (static_cast<unsigned long>(outEnd - out) < length)
            break;
        EncodeUnit(*cursor, length, out);
        out += length;
        ++cursor;
    } while (cursor < last && out < outEnd);
    return static_cast<unsigned long>(out - start);
}

unsigned long UcsToUtf8(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                        const unsigned char* outEnd) {
    if (!out || outEnd < out)
        Fail<exception::InvalidArgument>(kLineBadOutput);
    if (!cursor)
        return 0;
    return UcsToUtf8Helper(cursor, last, out, outEnd);
}

unsigned char* UcsToUtf8(const wchar_t* first, const wchar_t* last) {
    if (!first)
        return new unsigned char[1]();
    const SafeInteger<unsigned long> size =
        SafeInteger<unsigned long>(GetUtf8EncodingBytes(first, last)) +
        SafeInteger<unsigned long>(1);
    unsigned char* const array = new unsigned char[size.get()];
    const wchar_t* cursor = first;
    const unsigned long written = UcsToUtf8Helper(cursor, last, array, array + size.get());
    if (cursor < last) {
        delete[] array;
        Fail<exception::BufferOverflow>(kLineAllocOverflow);
    }
    array[written] = 0;
    return array;
}

// Adds length to total unless that would overflow; returns whether it did.
bool AddWithinLimit(unsigned long& total, unsigned length, unsigned long limit) {
    if (length > limit || total > limit - length)
        return false;
    total += length;
    return true;
}

} // namespace

unsigned long GetUtf8EncodingBytes(const wchar_t* first, const wchar_t* last) {
    return GetUtf8EncodingBytesWithBufferLimit(first, last, ULONG_MAX);
}

unsigned long GetUtf8EncodingBytes(const wchar_t* s) {
    if (!s)
        return 0;
    const wchar_t* end = s;
    while (*end)
        ++end;
    return GetUtf8EncodingBytes(s, end);
}

unsigned long GetUtf8EncodingBytesWithBufferLimit(const wchar_t* first, const wchar_t* last,
                                                  unsigned long limit) {
    unsigned long total = 0;
    if (!first)
        return 0;
    for (; first < last; ++first) {
        if (!AddWithinLimit(total, SequenceLength(*first), limit))
            break;
    }
    return total;
}

unsigned long WideToUtf8(const wchar_t* first, const wchar_t* last, unsigned char* out,
                         const unsigned char* outEnd) {
    const wchar_t* cursor = first;
    const unsigned long written = UcsToUtf8(cursor, last, out, outEnd);
    if (cursor && cursor < last)
        Fail<exception::BufferOverflow>(kLineRangeOverflow);
    return written;
}

unsigned long WideToUtf8NoOverflow(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                                   const unsigned char* outEnd) {
    return UcsToUtf8(cursor, last, out, outEnd);
}

unsigned char* WideToUtf8(const wchar_t* s) {
    if (!s)
        return UcsToUtf8(nullptr, nullptr);
    const wchar_t* end = s;
    while (*end)
        ++end;
    return UcsToUtf8(s, end);
}

unsigned char* WideToUtf8(const wchar_t* first, const wchar_t* last) {
    return UcsToUtf8(first, last);
}

} // namespace crux
} // namespace zv
