#include "crux/AutoBuffer.h"
#include "crux/CompareBuffers.h"
#include "crux/big_endian.h"
#include "crux/exception/BufferOverflow.h"
#include "crux/exception/DeserializationError.h"
#include "crux/exception/OutOfRange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::crux::AutoBuffer;
using zv::crux::BufferWrapper;
using zv::crux::CompareBuffers;
using zv::crux::exception::BufferOverflow;
using zv::crux::exception::DeserializationError;
using zv::crux::exception::Exception;
using Bytes = std::vector<unsigned char>;

Bytes Content(const AutoBuffer& b) { return Bytes(b.Data(), b.Data() + b.Len()); }

AutoBuffer Make(const Bytes& bytes) { return AutoBuffer(bytes.data(), unsigned(bytes.size())); }

// Runs f, which must throw E, and returns the stamp of what it threw.
template <class E, class F> std::pair<std::string, int> StampOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return {e.getFile() == nullptr ? "" : e.getFile(), e.getLine()};
    }
    ADD_FAILURE() << "nothing thrown";
    return {"", -1};
}

TEST(AutoBufferTest, EmptyBuffersHoldNothing) {
    AutoBuffer none;
    AutoBuffer zero(0);
    for (const AutoBuffer* b : {&none, &zero}) {
        EXPECT_EQ(b->Len(), 0u);
        EXPECT_EQ(b->MemUsage(), 0u);
        EXPECT_EQ(b->Data(), nullptr);
    }
}

TEST(AutoBufferTest, CapacityFollowsGrowthRule) {
    const unsigned char bytes[3000] = {};
    struct Case {
        const char* name;
        void (*change)(AutoBuffer&, const unsigned char*);
        unsigned int length;
        unsigned int capacity;
    } cases[] = {
        {"append 1 to empty", [](AutoBuffer& b, const unsigned char* p) { b.Append(p, 1); }, 1,
         129},
        {"append 2000 to empty", [](AutoBuffer& b, const unsigned char* p) { b.Append(p, 2000); },
         2000, 2200},
        {"append within capacity",
         [](AutoBuffer& b, const unsigned char* p) {
             b.Append(p, 1);
             b.Append(p, 128);
         },
         129, 129},
        {"append past capacity",
         [](AutoBuffer& b, const unsigned char* p) {
             b.Append(p, 1);
             b.Append(p, 129);
         },
         130, 258},
        {"modify empty", [](AutoBuffer& b, const unsigned char* p) { b.Modify(0, p, 8); }, 0, 136},
        {"reserve is exact", [](AutoBuffer& b, const unsigned char*) { b.Reserve(10); }, 0, 10},
        {"reserve never shrinks",
         [](AutoBuffer& b, const unsigned char*) {
             b.Reserve(10);
             b.Reserve(5);
         },
         0, 10},
        {"skip is exact", [](AutoBuffer& b, const unsigned char*) { b.Skip(7); }, 7, 7},
        {"skip within capacity",
         [](AutoBuffer& b, const unsigned char* p) {
             b.Append(p, 1);
             b.Skip(7);
         },
         8, 129},
        {"reverse append grows like append",
         [](AutoBuffer& b, const unsigned char* p) { b.appendReverseByteOrder(p, 3); }, 3, 131},
    };
    for (const Case& c : cases) {
        AutoBuffer b;
        c.change(b, bytes);
        EXPECT_EQ(b.Len(), c.length) << c.name;
        EXPECT_EQ(b.MemUsage(), c.capacity) << c.name;
    }
}

TEST(AutoBufferTest, LengthOverflowThrowsAndKeepsContent) {
    AutoBuffer b(Make({1, 2}));
    EXPECT_THROW(b.Skip(0xFFFFFFFFu), zv::crux::exception::OutOfRange);
    EXPECT_THROW(b.Modify(0xFFFFFFF0u, "x", 0x20), zv::crux::exception::OutOfRange);
    EXPECT_EQ(Content(b), (Bytes{1, 2}));
}

TEST(AutoBufferTest, CopiesShareUntilOneChanges) {
    AutoBuffer a(Make({1, 2, 3}));
    struct Case {
        const char* name;
        void (*change)(AutoBuffer&);
        Bytes copyAfter;
    } cases[] = {
        {"append", [](AutoBuffer& b) { b.Append("\x04", 1); }, {1, 2, 3, 4}},
        {"modify", [](AutoBuffer& b) { b.Modify(0, "\x09", 1); }, {9, 2, 3}},
        {"unappend", [](AutoBuffer& b) { b.UnAppend(2); }, {1}},
        {"skip",
         [](AutoBuffer& b) {
             b.Skip(1);
             b.MutableData()[3] = 7;
         },
         {1, 2, 3, 7}},
        {"reserve",
         [](AutoBuffer& b) {
             b.Reserve(500);
             b.MutableData()[0] = 5;
         },
         {5, 2, 3}},
        {"erase", [](AutoBuffer& b) { b.Erase(); }, {}},
    };
    for (const Case& c : cases) {
        AutoBuffer b;
        b = a;
        ASSERT_EQ(b.Data(), a.Data()) << c.name << ": assignment shares the block";
        c.change(b);
        EXPECT_EQ(Content(a), (Bytes{1, 2, 3})) << c.name;
        EXPECT_EQ(Content(b), c.copyAfter) << c.name;
        if (b.Data() != nullptr) {
            EXPECT_NE(b.Data(), a.Data()) << c.name;
        }
    }
}

TEST(AutoBufferTest, EraseKeepsPrivateBlockButDropsSharedOne) {
    AutoBuffer privateOne(Make({1, 2, 3}));
    privateOne.Erase();
    EXPECT_EQ(privateOne.Len(), 0u);
    EXPECT_EQ(privateOne.MemUsage(), 131u);

    AutoBuffer a(Make({1, 2, 3}));
    AutoBuffer b(a);
    b.Erase();
    EXPECT_EQ(b.Len(), 0u);
    EXPECT_EQ(b.MemUsage(), 0u);
    EXPECT_EQ(Content(a), (Bytes{1, 2, 3}));
}

TEST(AutoBufferTest, SkipModifyUnAppend) {
    AutoBuffer b(Make(Bytes(10, 0xEE)));
    b.Skip(4);
    EXPECT_EQ(b.Len(), 14u);
    EXPECT_GE(b.MemUsage(), 14u);
    b.Modify(10, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(Content(b)[13], 4);
    EXPECT_EQ(b.Len(), 14u);
    b.UnAppend(4);
    EXPECT_EQ(b.Len(), 10u);
    b.UnAppend(11);
    EXPECT_EQ(b.Len(), 0u);
}

TEST(AutoBufferTest, SourcesInsideOwnBlockSurviveGrowth) {
    AutoBuffer exact(3); // no slack: the next append must move the block
    exact.Append("\x01\x02\x03", 3);
    exact.Append(exact.Data(), exact.Len());
    EXPECT_EQ(Content(exact), (Bytes{1, 2, 3, 1, 2, 3}));

    exact.appendReverseByteOrder(exact.Data(), 3);
    EXPECT_EQ(Content(exact), (Bytes{1, 2, 3, 1, 2, 3, 3, 2, 1}));

    exact = BufferWrapper(exact.Data() + 6, 3);
    EXPECT_EQ(Content(exact), (Bytes{3, 2, 1}));
}

TEST(AutoBufferTest, ReverseByteOrderAndBigEndianCopies) {
    AutoBuffer b;
    b.appendReverseByteOrder("\x01\x02\x03\x04", 4);
    EXPECT_EQ(Content(b), (Bytes{4, 3, 2, 1}));

    const unsigned char src[4] = {0x78, 0x56, 0x34, 0x12};
    unsigned char dst[4] = {};
    zv::crux::big_endian::CopyToBigEndian(4, dst, src);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    unsigned char back[4] = {};
    zv::crux::big_endian::CopyFromBigEndian(4, back, dst);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(src, src + 4));
}

TEST(AutoBufferTest, CompareBuffersOrdersBytesThenLength) {
    struct Case {
        Bytes a, b;
        int expected;
    } cases[] = {
        {{0x61, 0x62}, {0x61, 0x62, 0x63}, -1},
        {{0x61, 0x63}, {0x61, 0x62, 0x63}, 1},
        {{}, {}, 0},
        {{0x61}, {}, 1},
        {{0x80}, {0x7F}, 1}, // bytes are unsigned
        {{1, 2}, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        AutoBuffer a(Make(c.a)), b(Make(c.b));
        EXPECT_EQ(CompareBuffers(BufferWrapper(a), BufferWrapper(b)), c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected == -1);
    }
}

TEST(AutoBufferTest, SerializeWritesCountedRecord) {
    AutoBuffer b(Make({0x61, 0x62, 0x63}));
    EXPECT_EQ(b.serializationSize(), 7u);
    unsigned char out[8] = {};
    unsigned char* cursor = out;
    b.serialize(cursor, out + 8);
    EXPECT_EQ(cursor, out + 7);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{3, 0, 0, 0, 0x61, 0x62, 0x63}));

    AutoBuffer back;
    const unsigned char* in = out;
    back.deserialize(in, out + 7);
    EXPECT_EQ(in, out + 7);
    EXPECT_EQ(Content(back), Content(b));
}

TEST(AutoBufferTest, SerializeIntoTooSmallRangeThrowsUnstamped) {
    AutoBuffer b(Make({0x61, 0x62, 0x63}));
    unsigned char out[8] = {};
    for (unsigned int room : {0u, 3u, 6u}) {
        unsigned char* cursor = out;
        auto stamp = StampOf<BufferOverflow>([&] { b.serialize(cursor, out + room); });
        EXPECT_EQ(stamp, std::make_pair(std::string(), 0)) << room;
        EXPECT_EQ(cursor, out) << room;
    }
    unsigned char* beyond = out + 4;
    EXPECT_THROW(b.serialize(beyond, out), BufferOverflow);
}

TEST(AutoBufferTest, TruncatedRecordsLeaveBufferAndCursor) {
    struct Case {
        const char* name;
        Bytes record;
    } cases[] = {
        {"no bytes", {}},
        {"partial count", {3, 0, 0}},
        {"content missing", {3, 0, 0, 0, 0x61, 0x62}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 1}},
    };
    for (const Case& c : cases) {
        AutoBuffer b(Make({9, 9}));
        const unsigned char* cursor = c.record.data();
        auto stamp = StampOf<DeserializationError>(
            [&] { b.deserialize(cursor, c.record.data() + c.record.size()); });
        EXPECT_EQ(stamp, std::make_pair(std::string(), 0)) << c.name;
        EXPECT_EQ(cursor, c.record.data()) << c.name;
        EXPECT_EQ(Content(b), (Bytes{9, 9})) << c.name;
    }
    Bytes record{0, 0, 0, 0};
    const unsigned char* past = record.data() + 4;
    AutoBuffer b;
    EXPECT_THROW(b.deserialize(past, record.data()), DeserializationError);
}

TEST(AutoBufferTest, RingRecordsWrapAtTheEnd) {
    struct Case {
        const char* name;
        unsigned int start;
        Bytes content;
        Bytes ringAfter; // 0x00 where nothing was written
        unsigned int cursorAfter;
    } cases[] = {
        {"count wraps", 6, {0xAA, 0xBB}, {0, 0, 0xAA, 0xBB, 0, 0, 2, 0}, 4},
        {"content wraps", 2, {0xAA, 0xBB, 0xCC}, {0xCC, 0, 3, 0, 0, 0, 0xAA, 0xBB}, 1},
        {"ends at ring end", 2, {0xAA, 0xBB}, {0, 0, 2, 0, 0, 0, 0xAA, 0xBB}, 0},
        {"fills whole ring", 0, {1, 2, 3, 4}, {4, 0, 0, 0, 1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        unsigned char ring[8] = {};
        unsigned char* cursor = ring + c.start;
        Make(c.content).circularSerialize(ring, ring + 8, cursor);
        EXPECT_EQ(Bytes(ring, ring + 8), c.ringAfter) << c.name;
        EXPECT_EQ(cursor - ring, long(c.cursorAfter)) << c.name;

        AutoBuffer back(Make({7}));
        const unsigned char* in = ring + c.start;
        back.circularDeserialize(ring, ring + 8, in);
        EXPECT_EQ(Content(back), c.content) << c.name;
        EXPECT_EQ(in - ring, long(c.cursorAfter)) << c.name;
    }
}

TEST(AutoBufferTest, RingsTooSmallThrowStampedErrors) {
    unsigned char ring[8] = {};
    unsigned char* cursor = ring + 1;
    auto tooLarge = StampOf<BufferOverflow>(
        [&] { Make(Bytes(6, 1)).circularSerialize(ring, ring + 8, cursor); });
    EXPECT_EQ(tooLarge, std::make_pair(std::string("zv/crux/AutoBuffer"), 508));
    EXPECT_EQ(cursor, ring + 1);
    EXPECT_EQ(Bytes(ring, ring + 8), Bytes(8, 0));

    const unsigned char* in = ring;
    auto noCount = StampOf<DeserializationError>(
        [&] { AutoBuffer().circularDeserialize(ring, ring + 3, in); });
    EXPECT_EQ(noCount, std::make_pair(std::string("zv/crux/AutoBuffer"), 583));

    unsigned char big[8] = {5, 0, 0, 0, 1, 2, 3, 4};
    in = big;
    AutoBuffer keep(Make({9}));
    auto recordTooLarge =
        StampOf<DeserializationError>([&] { keep.circularDeserialize(big, big + 8, in); });
    EXPECT_EQ(recordTooLarge, std::make_pair(std::string("zv/crux/AutoBuffer"), 551));
    EXPECT_EQ(in, big + 4) << "the cursor stays after the count";
    EXPECT_EQ(Content(keep), (Bytes{9}));

    unsigned char* tiny = ring;
    EXPECT_THROW(AutoBuffer().circularSerializeLength(ring, ring + 2, tiny), BufferOverflow);
}

TEST(AutoBufferTest, CircularIncrementWraps) {
    unsigned char ring[3] = {};
    const unsigned char* cursor = ring + 1;
    EXPECT_EQ(AutoBuffer::circularIncrement(ring, ring + 3, cursor), ring + 2);
    EXPECT_EQ(AutoBuffer::circularIncrement(ring, ring + 3, cursor), ring);
    EXPECT_EQ(cursor, ring);
}

TEST(AutoBufferTest, HandlesSharingOneBlockAcrossThreads) {
    AutoBuffer shared(Make({1, 2, 3}));
    auto work = [&shared](unsigned char tag) {
        for (int i = 0; i < 2000; ++i) {
            AutoBuffer copy(shared);
            AutoBuffer other;
            other = copy;
            other.Append(&tag, 1);
            if (other.Len() != 4 || other.Data()[3] != tag)
                ADD_FAILURE() << "copy lost its change";
        }
    };
    std::vector<std::thread> threads;
    for (unsigned char t = 0; t < 4; ++t)
        threads.emplace_back(work, t);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(Content(shared), (Bytes{1, 2, 3}));
}

} // namespace
