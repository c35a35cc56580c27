#include "crux/DLLAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using namespace zv::crux;

// Sanitizer builds must let an impossible allocation fail instead of aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

TEST(DLLAllocTest, ReallocToZeroFreesAndReturnsNull) {
    void* p = DLLMalloc(16);
    EXPECT_EQ(nullptr, DLLRealloc(p, 0));
    p = DLLMalloc(16);
    EXPECT_EQ(nullptr, DLLReallocNoThrow(p, 0));
}

TEST(DLLAllocTest, ReallocOfNullAllocatesAndKeepsContentsWhenGrowing) {
    char* p = static_cast<char*>(DLLRealloc(nullptr, 4));
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(DLLRealloc(p, 4096));
    EXPECT_STREQ("abc", p);
    DLLFree(p);
    DLLFree(nullptr);
}

TEST(DLLAllocTest, ExhaustionThrowsOnlyFromThrowingForms) {
    const unsigned long huge = ~0ul / 2;
    EXPECT_FALSE(MakeDLLMallocThrow(false));
    EXPECT_THROW(DLLMalloc(huge), std::bad_alloc);
    EXPECT_EQ(nullptr, DLLMallocNoThrow(huge));

    void* p = DLLMalloc(8);
    std::memcpy(p, "keepme", 7);
    EXPECT_THROW(DLLRealloc(p, huge), std::bad_alloc);
    EXPECT_EQ(nullptr, DLLReallocNoThrow(p, huge));
    EXPECT_STREQ("keepme", static_cast<char*>(p));
    DLLFree(p);
}
