#pragma once

// The UTF-8 codec written the plain way, one byte and one unit at a time,
// as the behaviour the codec's fast paths must keep: the same results, the
// same output written before a failure, the same cursors and the same
// exceptions with the same lines. Only the differential tests use it.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace utf8ref {

// A failure as the codec reports it: the exception's kind and line.
struct Failure {
    const char* kind;
    int line;
};

struct Form {
    unsigned length;
    unsigned valueMask;
    unsigned minSecond;
    int line;
};

inline Form FormOf(unsigned char first) {
    if (first < 0x80)
        return {1, 0x7F, 0, 0};
    if (first < 0xC2)
        return {0, 0, 0, 61};
    if (first < 0xE0)
        return {2, 0x1F, 0x80, 61};
    if (first < 0xF0)
        return {3, 0x0F, first == 0xE0 ? 0xA0u : 0x80u, 75};
    if (first < 0xF8)
        return {4, 0x07, first == 0xF0 ? 0x90u : 0x80u, 94};
    if (first < 0xFC)
        return {5, 0x03, first == 0xF8 ? 0x88u : 0x80u, 136};
    if (first < 0xFE)
        return {6, 0x01, first == 0xFC ? 0x84u : 0x80u, 136};
    return {0, 0, 0, 150};
}

// One sequence at p (p < last); throws Failure. cutShortLine 0: the form's.
inline unsigned long DecodeSequence(const unsigned char* p, const unsigned char* last,
                                    wchar_t* value, int cutShortLine) {
    const Form form = FormOf(p[0]);
    if (form.length == 0)
        throw Failure{"InvalidSequence", form.line};
    if (static_cast<unsigned long>(last - p) < form.length)
        throw Failure{"InvalidSequence", cutShortLine ? cutShortLine : form.line};
    unsigned long v = p[0] & form.valueMask;
    for (unsigned i = 1; i < form.length; ++i) {
        if ((p[i] & 0xC0) != 0x80 || (i == 1 && p[1] < form.minSecond))
            throw Failure{"InvalidSequence", form.line};
        v = (v << 6) | (p[i] & 0x3F);
    }
    if (value)
        *value = static_cast<wchar_t>(v);
    return form.length;
}

inline unsigned long Length(const unsigned char* first, const unsigned char* last) {
    unsigned long count = 0;
    while (first < last) {
        first += DecodeSequence(first, last, nullptr, 171);
        ++count;
    }
    return count;
}

// The decoding loop; cursor stays on a malformed sequence.
inline unsigned long Decode(const unsigned char*& cursor, const unsigned char* last, wchar_t* out,
                            const wchar_t* outEnd) {
    if (!cursor || cursor >= last || out == outEnd)
        return 0;
    wchar_t* const start = out;
    do {
        cursor += DecodeSequence(cursor, last, out, 0);
        ++out;
    } while (cursor < last && out < outEnd);
    return static_cast<unsigned long>(out - start);
}

// Counting first, then decoding: the allocating decoder and the string
// conversion. The result holds the units without the terminator.
inline std::vector<wchar_t> DecodeAll(const unsigned char* first, const unsigned char* last) {
    std::vector<wchar_t> units(Length(first, last));
    const unsigned char* cursor = first;
    Decode(cursor, last, units.data(), units.data() + units.size());
    return units;
}

inline unsigned SequenceLength(wchar_t unit) {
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

inline void EncodeUnit(wchar_t unit, unsigned length, unsigned char* out) {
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

// The encoding loop; cursor stays on the first unit that did not fit.
inline unsigned long Encode(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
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

inline unsigned long EncodingBytes(const wchar_t* first, const wchar_t* last, unsigned long limit) {
    unsigned long total = 0;
    for (; first < last; ++first) {
        const unsigned length = SequenceLength(*first);
        if (length > limit || total > limit - length)
            break;
        total += length;
    }
    return total;
}

} // namespace utf8ref
