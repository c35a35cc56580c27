#include "crux/Utf8ToWide.h"

#include "crux/SafeInteger.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/InvalidSequence.h"

namespace zv {
namespace crux {

namespace {

const char kUnit[] = "zv/crux/Utf8ToWide";

// Lines reported for malformed input, by the form of the first byte.
const int kLineTwoByte = 61;
const int kLineThreeByte = 75;
const int kLineFourByte = 94;
const int kLineFiveSixByte = 136;
const int kLineNeverFirst = 150;
const int kLineLengthCutShort = 171;
const int kLineAllocOverflow = 243;
const int kLineBadOutput = 272;
const int kLineRangeOverflow = 298;
const int kLineNextCutShort = 322;

template <typename E> [[noreturn]] void Fail(int line) {
    exception::ThrowException(E(), kUnit, line);
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// How a first byte introduces a sequence: its length, the bits it carries,
// the smallest second byte that keeps the form from being overlong, and the
// line reported when the sequence is malformed. Length 0: never a first byte.
struct SequenceForm {
    unsigned length;
    unsigned valueMask;
    unsigned minSecond;
    int line;
};

SequenceForm FormOf(unsigned char first) {
    if (first < 0x80)
        return {1, 0x7F, 0, 0};
    if (first < 0xC2)
        return {0, 0, 0, kLineTwoByte};
    if (first < 0xE0)
        return {2, 0x1F, 0x80, kLineTwoByte};
    if (first < 0xF0)
        return {3, 0x0F, first == 0xE0 ? 0xA0u : 0x80u, kLineThreeByte};
    if (first < 0xF8)
        return {4, 0x07, first == 0xF0 ? 0x90u : 0x80u, kLineFourByte};
    if (first < 0xFC)
        return {5, 0x03, first == 0xF8 ? 0x88u : 0x80u, kLineFiveSixByte};
    if (first < 0xFE)
        return {6, 0x01, first == 0xFC ? 0x84u : 0x80u, kLineFiveSixByte};
    return {0, 0, 0, kLineNeverFirst};
}

// Decodes the sequence at p (p < last) and returns its length. Stores the
// value into *value unless value is null (counting mode). A sequence that
// runs past last throws InvalidSequence with cutShortLine; any other
// malformed sequence with the line of its first byte's form.
unsigned long utf8_mbctowc(const unsigned char* p, const unsigned char* last, wchar_t* value,
                           int cutShortLine) {
    const SequenceForm form = FormOf(p[0]);
    if (form.length == 0)
        Fail<exception::InvalidSequence>(form.line);
    if (static_cast<unsigned long>(last - p) < form.length) {
        Fail<exception::InvalidSequence>(cutShortLine);
    }
    unsigned long v = p[0] & form.valueMask;
    for (unsigned i = 1; i < form.length; ++i) {
        if (!IsContinuation(p[i]) || (i == 1 && p[1] < form.minSecond)) {
            Fail<exception::InvalidSequence>(form.line);
        }
        v = (v << 6) | (p[i] & 0x3F);
    }
    if (value)
        *value = static_cast<wchar_t>(v);
    return form.length;
}

unsigned long StringLength(const unsigned char* first, const unsigned char* last) {
    unsigned long count = 0;
    while (first < last) {
        first += utf8_mbctowc(first, last, nullptr, kLineLengthCutShort);
        ++count;
    }
    return count;
}

// The decoding loop: decodes from cursor while input and room remain.
// A sequence cut short here is reported with the line of its form.
unsigned long Utf8ToUcs(const unsigned char*& cursor, const unsigned char* last, wchar_t* out,
                        const wchar_t* outEnd) {
    if (!out || outEnd < out)
        Fail<exception::InvalidArgument>(kLineBadOutput);
    if (!cursor || cursor >= last || out == outEnd)
        return 0;
    wchar_t* const start = out;
    do {
        const SequenceForm form = FormOf(cursor[0]);
        cursor += utf8_mbctowc(cursor, last, out, form.line);
        ++out;
    } while (cursor < last && out < outEnd);
    return static_cast<unsigned long>(out - start);
}

bool IsEmptyInput(const unsigned char* first, const unsigned char* last) {
    return !first || first >= last;
}

} // namespace

unsigned long GetUtf8StringLength(const unsigned char* first, const unsigned char* last) {
    if (!first)
        return 0;
    return StringLength(first, last);
}

unsigned long Utf8ToWide(const unsigned char* first, const unsigned char* last, wchar_t* out,
                         const wchar_t* outEnd) {
    const unsigned char* cursor = first;
    const unsigned long written = Utf8ToUcs(cursor, last, out, outEnd);
    if (!IsEmptyInput(cursor, last))
        Fail<exception::BufferOverflow>(kLineRangeOverflow);
    return written;
}

unsigned long Utf8ToWideNoOverflow(const unsigned char*& cursor, const unsigned char* last,
                                   wchar_t* out, const wchar_t* outEnd) {
    return Utf8ToUcs(cursor, last, out, outEnd);
}

wchar_t* Utf8ToWide(const unsigned char* s, unsigned long n) {
    if (!s)
        return new wchar_t[1]();
    const SafeInteger<unsigned long> units =
        SafeInteger<unsigned long>(GetUtf8StringLength(s, s + n)) + SafeInteger<unsigned long>(1);
    units.multiply(SafeInteger<unsigned long>(sizeof(wchar_t)));
    wchar_t* const array = new wchar_t[units.get()];
    const unsigned char* cursor = s;
    unsigned long written = 0;
    try {
        written = Utf8ToUcs(cursor, s + n, array, array + units.get());
    } catch (...) {
        delete[] array;
        throw;
    }
    if (cursor < s + n) {
        delete[] array;
        Fail<exception::BufferOverflow>(kLineAllocOverflow);
    }
    array[written] = 0;
    return array;
}

const unsigned char* ConvertNextUtf8Character(const unsigned char* p, const unsigned char* last,
                                              wchar_t& c) {
    if (!p || p >= last) {
        c = 0;
        return p;
    }
    return p + utf8_mbctowc(p, last, &c, kLineNextCutShort);
}

} // namespace crux
} // namespace zv
