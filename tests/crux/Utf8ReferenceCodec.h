#pragma once

// UTF-8 written out from its definition, as the behaviour the codec must
// have: the same results, the same output written before a failure, the
// same cursors and the same exceptions with the same lines. Only the
// differential tests use it.
//
// The definition is UTF-8 as first published (ISO 10646 Annex R, RFC 2279),
// which the codec follows: every value below 2^31 has exactly one form, the
// shortest of
//
//   bytes  value bits  first byte  range of values
//   1      7           0xxxxxxx    0 .. 0x7F
//   2      11          110xxxxx    0x80 .. 0x7FF
//   3      16          1110xxxx    0x800 .. 0xFFFF
//   4      21          11110xxx    0x10000 .. 0x1FFFFF
//   5      26          111110xx    0x200000 .. 0x3FFFFFF
//   6      31          1111110x    0x4000000 .. 0x7FFFFFFF
//
// with the value's bits from the highest down: what the first byte holds,
// then six in each following byte, 10xxxxxx. Here that table is worked
// from the bits: a sequence's length is the count of leading ones of its
// first byte (none: one byte), its value is read bit by bit, and a form is
// too long when the value would fit the form one byte shorter. The codec
// decides by first byte and second-byte minimum instead; the two must agree.
//
// How the codec reports what the table rules out, by the form's length
// (the codec's source lines):
//   - a byte that cannot begin a sequence: a following byte (10xxxxxx), or
//     a two-byte form too long whatever follows (first byte 0xC0 or 0xC1):
//     line 61; 0xFE and 0xFF, which no form has: line 150;
//   - a sequence that the text ends inside: the caller's line for it, or
//     else the form's line;
//   - a sequence whose following bytes are not all 10xxxxxx, or that is too
//     long a form: the form's line, 61 (two bytes), 75 (three), 94 (four),
//     136 (five or six).
// Encoding writes a wide unit at or above 2^31 (no form) as "?".

#include <cstdint>
#include <vector>

namespace utf8ref {

// A failure as the codec reports it: the exception's kind and line.
struct Failure {
    const char* kind;
    int line;
};

const int kLineNoFirstByte = 61;
const int kLineNoForm = 150;

// The codec's line for the form of length bytes.
inline int FormLine(unsigned length) {
    switch (length) {
    case 2:
        return 61;
    case 3:
        return 75;
    case 4:
        return 94;
    default:
        return 136;
    }
}

// The number of value bits a form of length bytes carries.
inline unsigned ValueBits(unsigned length) { return length == 1 ? 7 : 5 * length + 1; }

// The count of leading one bits of a byte.
inline unsigned LeadingOnes(unsigned char byte) {
    unsigned ones = 0;
    for (unsigned bit = 0x80; bit != 0 && (byte & bit) != 0; bit >>= 1)
        ++ones;
    return ones;
}

// Reads the sequence at p (p < last) into *value when given; its length.
// Throws Failure; cutShortLine 0 stands for the form's line.
inline unsigned long DecodeSequence(const unsigned char* p, const unsigned char* last,
                                    wchar_t* value, int cutShortLine) {
    const unsigned ones = LeadingOnes(p[0]);
    if (ones == 0) {
        if (value)
            *value = static_cast<wchar_t>(p[0]);
        return 1;
    }
    if (ones == 1)
        throw Failure{"InvalidSequence", kLineNoFirstByte};
    if (ones > 6)
        throw Failure{"InvalidSequence", kLineNoForm};
    const unsigned length = ones;
    // The bits the first byte holds: those after its leading ones and the
    // zero that ends them.
    const unsigned firstBits = 7 - length;
    std::uint32_t v = p[0] & ((1u << firstBits) - 1);
    // A two-byte form holds at most 11 bits; with its first byte's bits all
    // zero but the last, the value fits 7 bits whatever follows.
    if (length == 2 && v < 2)
        throw Failure{"InvalidSequence", kLineNoFirstByte};
    if (static_cast<unsigned long>(last - p) < length)
        throw Failure{"InvalidSequence", cutShortLine ? cutShortLine : FormLine(length)};
    for (unsigned i = 1; i < length; ++i) {
        if (LeadingOnes(p[i]) != 1)
            throw Failure{"InvalidSequence", FormLine(length)};
        v = v * 64 + (p[i] - 0x80u);
    }
    if (v < (std::uint32_t(1) << ValueBits(length - 1)))
        throw Failure{"InvalidSequence", FormLine(length)};
    if (value)
        *value = static_cast<wchar_t>(v);
    return length;
}

// The number of characters of the text; a malformed one throws, a sequence
// cut short by the end with line 171.
inline unsigned long Length(const unsigned char* first, const unsigned char* last) {
    unsigned long count = 0;
    for (const unsigned char* p = first; p < last; ++count)
        p += DecodeSequence(p, last, nullptr, 171);
    return count;
}

// Decodes from cursor while input and output last; cursor stays on a
// malformed sequence, behind what was decoded otherwise. Nothing happens
// without input or without room.
inline unsigned long Decode(const unsigned char*& cursor, const unsigned char* last, wchar_t* out,
                            const wchar_t* outEnd) {
    unsigned long written = 0;
    if (!cursor)
        return 0;
    while (cursor < last && out + written < outEnd) {
        cursor += DecodeSequence(cursor, last, out + written, 0);
        ++written;
    }
    return written;
}

// The allocating decoder and the string conversion: the whole text's
// characters (without terminator); a malformed text throws as Length does.
inline std::vector<wchar_t> DecodeAll(const unsigned char* first, const unsigned char* last) {
    std::vector<wchar_t> units(Length(first, last));
    const unsigned char* cursor = first;
    Decode(cursor, last, units.data(), units.data() + units.size());
    return units;
}

// The bytes of the form of unit: the shortest form whose bits hold it; one
// byte ("?") for a unit of 2^31 or more.
inline unsigned SequenceLength(wchar_t unit) {
    const std::uint32_t v = static_cast<std::uint32_t>(unit);
    if (v >> 31)
        return 1;
    unsigned length = 1;
    while ((v >> ValueBits(length)) != 0)
        ++length;
    return length;
}

// Writes the form of unit, of length bytes (SequenceLength), at out.
inline void EncodeUnit(wchar_t unit, unsigned length, unsigned char* out) {
    const std::uint32_t v = static_cast<std::uint32_t>(unit);
    if (v >> 31) {
        out[0] = '?';
        return;
    }
    if (length == 1) {
        out[0] = static_cast<unsigned char>(v);
        return;
    }
    // length ones, then the value's highest bits.
    const unsigned marker = (0xFF00u >> length) & 0xFF;
    out[0] = static_cast<unsigned char>(marker | (v >> (6 * (length - 1))));
    for (unsigned i = 1; i < length; ++i)
        out[i] = static_cast<unsigned char>(0x80 | ((v >> (6 * (length - 1 - i))) & 0x3F));
}

// Encodes from cursor while whole forms fit; cursor stays on the first unit
// whose form did not fit. Nothing happens without input or without room.
inline unsigned long Encode(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                            const unsigned char* outEnd) {
    unsigned long written = 0;
    while (cursor < last && out + written < outEnd) {
        const unsigned length = SequenceLength(*cursor);
        if (length > static_cast<unsigned long>(outEnd - out) - written)
            break;
        EncodeUnit(*cursor, length, out + written);
        written += length;
        ++cursor;
    }
    return written;
}

// The bytes of the forms of the units, as many whole ones as limit holds.
inline unsigned long EncodingBytes(const wchar_t* first, const wchar_t* last, unsigned long limit) {
    unsigned long total = 0;
    for (const wchar_t* p = first; p < last; ++p) {
        const unsigned length = SequenceLength(*p);
        if (limit - total < length)
            break;
        total += length;
    }
    return total;
}

} // namespace utf8ref
