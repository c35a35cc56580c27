// Fuzzes the UTF-8 codec both ways.
//
// The input is read once as UTF-8 bytes and once as wide units. Valid UTF-8
// must decode to exactly GetUtf8StringLength units by every decoder, and the
// decoding must encode back to the very same bytes (the codec rejects every
// overlong form, so the two directions are inverse). Invalid UTF-8 must be
// refused with InvalidSequence by every decoder alike. Wide units below
// 0x80000000 must survive encoding and decoding unchanged; the others become
// "?". Every decoder and encoder also gives exactly what the plain
// byte-at-a-time codec of the tests gives: the same units or bytes, the same
// output before a failure, the same cursor and the same line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/crux/Utf8ReferenceCodec.h"
#include "FuzzCheck.h"
#include "crux/Utf8ToWide.h"
#include "crux/WideToUtf8.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/InvalidSequence.h"

using namespace zv::crux;

namespace {

using fuzzcheck::Check;

// The line an InvalidSequence carries, or 0 when f throws none.
template <class F> int InvalidSequenceLine(F f) {
    try {
        f();
    } catch (const exception::InvalidSequence& e) {
        return e.getLine();
    }
    return 0;
}

template <class F> int ReferenceLine(F f) {
    try {
        f();
    } catch (const utf8ref::Failure& failure) {
        return failure.line;
    }
    return 0;
}

void CheckAgainstReference(const unsigned char* first, const unsigned char* last) {
    const unsigned long n = static_cast<unsigned long>(last - first);
    const int countLine = ReferenceLine([&] { utf8ref::Length(first, last); });
    Check(InvalidSequenceLine([&] { GetUtf8StringLength(first, last); }) == countLine,
          "GetUtf8StringLength reports another line than the plain count");
    Check(InvalidSequenceLine([&] { delete[] Utf8ToWide(first, n); }) == countLine,
          "allocating decoder reports another line than the plain count");

    // The decoding loop with room for half the input and for all of it.
    for (unsigned long room : {n / 2, n}) {
        std::vector<wchar_t> expected(room + 1, L'\x5A'), actual(room + 1, L'\x5A');
        const unsigned char* expectedCursor = first;
        const unsigned char* actualCursor = first;
        unsigned long expectedUnits = 0, actualUnits = 0;
        const int expectedLine = ReferenceLine([&] {
            expectedUnits =
                utf8ref::Decode(expectedCursor, last, expected.data(), expected.data() + room);
        });
        const int actualLine = InvalidSequenceLine([&] {
            actualUnits =
                Utf8ToWideNoOverflow(actualCursor, last, actual.data(), actual.data() + room);
        });
        Check(expectedLine == actualLine && expectedUnits == actualUnits &&
                  expectedCursor == actualCursor && expected == actual,
              "Utf8ToWideNoOverflow differs from the plain decoding loop");
    }
}

void CheckEncodingAgainstReference(const wchar_t* first, const wchar_t* last) {
    const unsigned long bytes = utf8ref::EncodingBytes(first, last, ~0ul);
    for (unsigned long room : {bytes / 2, bytes}) {
        std::vector<unsigned char> expected(room + 1, 0xA5), actual(room + 1, 0xA5);
        const wchar_t* expectedCursor = first;
        const wchar_t* actualCursor = first;
        const unsigned long expectedBytes =
            utf8ref::Encode(expectedCursor, last, expected.data(), expected.data() + room);
        const unsigned long actualBytes =
            WideToUtf8NoOverflow(actualCursor, last, actual.data(), actual.data() + room);
        Check(expectedBytes == actualBytes && expectedCursor == actualCursor && expected == actual,
              "WideToUtf8NoOverflow differs from the plain encoding loop");
    }
}

// Runs f and reports whether it threw InvalidSequence; any other exception
// is a fault.
template <class F> bool ThrowsInvalidSequence(F f) {
    try {
        f();
    } catch (const exception::InvalidSequence&) {
        return true;
    }
    return false;
}

void CheckInvalid(const unsigned char* first, const unsigned char* last) {
    const unsigned long n = static_cast<unsigned long>(last - first);
    Check(ThrowsInvalidSequence([&] { delete[] Utf8ToWide(first, n); }),
          "allocating decoder accepted what GetUtf8StringLength refused");

    std::vector<wchar_t> out(n + 1);
    Check(ThrowsInvalidSequence(
              [&] { Utf8ToWide(first, last, out.data(), out.data() + out.size()); }),
          "range decoder accepted what GetUtf8StringLength refused");

    // Character by character, the walk must stop with InvalidSequence.
    Check(ThrowsInvalidSequence([&] {
              const unsigned char* p = first;
              for (unsigned long steps = 0; p != last && steps <= n; ++steps) {
                  wchar_t c;
                  p = ConvertNextUtf8Character(p, last, c);
              }
          }),
          "ConvertNextUtf8Character walked through invalid input");
}

void CheckValid(const unsigned char* first, const unsigned char* last, unsigned long count) {
    const unsigned long n = static_cast<unsigned long>(last - first);
    Check(count <= n, "more characters than bytes");

    wchar_t* decoded = Utf8ToWide(first, n);
    std::vector<wchar_t> units(decoded, decoded + count);
    Check(decoded[count] == 0, "allocating decoder result not terminated after the counted units");
    delete[] decoded;

    std::vector<wchar_t> ranged(count + 1, L'\x55');
    Check(Utf8ToWide(first, last, ranged.data(), ranged.data() + ranged.size()) == count,
          "range decoder count differs from GetUtf8StringLength");
    Check(std::equal(units.begin(), units.end(), ranged.begin()),
          "range decoder and allocating decoder differ");

    // Walking character by character gives the same units.
    const unsigned char* p = first;
    for (unsigned long i = 0; i < count; ++i) {
        wchar_t c;
        const unsigned char* next = ConvertNextUtf8Character(p, last, c);
        Check(next > p && next <= last,
              "ConvertNextUtf8Character did not advance within the input");
        Check(c == units[i], "ConvertNextUtf8Character differs from the decoder");
        p = next;
    }
    Check(p == last, "ConvertNextUtf8Character walk did not end at the end of the input");

    // Decoding in two halves of output room gives the same units.
    if (count > 1) {
        std::vector<wchar_t> halves(count);
        const unsigned char* cursor = first;
        unsigned long got =
            Utf8ToWideNoOverflow(cursor, last, halves.data(), halves.data() + count / 2);
        Check(got == count / 2, "Utf8ToWideNoOverflow did not fill its room");
        got += Utf8ToWideNoOverflow(cursor, last, halves.data() + got, halves.data() + count);
        Check(got == count && cursor == last, "Utf8ToWideNoOverflow lost input");
        Check(halves == units, "Utf8ToWideNoOverflow differs from the decoder");
    }

    // Encoding the units again gives back the input exactly.
    const wchar_t* wfirst = units.data();
    const wchar_t* wlast = units.data() + count;
    Check(GetUtf8EncodingBytes(wfirst, wlast) == (count ? n : 0),
          "GetUtf8EncodingBytes differs from the input size");
    unsigned char* encoded = WideToUtf8(wfirst, wlast);
    Check(std::equal(first, last, encoded) && encoded[n] == 0,
          "re-encoding differs from the input");
    delete[] encoded;

    if (n > 0) {
        std::vector<unsigned char> exact(n);
        Check(WideToUtf8(wfirst, wlast, exact.data(), exact.data() + n) == n,
              "range encoder count");
        Check(std::memcmp(exact.data(), first, n) == 0, "range encoder differs from the input");

        bool overflowed = false;
        try {
            WideToUtf8(wfirst, wlast, exact.data(), exact.data() + n - 1);
        } catch (const exception::BufferOverflow&) {
            overflowed = true;
        }
        Check(overflowed, "range encoder did not report a short output");
    }
}

// The input as wide units: every unit encodes, and units below 0x80000000
// decode back to themselves.
void CheckWideUnits(const uint8_t* data, size_t size) {
    const size_t count = size / sizeof(wchar_t);
    if (count == 0)
        return;
    std::vector<wchar_t> units(count);
    std::memcpy(units.data(), data, count * sizeof(wchar_t));
    const wchar_t* first = units.data();
    const wchar_t* last = first + count;
    CheckEncodingAgainstReference(first, last);

    const unsigned long bytes = GetUtf8EncodingBytes(first, last);
    std::vector<unsigned char> encoded(bytes);
    Check(WideToUtf8(first, last, encoded.data(), encoded.data() + bytes) == bytes,
          "encoder wrote other than GetUtf8EncodingBytes");

    // A limit cuts at a character boundary: the prefix counted fits, one more does not.
    const unsigned long limit = bytes / 2;
    const unsigned long limited = GetUtf8EncodingBytesWithBufferLimit(first, last, limit);
    Check(limited <= limit, "GetUtf8EncodingBytesWithBufferLimit exceeded its limit");
    const wchar_t* cursor = first;
    std::vector<unsigned char> part(limit + 1);
    Check(WideToUtf8NoOverflow(cursor, last, part.data(), part.data() + limit) == limited,
          "WideToUtf8NoOverflow and GetUtf8EncodingBytesWithBufferLimit disagree");

    Check(GetUtf8StringLength(encoded.data(), encoded.data() + bytes) == count,
          "encoded text does not count as one character per unit");
    wchar_t* decoded = Utf8ToWide(encoded.data(), bytes);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(units[i]);
        const wchar_t expected = v >= 0x80000000u ? L'?' : units[i];
        Check(decoded[i] == expected, "wide unit did not survive encoding and decoding");
    }
    delete[] decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned char* first = data;
    const unsigned char* last = data + size;
    unsigned long count = 0;
    bool valid = true;
    try {
        count = GetUtf8StringLength(first, last);
    } catch (const exception::InvalidSequence&) {
        valid = false;
    }
    if (valid)
        CheckValid(first, last, count);
    else
        CheckInvalid(first, last);
    CheckAgainstReference(first, last);

    CheckWideUnits(data, size);
    return 0;
}
