#include "crux/WideToUtf8.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "crux/SafeInteger.h"
#include "crux/Utf8Bulk.h"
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

// Encodes one unit at out and returns its length; the room is not checked.
unsigned EncodeOne(wchar_t unit, unsigned char* out) {
    const std::uint32_t v = static_cast<std::uint32_t>(unit);
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 3;
    }
    const unsigned length = SequenceLength(unit);
    EncodeUnit(unit, length, out);
    return length;
}

// Units taken together when all of them are ASCII, and the most bytes a
// step of the unchecked loop writes (a block, or one six-byte sequence).
const unsigned long kAsciiBlock = 8;
const unsigned long kStepBytes = 8;

// Whether the kAsciiBlock units at p are all below 0x80.
bool IsAsciiBlock(const wchar_t* p) {
    std::uint32_t bits = 0;
    for (unsigned long k = 0; k < kAsciiBlock; ++k)
        bits |= static_cast<std::uint32_t>(p[k]);
    return bits < 0x80;
}

// The encoding loop: encodes whole units from cursor while they fit and
// leaves cursor on the first unit that did not fit. While a whole block of
// input and the longest step of output remain, the steps check no bounds;
// the rest is encoded unit by unit with every bound checked.
unsigned long UcsToUtf8Helper(const wchar_t*& cursor, const wchar_t* last, unsigned char* out,
                              const unsigned char* outEnd) {
    if (cursor >= last || out >= outEnd)
        return 0;
    unsigned char* const start = out;
    const wchar_t* p = cursor;
    while (static_cast<unsigned long>(last - p) >= kAsciiBlock &&
           static_cast<unsigned long>(outEnd - out) >= kStepBytes) {
        if (IsAsciiBlock(p)) {
            for (unsigned long k = 0; k < kAsciiBlock; ++k)
                out[k] = static_cast<unsigned char>(p[k]);
            p += kAsciiBlock;
            out += kAsciiBlock;
            continue;
        }
        const std::uint32_t v = static_cast<std::uint32_t>(*p);
        if (v < 0x800) {
            // One or two bytes, chosen by arithmetic: the choice is
            // unpredictable in text that mixes them. The second byte is
            // written either way; after a one-byte form it lies where the
            // next unit's first byte goes, and a next unit always follows
            // within this loop or the checked one after it.
            const std::uint32_t two = v >= 0x80;
            out[0] = static_cast<unsigned char>(two ? 0xC0 | (v >> 6) : v);
            out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            out += 1 + two;
            ++p;
            continue;
        }
        out += EncodeOne(*p, out);
        ++p;
    }
    while (p < last && out < outEnd) {
        const unsigned length = SequenceLength(*p);
        if (static_cast<unsigned long>(outEnd - out) < length)
            break;
        EncodeUnit(*p, length, out);
        out += length;
        ++p;
    }
    cursor = p;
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

// The array starts with the room InitialUtf8Room estimates, which holds
// text like its start whole. What did not fit is then sized and the prefix
// moves to an array of the exact size; so does a result that left more than
// a sixteenth of its array unused.
unsigned char* UcsToUtf8(const wchar_t* first, const wchar_t* last) {
    if (!first)
        return new unsigned char[1]();
    const unsigned long room = InitialUtf8Room(first, last);
    std::unique_ptr<unsigned char[]> array(
        new unsigned char[(SafeInteger<unsigned long>(room) + SafeInteger<unsigned long>(1))
                              .get()]);
    const wchar_t* cursor = first;
    unsigned long written = UcsToUtf8Helper(cursor, last, array.get(), array.get() + room);
    const unsigned long total =
        cursor < last ? written + GetUtf8EncodingBytes(cursor, last) : written;
    if (total > room || total + total / 16 < room) {
        const SafeInteger<unsigned long> size =
            SafeInteger<unsigned long>(total) + SafeInteger<unsigned long>(1);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size.get()]);
        std::memcpy(exact.get(), array.get(), written);
        array = std::move(exact);
        written += UcsToUtf8Helper(cursor, last, array.get() + written, array.get() + total);
    }
    if (cursor < last)
        Fail<exception::BufferOverflow>(kLineAllocOverflow);
    array[written] = 0;
    return array.release();
}

const unsigned long kLongestSequence = 6;

// How many units of a text's start an encoder's first estimate of its
// result is made from, and the largest estimate worth making: beyond it the
// text is sized exactly, so that a margin never asks for memory the exact
// size would not.
const unsigned long kSample = 16384;
const double kMaxEstimate = 1u << 30;

// The encoded size of [first, last) when no limit can be reached: a sum
// without a branch per unit, which the compiler can vectorise.
unsigned long UncheckedEncodingBytes(const wchar_t* first, const wchar_t* last) {
    unsigned long total = 0;
    for (; first < last; ++first) {
        // Negative as a signed value: a unit without a form, one byte "?".
        const std::int32_t v = static_cast<std::int32_t>(*first);
        total +=
            1u + (v >= 0x80) + (v >= 0x800) + (v >= 0x10000) + (v >= 0x200000) + (v >= 0x4000000);
    }
    return total;
}

// Adds length to total unless that would overflow; returns whether it did.
bool AddWithinLimit(unsigned long& total, unsigned length, unsigned long limit) {
    if (length > limit || total > limit - length)
        return false;
    total += length;
    return true;
}

} // namespace

unsigned long InitialUtf8Room(const wchar_t* first, const wchar_t* last) {
    if (!first || first >= last)
        return 0;
    const unsigned long units = static_cast<unsigned long>(last - first);
    // A short text gets room for the longest form of every unit (at most
    // 96 KB): one walk, where sizing it first would be a second.
    if (units <= kSample)
        return units * kLongestSequence;
    const unsigned long sampleBytes = UncheckedEncodingBytes(first, first + kSample);
    if (sampleBytes == kSample)
        return units;
    const unsigned long sample = kSample;
    const double scaled =
        static_cast<double>(sampleBytes) / static_cast<double>(sample) * static_cast<double>(units);
    const double estimate = scaled + scaled / 32 + 64;
    if (estimate >= kMaxEstimate || estimate >= static_cast<double>(units) * kLongestSequence)
        return GetUtf8EncodingBytes(first, last);
    return static_cast<unsigned long>(estimate);
}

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
    if (first < last && static_cast<unsigned long>(last - first) <= limit / kLongestSequence)
        return UncheckedEncodingBytes(first, last);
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
