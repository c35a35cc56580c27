/*
 * Exercises Vector's growth steps, its state after a copy constructor throws, pushes of elements
 * that live in the vector itself, and the limit on storage size. Tracked is the element type
 * wherever object lifetimes matter. Its counter and its countdown are static and so shared by the
 * tests: whoever arms the countdown has to set it back to a negative value before copying anything
 * else.
 */
#include "crux/Vector.h"

#include "crux/StringBase.h"
#include "crux/exception/OutOfRange.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace {

using zv::crux::Vector;

// Counts live objects and throws from the copy that the test arms.
struct Tracked {
    static int live;
    static int copiesUntilThrow; // negative: never throw

    explicit Tracked(int v) : value(v) { ++live; }
    // The throw comes before ++live because no destructor runs for an object whose constructor
    // threw; counting first would leave live one too high.
    Tracked(const Tracked& other) : value(other.value) {
        if (copiesUntilThrow == 0)
            throw std::runtime_error("copy refused");
        if (copiesUntilThrow > 0)
            --copiesUntilThrow;
        ++live;
    }
    ~Tracked() { --live; }
    Tracked& operator=(const Tracked&) = delete;

    int value;
};
int Tracked::live = 0;
int Tracked::copiesUntilThrow = -1;

std::vector<int> Values(const Vector<Tracked>& v) {
    std::vector<int> values;
    for (const Tracked& t : v)
        values.push_back(t.value);
    return values;
}

TEST(VectorTest, CapacityGrowsToTwicePlusOne) {
    Vector<zv::crux::WideString> v;
    EXPECT_EQ(v.begin(), nullptr);
    std::vector<unsigned int> capacities;
    for (int i = 0; i < 8; ++i) {
        v.push_back(zv::crux::WideString(L"x"));
        if (capacities.empty() || capacities.back() != v.capacity())
            capacities.push_back(v.capacity());
    }
    // Each full vector grows to twice its capacity plus one: 0, 1, 3, 7, then 15 for the eighth
    // element.
    EXPECT_EQ(capacities, (std::vector<unsigned int>{1, 3, 7, 15}));
    EXPECT_EQ(v.size(), 8u);

    Vector<zv::crux::WideString> reserved(5);
    EXPECT_EQ(reserved.capacity(), 5u);
    EXPECT_EQ(reserved.size(), 0u);
}

TEST(VectorTest, FailedCopyDuringGrowthLeavesVectorUnchanged) {
    {
        Vector<Tracked> v;
        for (int i = 0; i < 3; ++i)
            v.push_back(Tracked(i));
        ASSERT_EQ(v.capacity(), 3u);
        const Tracked* storage = v.begin();
        // The vector is full at 3 of 3, so a push has to copy three old elements and the new one.
        // Allowing 0 to 3 copies makes each of the four fail in turn.
        for (int allowed = 0; allowed <= 3; ++allowed) {
            Tracked::copiesUntilThrow = allowed;
            EXPECT_THROW(v.push_back(Tracked(9)), std::runtime_error) << allowed;
            Tracked::copiesUntilThrow = -1;
            EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 2})) << allowed;
            EXPECT_EQ(v.capacity(), 3u) << allowed;
            EXPECT_EQ(v.begin(), storage) << allowed;
            EXPECT_EQ(Tracked::live, 3)
                << allowed << ": copies made before the failure are destroyed";
        }
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(VectorTest, PushingOwnElementWhileGrowing) {
    Vector<Tracked> v;
    v.push_back(Tracked(7));
    // The argument refers into storage that is full at capacity 1, so it has to be copied before
    // growth releases the old block.
    v.push_back(v[0]);
    v.push_back(v[1]);
    v.push_back(v[2]);
    EXPECT_EQ(Values(v), (std::vector<int>{7, 7, 7, 7}));

    Vector<Tracked> copy(v);
    Vector<Tracked> moved(std::move(copy));
    EXPECT_EQ(Values(moved), Values(v));
}

TEST(VectorTest, StorageBeyond32BitsIsRefused) {
    using Big = std::array<char, 0x10000>;
    // 0x10000 elements of 0x10000 bytes make 2^32 bytes, which would wrap to 0 in a 32-bit size.
    EXPECT_THROW(Vector<Big>(0x10000), zv::crux::exception::OutOfRange);
}

} // namespace
