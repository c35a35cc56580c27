// Fuzzes the record readers: AutoBuffer::deserialize, the ring reader
// AutoBuffer::circularDeserialize, and deserialize of the four string types.
//
// Input: one byte that places the ring's cursor, then the record bytes.
// A record that is read must consume exactly its 4 count bytes and its
// content and must write back to the same bytes; a record that is refused
// must be refused with the documented exception, leaving the linear cursor
// and the object as they were. Consecutive linear records are read one after
// the other, as a caller reading a stream of them would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "crux/AutoBuffer.h"
#include "crux/StringBase.h"
#include "crux/exception/DeserializationError.h"
#include "crux/exception/InvalidSequence.h"

using namespace zv::crux;

namespace {

// Bounds the work for one input: a record with count 0 takes just 4 bytes, so a long input could
// hold a great many.
const int kMaxRecords = 16;

using fuzzcheck::Check;

// Reads the count with its lowest byte first: 2, 1, 0, 0 gives 2 + 256 = 258. The caller must have
// 4 readable bytes at p. Each byte is cast before the shift, as a top byte of 128 or more would
// not fit a signed int.
unsigned int CountAt(const unsigned char* p) {
    return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8 |
           static_cast<unsigned int>(p[2]) << 16 | static_cast<unsigned int>(p[3]) << 24;
}

// Whether [cursor, limit) begins with a complete record by its count alone.
bool CompleteRecord(const unsigned char* cursor, const unsigned char* limit) {
    // The length test comes first so that CountAt stays within the input and the subtraction
    // cannot go negative. Comparing sizes avoids forming a pointer past limit for a huge count.
    // With 10 bytes left, a count of 6 is complete and a count of 7 is not.
    return limit - cursor >= 4 && static_cast<unsigned long>(limit - cursor - 4) >= CountAt(cursor);
}

// Predicts from the count alone whether each record must be read or refused, then holds the reader
// to that. The cursor carries over from one record to the next; once the input is used up, the
// next attempt is an incomplete record, whose refusal ends the loop.
void CheckAutoBufferRecords(const unsigned char* data, size_t size) {
    const unsigned char* cursor = data;
    const unsigned char* limit = data + size;
    for (int record = 0; record < kMaxRecords; ++record) {
        // Starts with known content so that a refused read which altered the buffer would show.
        AutoBuffer buffer(reinterpret_cast<const unsigned char*>("old"), 3);
        const unsigned char* before = cursor;
        // Must be worked out before the read, which moves the cursor.
        const bool complete = CompleteRecord(cursor, limit);
        try {
            buffer.deserialize(cursor, limit);
        } catch (const exception::DeserializationError&) {
            Check(!complete, "AutoBuffer refused a complete record");
            Check(cursor == before, "refused AutoBuffer record moved the cursor");
            Check(buffer.Len() == 3 && std::memcmp(buffer.Data(), "old", 3) == 0,
                  "refused AutoBuffer record changed the buffer");
            return;
        }
        Check(complete, "AutoBuffer read an incomplete record");
        const unsigned int count = CountAt(before);
        Check(cursor == before + 4 + count,
              "AutoBuffer record consumed other than count + 4 bytes");
        Check(buffer.Len() == count &&
                  (count == 0 || std::memcmp(buffer.Data(), before + 4, count) == 0),
              "AutoBuffer content differs from the record");

        std::vector<unsigned char> out(buffer.serializationSize());
        Check(out.size() == count + 4u, "AutoBuffer serializationSize");
        unsigned char* writer = out.data();
        buffer.serialize(writer, out.data() + out.size());
        Check(writer == out.data() + out.size() && std::memcmp(out.data(), before, out.size()) == 0,
              "AutoBuffer record does not write back to the same bytes");
    }
}

// Checks the ring reader against a plain copy of the ring laid out straight from the cursor, so
// the expected result needs no wrapping logic beyond a modulo. The early return for size 0 also
// keeps that modulo from dividing by zero.
void CheckRing(uint8_t where, const unsigned char* data, size_t size) {
    if (size == 0)
        return;
    std::vector<unsigned char> ring(data, data + size);
    const unsigned char* begin = ring.data();
    const unsigned char* end = begin + ring.size();
    // Brings the byte into the ring: 13 in a ring of 10 starts at 3.
    const size_t offset = where % size;
    const unsigned char* cursor = begin + offset;

    // The record as the ring holds it, read with wrap.
    std::vector<unsigned char> unwrapped;
    // A ring of 6 with offset 4 is copied in the order 4, 5, 0, 1, 2, 3.
    for (size_t i = 0; i < size; ++i)
        unwrapped.push_back(ring[(offset + i) % size]);
    // Testing size first keeps size - 4 from wrapping. A record may fill the ring completely.
    const bool fits = size >= 4 && CountAt(unwrapped.data()) <= size - 4;

    AutoBuffer buffer;
    try {
        buffer.circularDeserialize(begin, end, cursor);
    } catch (const exception::DeserializationError&) {
        Check(!fits, "ring refused a record that fits");
        // Asks less than the linear check does: after a refusal the cursor need only lie inside
        // the ring, not where it started.
        Check(cursor >= begin && cursor < end, "ring cursor left the ring");
        return;
    }
    Check(fits, "ring read a record larger than the ring");
    const unsigned int count = CountAt(unwrapped.data());
    Check(cursor >= begin && cursor < end, "ring cursor left the ring");
    // With size 10, offset 8 and count 3 the record takes 7 bytes and the cursor ends at 15 % 10 =
    // 5. A record that fills the ring brings the cursor back to offset.
    Check(static_cast<size_t>(cursor - begin) == (offset + 4 + count) % size,
          "ring cursor not after the record");
    Check(buffer.Len() == count &&
              (count == 0 || std::memcmp(buffer.Data(), unwrapped.data() + 4, count) == 0),
          "ring content differs from the record");

    // Writing it into an empty ring at the same place gives the same bytes.
    std::vector<unsigned char> copy(size, 0);
    unsigned char* writer = copy.data() + offset;
    buffer.circularSerialize(copy.data(), copy.data() + size, writer);
    Check(writer == copy.data() + (cursor - begin), "ring writer ends elsewhere than the reader");
    // Compares the record's own bytes only; the rest of the ring holds input that was never
    // written to the copy.
    for (size_t i = 0; i < 4u + count; ++i)
        Check(copy[(offset + i) % size] == ring[(offset + i) % size],
              "ring record does not write back");
}

// Runs the same loop as the AutoBuffer check for one string type. The flags say which further
// refusals are legitimate: wide allows InvalidSequence, narrow allows DeserializationError for a
// complete record that is empty or does not end in a zero byte. With both false, every complete
// record has to be read.
template <class String>
void CheckStringRecord(const unsigned char* data, size_t size, bool wide, bool narrow) {
    const unsigned char* cursor = data;
    const unsigned char* limit = data + size;
    for (int record = 0; record < kMaxRecords; ++record) {
        typedef typename String::value_type Unit;
        const Unit init[] = {Unit('o'), Unit('l'), Unit('d')};
        String s(init, 3u);
        const String old = s;
        const unsigned char* before = cursor;
        const bool complete = CompleteRecord(cursor, limit);
        bool refused = false;
        try {
            s.deserialize(cursor, limit);
        } catch (const exception::DeserializationError&) {
            refused = true;
            // The last content byte sits at 3 + count: a count of 5 fills bytes 4 to 8. The order
            // of the tests matters, since complete guards the read and a count of 0 would
            // otherwise look at the count's own top byte.
            const bool badNarrow =
                narrow && complete && (CountAt(before) == 0 || before[3 + CountAt(before)] != 0);
            Check(!complete || badNarrow, "string refused a complete record");
        } catch (const exception::InvalidSequence&) {
            refused = true;
            Check(wide, "a byte string checked its record for UTF-8");
        }
        // Both kinds of refusal meet here, so both must leave cursor and string untouched.
        if (refused) {
            Check(cursor == before, "refused string record moved the cursor");
            Check(s.length() == old.length() && s.exactCompare(old) == 0,
                  "refused string record changed the string");
            return;
        }
        Check(complete, "string read an incomplete record");
        const unsigned int count = CountAt(before);
        Check(cursor == before + 4 + count, "string record consumed other than count + 4 bytes");

        std::vector<unsigned char> out(s.serializationSize());
        Check(out.size() == count + 4u, "string serializationSize differs from the record read");
        unsigned char* writer = out.data();
        s.serialize(writer, out.data() + out.size());
        Check(writer == out.data() + out.size() && std::memcmp(out.data(), before, out.size()) == 0,
              "string record does not write back to the same bytes");
    }
}

} // namespace

// Gives the same record bytes to each check, which starts again from their beginning with its own
// cursor. Exceptions other than the expected ones are not caught, so they end the run just as a
// failed Check does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no ring position, and size - 1 would wrap to a huge length.
    if (size == 0)
        return 0;
    const uint8_t where = data[0];
    const unsigned char* records = data + 1;
    const size_t length = size - 1;

    CheckAutoBufferRecords(records, length);
    CheckRing(where, records, length);
    CheckStringRecord<WideString>(records, length, true, false);
    CheckStringRecord<Utf8String>(records, length, false, false);
    CheckStringRecord<AnsiString>(records, length, false, true);
    CheckStringRecord<AsciiString>(records, length, false, true);
    return 0;
}
