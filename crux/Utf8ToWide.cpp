#include "crux/Utf8ToWide.h"

#include "crux/SafeInteger.h"
#include "crux/Utf8Bulk.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/InvalidArgument.h"
#include "crux/exception/InvalidSequence.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// Fast paths of the decoding loop. Each takes only what it can prove well
// formed within [p, last) and leaves everything else, malformed input above
// all, to utf8_mbctowc, so that every failure is reported by one routine,
// at the same sequence and with the same line as a byte-by-byte walk.
// Nothing is read at or beyond last, not even within the same word.

const std::uint64_t kHighBits = 0x8080808080808080ull;
const unsigned long kWord = 8;

std::uint64_t LoadWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether the bytes are all continuation bytes (10xxxxxx).
bool AreContinuations(unsigned b1, unsigned b2 = 0x80, unsigned b3 = 0x80) {
    return (((b1 & 0xC0) ^ 0x80) | ((b2 & 0xC0) ^ 0x80) | ((b3 & 0xC0) ^ 0x80)) == 0;
}

// Decodes the two-, three- or four-byte sequence at p when it is complete
// within available bytes and well formed; returns its length, or 0 to leave
// it to the general routine. Overlong forms are told by their value, not by
// their second byte, whose range is unpredictable in real text.
inline unsigned DecodeMultiByte(const unsigned char* p, unsigned long available, wchar_t* out) {
    const unsigned b0 = p[0];
    if (b0 - 0xC2 < 0xE0 - 0xC2) {
        if (available < 2 || !AreContinuations(p[1]))
            return 0;
        *out = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if (b0 - 0xE0 < 0x10) {
        if (available < 3 || !AreContinuations(p[1], p[2]))
            return 0;
        const unsigned v = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (v < 0x800)
            return 0;
        *out = static_cast<wchar_t>(v);
        return 3;
    }
    if (b0 - 0xF0 < 0x08) {
        if (available < 4 || !AreContinuations(p[1], p[2], p[3]))
            return 0;
        const unsigned v =
            ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (v < 0x10000)
            return 0;
        *out = static_cast<wchar_t>(v);
        return 4;
    }
    return 0;
}

// Decodes one sequence at p (p < last, room for one unit) by the fast paths
// when it can, else by the general routine, which throws for malformed input
// after leaving cursor on it. Returns the bytes consumed.
unsigned long DecodeOne(const unsigned char* p, const unsigned char* last, wchar_t* out,
                        const unsigned char*& cursor, int cutShortLine) {
    if (*p < 0x80) {
        *out = *p;
        return 1;
    }
    if (const unsigned length = DecodeMultiByte(p, static_cast<unsigned long>(last - p), out))
        return length;
    cursor = p;
    return utf8_mbctowc(p, last, out, cutShortLine ? cutShortLine : FormOf(*p).line);
}

const std::uint64_t kLowBits = 0x0101010101010101ull;

// Bit 7 of each byte of word that has bit 7 and bit 6 set as given.
std::uint64_t LeadBits(std::uint64_t word) { return word & (word << 1) & kHighBits; }
std::uint64_t ContinuationBits(std::uint64_t word) { return word & ~(word << 1) & kHighBits; }

// The number of bytes of a SWAR mask (bit 7 of each byte) that are set.
unsigned long CountMarked(std::uint64_t marks) { return ((marks >> 7) * kLowBits) >> 56; }

// The unit each of the kWord bytes at p would start: the byte itself, or
// for a lead byte the two-byte value with the byte after it (kWord + 1
// bytes readable). Masks, not branches, choose: lead and ASCII bytes
// alternate unpredictably. With SSE2 the eight values are made at once.
void BlockValues(const unsigned char* p, std::uint32_t* values) {
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i self = _mm_unpacklo_epi8(bytes, zero);
    const __m128i next = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 1), zero);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(self, _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(next, _mm_set1_epi16(0x3F)));
    const __m128i lead = _mm_cmpgt_epi16(self, _mm_set1_epi16(0xBF));
    const __m128i value = _mm_or_si128(_mm_and_si128(lead, two), _mm_andnot_si128(lead, self));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), _mm_unpacklo_epi16(value, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4), _mm_unpackhi_epi16(value, zero));
#else
    for (unsigned long i = 0; i < kWord; ++i) {
        const unsigned b = p[i];
        const unsigned two = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
        const unsigned lead = 0u - ((b >> 6) & (b >> 7) & 1u);
        values[i] = (two & lead) | (b & ~lead);
    }
#endif
}

// Decodes the kWord bytes at p (word, read little-endian) when they hold
// only ASCII and whole two-byte sequences (the last one may end on the byte
// after them), without a branch per byte; returns the bytes consumed and
// adds the units written to written, or returns 0 when the block holds
// anything else. Needs 16 readable bytes and kWord + 1 units of room.
//
// Each byte writes one unit at the next free position and only lead bytes
// move that position on, so a continuation byte's unit is overwritten by the
// next character's. Only the last byte's write can outlast the block; the
// unit it covers is put back, so nothing beyond the characters decoded is
// changed.
unsigned long DecodeTwoByteBlock(const unsigned char* p, std::uint64_t word, wchar_t* out,
                                 unsigned long& written) {
    const std::uint64_t leads = LeadBits(word);
    const std::uint64_t continuations = ContinuationBits(word);
    // Leads must be 110xxxxx and above C1 (C0 and C1 are overlong).
    const std::uint64_t threeOrMore = leads & (word << 2);
    const std::uint64_t payload = word & 0x1E1E1E1E1E1E1E1Eull;
    const std::uint64_t overlong = leads & ~((payload + 0x7F7F7F7F7F7F7F7Full) | payload);
    const bool lastIsLead = (leads >> 63) != 0;
    // Every continuation byte follows a lead, and every lead is followed by one.
    if ((threeOrMore | overlong) != 0 || (leads << 8) != continuations ||
        (lastIsLead && !IsContinuation(p[kWord])))
        return 0;
    const unsigned long units = kWord - CountMarked(continuations);
    const wchar_t kept = out[units];
    std::uint32_t values[kWord];
    BlockValues(p, values);
    unsigned long j = 0;
    for (unsigned long i = 0; i < kWord; ++i) {
        out[j] = static_cast<wchar_t>(values[i]);
        j += (continuations >> (8 * i + 7) & 1) ^ 1;
    }
    out[units] = kept;
    written += units;
    return kWord + (lastIsLead ? 1 : 0);
}

// The most a step of the unchecked loop reads or writes.
const unsigned long kZoneMargin = 16;

// The decoding loop: decodes from cursor while input and room remain. A
// sequence cut short by last is reported with cutShortLine, or with the line
// of its form when that is 0. On failure cursor is left on the malformed
// sequence and the units before it are written.
//
// Every step writes at most as many units as it consumes bytes, so while
// the bytes consumed stay kZoneMargin short of the smaller of input and room,
// both still hold kZoneMargin: there the steps check no bounds. The rest is
// decoded one sequence at a time with every bound checked.
unsigned long Utf8ToUcs(const unsigned char*& cursor, const unsigned char* last, wchar_t* out,
                        const wchar_t* outEnd, int cutShortLine) {
    if (!out || outEnd < out)
        Fail<exception::InvalidArgument>(kLineBadOutput);
    if (!cursor || cursor >= last || out == outEnd)
        return 0;
    const unsigned char* p = cursor;
    wchar_t* o = out;
    const unsigned long input = static_cast<unsigned long>(last - p);
    const unsigned long room = static_cast<unsigned long>(outEnd - o);
    const unsigned long budget = input < room ? input : room;
    if (budget > kZoneMargin) {
        const unsigned char* const zoneEnd = p + (budget - kZoneMargin);
        while (p < zoneEnd) {
            if (*p < 0xE0) {
                const std::uint64_t word = LoadWord(p);
                if ((word & kHighBits) == 0) {
                    for (unsigned long k = 0; k < kWord; ++k)
                        o[k] = p[k];
                    p += kWord;
                    o += kWord;
                    continue;
                }
                unsigned long units = 0;
                if (const unsigned long consumed = DecodeTwoByteBlock(p, word, o, units)) {
                    p += consumed;
                    o += units;
                    continue;
                }
            }
            p += DecodeOne(p, last, o, cursor, cutShortLine);
            ++o;
        }
    }
    while (p < last && o < outEnd) {
        p += DecodeOne(p, last, o, cursor, cutShortLine);
        ++o;
    }
    cursor = p;
    return static_cast<unsigned long>(o - out);
}

// The continuation bytes among the n bytes at p, counted in blocks without
// decoding: on x86-64, whose processors all have SSE2, sixteen bytes a step, else
// eight. Counters one byte wide take at most 255 steps before they are
// summed. Only whole blocks inside [p, p + n) are loaded.
unsigned long CountContinuations(const unsigned char* p, unsigned long n) {
    unsigned long count = 0;
    unsigned long i = 0;
#if defined(__x86_64__)
    const __m128i topTwoBits = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
    while (n - i >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (unsigned steps = 0; steps < 255 && n - i >= 16; ++steps, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // A match is all ones, -1: subtracting it counts one.
            lanes =
                _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_and_si128(bytes, topTwoBits), continuation));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<unsigned long>(_mm_cvtsi128_si64(sums)) +
                 static_cast<unsigned long>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    while (n - i >= kWord) {
        std::uint64_t lanes = 0;
        for (unsigned steps = 0; steps < 255 && n - i >= kWord; ++steps, i += kWord)
            lanes += ContinuationBits(LoadWord(p + i)) >> 7;
        const std::uint64_t pairs =
            (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
        count += (pairs * 0x0001000100010001ull) >> 48;
    }
    for (; i < n; ++i)
        count += IsContinuation(p[i]);
    return count;
}

// How many bytes of a text's start the allocating decoder's first estimate
// of its result is made from.
const unsigned long kSample = 65536;

// The room the allocating decoder starts with for the n bytes at s: the
// lead bytes of the start scaled to the whole text with a margin of a
// thirty-second, never more than one unit per byte (exact for ASCII text);
// the exact count for a short text.
unsigned long InitialWideRoom(const unsigned char* s, unsigned long n) {
    if (n <= kSample)
        return n - CountContinuations(s, n);
    const unsigned long leads = kSample - CountContinuations(s, kSample);
    if (leads == kSample)
        return n;
    const double scaled =
        static_cast<double>(leads) / static_cast<double>(kSample) * static_cast<double>(n);
    const double estimate = scaled + scaled / 32 + 64;
    return estimate < static_cast<double>(n) ? static_cast<unsigned long>(estimate) : n;
}

bool IsEmptyInput(const unsigned char* first, const unsigned char* last) {
    return !first || first >= last;
}

} // namespace

unsigned long CountUtf8LeadBytes(const unsigned char* first, const unsigned char* last) {
    if (!first || first >= last)
        return 0;
    const unsigned long n = static_cast<unsigned long>(last - first);
    return n - CountContinuations(first, n);
}

unsigned long Utf8ToWideCounted(const unsigned char* first, const unsigned char* last, wchar_t* out,
                                const wchar_t* outEnd) {
    const unsigned char* cursor = first;
    const unsigned long written = Utf8ToUcs(cursor, last, out, outEnd, kLineLengthCutShort);
    // Room for every lead byte runs out before the input only when the rest
    // is malformed: the walk that counts characters reports it.
    if (!IsEmptyInput(cursor, last)) {
        StringLength(cursor, last);
        Fail<exception::BufferOverflow>(kLineAllocOverflow);
    }
    return written;
}

unsigned long GetUtf8StringLength(const unsigned char* first, const unsigned char* last) {
    if (!first)
        return 0;
    return StringLength(first, last);
}

unsigned long Utf8ToWide(const unsigned char* first, const unsigned char* last, wchar_t* out,
                         const wchar_t* outEnd) {
    const unsigned char* cursor = first;
    const unsigned long written = Utf8ToUcs(cursor, last, out, outEnd, 0);
    if (!IsEmptyInput(cursor, last))
        Fail<exception::BufferOverflow>(kLineRangeOverflow);
    return written;
}

unsigned long Utf8ToWideNoOverflow(const unsigned char*& cursor, const unsigned char* last,
                                   wchar_t* out, const wchar_t* outEnd) {
    return Utf8ToUcs(cursor, last, out, outEnd, 0);
}

// The array starts with the room InitialWideRoom estimates, which holds
// text like its start whole. What did not fit is then counted and the
// prefix moves to an array of the exact size; so does a result that left
// more than a sixteenth of its array unused. Malformed input is reported as
// the count of GetUtf8StringLength would have reported it (the decoding of
// the start with the count's line for a sequence cut short, the rest by
// Utf8ToWideCounted), and the array is released.
wchar_t* Utf8ToWide(const unsigned char* s, unsigned long n) {
    if (!s)
        return new wchar_t[1]();
    const unsigned long room = InitialWideRoom(s, n);
    const SafeInteger<unsigned long> units =
        SafeInteger<unsigned long>(room) + SafeInteger<unsigned long>(1);
    units.multiply(SafeInteger<unsigned long>(sizeof(wchar_t)));
    std::unique_ptr<wchar_t[]> array(new wchar_t[units.get()]);
    const unsigned char* cursor = s;
    unsigned long written =
        Utf8ToUcs(cursor, s + n, array.get(), array.get() + room, kLineLengthCutShort);
    const unsigned long total =
        cursor < s + n ? written + CountUtf8LeadBytes(cursor, s + n) : written;
    if (total > room || total + total / 16 < room) {
        std::unique_ptr<wchar_t[]> exact(new wchar_t[total + 1]);
        std::memcpy(exact.get(), array.get(), written * sizeof(wchar_t));
        array = std::move(exact);
    }
    if (cursor < s + n)
        written += Utf8ToWideCounted(cursor, s + n, array.get() + written, array.get() + total);
    array[written] = 0;
    return array.release();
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
