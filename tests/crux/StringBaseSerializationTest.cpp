#include "crux/StringBase.h"

#include "StringBaseTestHelpers.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/DeserializationError.h"
#include "crux/exception/InvalidSequence.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zv::crux;
using stringtest::ExpectThrown;
using zv::crux::exception::BufferOverflow;
using zv::crux::exception::DeserializationError;
using zv::crux::exception::InvalidSequence;

namespace {

typedef std::vector<unsigned char> Bytes;

template <class StringT> Bytes Serialized(const StringT& s) {
    Bytes out(s.serializationSize());
    unsigned char* cursor = out.data();
    s.serialize(cursor, out.data() + out.size());
    EXPECT_EQ(out.data() + out.size(), cursor);
    return out;
}

template <class StringT> StringT Deserialized(const Bytes& record) {
    StringT s;
    const unsigned char* cursor = record.data();
    s.deserialize(cursor, record.data() + record.size());
    EXPECT_EQ(record.data() + record.size(), cursor);
    return s;
}

Utf8String Utf8(const char* bytes) {
    return Utf8String(reinterpret_cast<const unsigned char*>(bytes));
}

const Bytes kAbcCounted = {3, 0, 0, 0, 'a', 'b', 'c'};
const Bytes kAbcTerminated = {4, 0, 0, 0, 'a', 'b', 'c', 0};

} // namespace

TEST(StringBaseSerializationTest, RecordsByteForByte) {
    EXPECT_EQ(kAbcCounted, Serialized(WideString(L"abc")));
    EXPECT_EQ(kAbcCounted, Serialized(Utf8("abc")));
    EXPECT_EQ(kAbcTerminated, Serialized(AnsiString("abc")));
    EXPECT_EQ(kAbcTerminated, Serialized(AsciiString("abc")));

    EXPECT_EQ(Bytes({0, 0, 0, 0}), Serialized(WideString()));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), Serialized(Utf8String()));
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0}), Serialized(AnsiString()));
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0}), Serialized(AsciiString()));

    EXPECT_EQ(Bytes({2, 0, 0, 0, 0xC3, 0xA9}), Serialized(WideString(L"\u00e9")));
    EXPECT_EQ(Bytes({4, 0, 0, 0, 'a', 0, 'b', 0}), Serialized(AnsiString("a\0b", 3)));

    const AnsiString large(300, 'q');
    const Bytes record = Serialized(large);
    EXPECT_EQ(Bytes({0x2D, 0x01, 0, 0}), Bytes(record.begin(), record.begin() + 4));
}

TEST(StringBaseSerializationTest, RecordsReadBack) {
    EXPECT_STREQ(L"abc", Deserialized<WideString>(kAbcCounted).c_str());
    EXPECT_EQ(0, Deserialized<Utf8String>(kAbcCounted).exactCompare(Utf8("abc")));
    EXPECT_STREQ("abc", Deserialized<AnsiString>(kAbcTerminated).c_str());
    EXPECT_STREQ("abc", Deserialized<AsciiString>(kAbcTerminated).c_str());
    EXPECT_STREQ(L"\u00e9", Deserialized<WideString>(Bytes({2, 0, 0, 0, 0xC3, 0xA9})).c_str());

    const AnsiString embedded = Deserialized<AnsiString>(Bytes({4, 0, 0, 0, 'a', 0, 'b', 0}));
    EXPECT_EQ(3u, embedded.length());
    EXPECT_TRUE(embedded.hasEmbeddedNull());
}

TEST(StringBaseSerializationTest, DeserializeAppliesTheFitRule) {
    AnsiString roomy("abc");
    roomy.reserve(40);
    const unsigned char* cursor = kAbcTerminated.data();
    roomy.deserialize(cursor, kAbcTerminated.data() + kAbcTerminated.size());
    EXPECT_EQ(3u, roomy.capacity());

    WideString wide(L"some text");
    const Bytes empty = {0, 0, 0, 0};
    cursor = empty.data();
    wide.deserialize(cursor, empty.data() + empty.size());
    EXPECT_TRUE(wide.empty());
    EXPECT_EQ(0u, wide.capacity());
}

TEST(StringBaseSerializationTest, SizeAndRoom) {
    EXPECT_EQ(5u, AnsiString().serializationSize());
    EXPECT_EQ(4u, WideString().serializationSize());
    EXPECT_EQ(4u + 3u, WideString(L"\u20ac").serializationSize());

    const WideString s(L"\u00e9t\u00e9");
    Bytes room(s.serializationSize(), 0xEE);
    unsigned char* cursor = room.data();
    ExpectThrown<BufferOverflow>([&] { s.serialize(cursor, room.data() + room.size() - 1); },
                                 "Buffer overflowed", nullptr, 0);
    EXPECT_EQ(room.data(), cursor);
    EXPECT_EQ(Bytes(room.size(), 0xEE), room);

    ExpectThrown<BufferOverflow>([&] { AnsiString().serialize(cursor, room.data() + 3); },
                                 "Buffer overflowed", nullptr, 0);
    unsigned char* pastLimit = room.data() + 2;
    ExpectThrown<BufferOverflow>([&] { Utf8String().serialize(pastLimit, room.data() + 1); },
                                 "Buffer overflowed", nullptr, 0);
    EXPECT_EQ(room.data() + 2, pastLimit);
    EXPECT_EQ(room.data(), cursor);

    s.serialize(cursor, room.data() + room.size());
    EXPECT_EQ(room.data() + room.size(), cursor);
}

TEST(StringBaseSerializationTest, BadRecordsLeaveStringAndCursor) {
    const struct {
        const char* name;
        Bytes record;
        bool stamped;
    } rows[] = {
        {"short count", {3, 0, 0}, false},
        {"nothing", {}, false},
        {"payload cut short", {5, 0, 0, 0, 'a', 'b', 'c', 0}, false},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},
        {"no terminator", {3, 0, 0, 0, 'a', 'b', 'c'}, true},
        {"count zero", {0, 0, 0, 0}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AnsiString s("keep");
        const unsigned char* cursor = row.record.data();
        ExpectThrown<DeserializationError>(
            [&] { s.deserialize(cursor, row.record.data() + row.record.size()); },
            "Failed to deserialize", row.stamped ? stringtest::kStringUnit : nullptr,
            row.stamped ? 1660 : 0);
        EXPECT_EQ(row.record.data(), cursor);
        EXPECT_STREQ("keep", s.c_str());
    }

    WideString w(L"keep");
    const unsigned char* cursor = kAbcCounted.data();
    EXPECT_THROW(w.deserialize(cursor, cursor + 6), DeserializationError);
    EXPECT_EQ(kAbcCounted.data(), cursor);
    const unsigned char* pastLimit = kAbcCounted.data() + 2;
    EXPECT_THROW(w.deserialize(pastLimit, kAbcCounted.data() + 1), DeserializationError);
    EXPECT_STREQ(L"keep", w.c_str());
}

TEST(StringBaseSerializationTest, MalformedUtf8PayloadOnlyTroublesWideStrings) {
    const Bytes record = {2, 0, 0, 0, 0xC3, 0x28};
    const Utf8String raw = Deserialized<Utf8String>(record);
    ASSERT_EQ(2u, raw.length());
    EXPECT_EQ(0x28, raw[1]);

    WideString w(L"keep");
    const unsigned char* cursor = record.data();
    EXPECT_THROW(w.deserialize(cursor, record.data() + record.size()), InvalidSequence);
    EXPECT_EQ(record.data(), cursor);
    EXPECT_STREQ(L"keep", w.c_str());
}

TEST(StringBaseSerializationTest, RecordsFollowEachOther) {
    const WideString first(L"one");
    const AnsiString second("two");
    Bytes buffer(first.serializationSize() + second.serializationSize());
    unsigned char* out = buffer.data();
    first.serialize(out, buffer.data() + buffer.size());
    second.serialize(out, buffer.data() + buffer.size());
    EXPECT_EQ(buffer.data() + buffer.size(), out);

    WideString readFirst;
    AnsiString readSecond;
    const unsigned char* in = buffer.data();
    readFirst.deserialize(in, buffer.data() + buffer.size());
    readSecond.deserialize(in, buffer.data() + buffer.size());
    EXPECT_STREQ(L"one", readFirst.c_str());
    EXPECT_STREQ("two", readSecond.c_str());
    EXPECT_EQ(buffer.data() + buffer.size(), in);
}
