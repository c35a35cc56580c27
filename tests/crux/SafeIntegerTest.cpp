#include "crux/NumericCast.h"
#include "crux/SafeInteger.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

using namespace zv::crux;
using zv::crux::exception::OutOfRange;

namespace {

// Runs f, expects OutOfRange stamped with the given unit and line.
void ExpectOutOfRange(const std::function<void()>& f, const char* file, int line) {
    try {
        f();
        ADD_FAILURE() << "nothing thrown";
    } catch (const OutOfRange& e) {
        EXPECT_STREQ("Out of range", e.what());
        EXPECT_STREQ(file, e.getFile());
        EXPECT_EQ(line, e.getLine());
    }
}

using UL = SafeInteger<unsigned long>;
using UI = SafeInteger<unsigned int>;

} // namespace

TEST(SafeIntegerTest, MultiplyBoundaries) {
    EXPECT_EQ(0xFFFFFFFE00000001ul, UL(0xFFFFFFFFul).multiply(0xFFFFFFFFul).get());
    EXPECT_EQ(0ul, UL(0).multiply(0xFFFFFFFFFFFFFFFFul).get());
    EXPECT_EQ(0ul, UL(0xFFFFFFFFFFFFFFFFul).multiply(0).get());
    EXPECT_EQ(0xFFFFFFFFFFFFFFFEul, UL(0x7FFFFFFFFFFFFFFFul).multiply(2).get());
    ExpectOutOfRange([] { UL(0x100000000ul).multiply(0x100000000ul); }, "./zv/crux/SafeInteger",
                     163);
    ExpectOutOfRange([] { UL(0x8000000000000000ul).multiply(2); }, "./zv/crux/SafeInteger", 163);
    EXPECT_EQ(0xFFFFFFFFu, UI(0x55555555u).multiply(3u).get());
    ExpectOutOfRange([] { UI(0x40000000u).multiply(4u); }, "./zv/crux/SafeInteger", 163);
}

TEST(SafeIntegerTest, AdditionBoundaries) {
    EXPECT_EQ(0xFFFFFFFFu, (UI(0xFFFFFFFEu) + 1u).get());
    ExpectOutOfRange([] { UI(0xFFFFFFFFu) + 1u; }, "./zv/crux/SafeInteger", 125);
    ExpectOutOfRange([] { UL(1) + 0xFFFFFFFFFFFFFFFFul; }, "./zv/crux/SafeInteger", 125);
    UI sum(5);
    sum += 6u;
    EXPECT_EQ(11u, sum.get());
}

TEST(SafeIntegerTest, DoublingBoundaries) {
    EXPECT_EQ(0xFFFFFFFEu, UI(0x7FFFFFFFu).twice().get());
    ExpectOutOfRange([] { UI(0x80000000u).twice(); }, "./zv/crux/SafeInteger", 194);
    EXPECT_EQ(0xFFFFFFFFFFFFFFFEul, UL(0x7FFFFFFFFFFFFFFFul).twice().get());
    ExpectOutOfRange([] { UL(0x8000000000000000ul).twice(); }, "./zv/crux/SafeInteger", 194);
}

TEST(NumericCastTest, NarrowsOnlyWhatFits) {
    EXPECT_EQ(0xFFFFFFFFu, NumericCast<unsigned int>(0xFFFFFFFFul));
    ExpectOutOfRange([] { NumericCast<unsigned int>(0x100000000ul); }, "./zv/crux/NumericCast", 67);
    char buffer[8];
    EXPECT_EQ(8u, NumericCast<unsigned int>(buffer + 8 - buffer));
    ExpectOutOfRange([&buffer] { NumericCast<unsigned int>(buffer - (buffer + 1)); },
                     "./zv/crux/NumericCast", 67);
    EXPECT_EQ(7u, NumericCast<unsigned int>(7u));
}
