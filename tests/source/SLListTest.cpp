/*
 * Checks a list of strings that keeps insertion order, with one way to add that allows duplicates
 * and one that ignores letter case to avoid them. The tests read the list back through GetItem and
 * compare whole vectors. Failed growth is provoked by swapping the allocation function pointer the
 * list uses; the list must then keep its items and remember that it lost some.
 */
#include "SLList.h"

#include "SLAlloc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Items that GetItem refuses are left out without a trace, so a missing entry shows up as a
// shorter result. The size must not exceed the 4096 bytes of the local buffer.
std::vector<std::string> Items(SLList& list, long size = 4096)
{
    std::vector<std::string> items;
    char buffer[4096];
    for (long i = 0; i < list.GetNumItems(); ++i) {
        if (list.GetItem(i, buffer, size))
            items.push_back(buffer);
    }
    return items;
}

void* FailingRealloc(void*, size_t)
{
    return nullptr;
}

// Makes list growth fail for the length of a scope. The destructor puts the standard realloc back
// even when a fatal assertion leaves the test early, so later tests are not affected.
struct ReallocFailure {
    ReallocFailure() { gSLRealloc = FailingRealloc; }
    ~ReallocFailure() { gSLRealloc = realloc; }
};

TEST(SLListTest, AddItemKeepsOrderDuplicatesAndEmptyItems)
{
    SLList list;
    EXPECT_EQ(1, list.AddItem("a"));
    EXPECT_EQ(1, list.AddItem(""));
    EXPECT_EQ(1, list.AddItem("a"));
    EXPECT_EQ(0, list.AddItem(nullptr));
    EXPECT_EQ((std::vector<std::string>{"a", "", "a"}), Items(list));
}

TEST(SLListTest, AddItemIfNotDuplicateIgnoresCaseAndKeepsFirstSpelling)
{
    SLList list;
    EXPECT_EQ(1, list.AddItemIfNotDuplicate("a"));
    // A result of 1 means that the name is in the list, not that it was added: "A" is found as "a"
    // and the list stays as it was.
    EXPECT_EQ(1, list.AddItemIfNotDuplicate("A"));
    EXPECT_EQ(1, list.AddItemIfNotDuplicate("b"));
    EXPECT_EQ(0, list.AddItemIfNotDuplicate(nullptr));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Items(list));
}

TEST(SLListTest, GetItemRefusesWhatDoesNotFitAndBadIndexes)
{
    SLList list;
    list.AddItem("abc");
    char buffer[8] = "xxxxxxx";
    // "abc" needs four bytes with its closing zero, so a size of 3 is refused and 4 is enough.
    EXPECT_EQ(0, list.GetItem(0, buffer, 3));
    EXPECT_STREQ("xxxxxxx", buffer) << "a refused read leaves the buffer alone";
    EXPECT_EQ(1, list.GetItem(0, buffer, 4));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(0, list.GetItem(-1, buffer, 8));
    EXPECT_EQ(0, list.GetItem(1, buffer, 8));
}

TEST(SLListTest, ListThatCannotGrowKeepsItsItems)
{
    SLList list;
    list.AddItem("a");
    list.AddItem("b");
    {
        ReallocFailure failure;
        EXPECT_EQ(0, list.AddItem("c"));
        EXPECT_EQ(0, list.AddItemIfNotDuplicate("d"));
        EXPECT_EQ(1, list.AddItemIfNotDuplicate("A")) << "a duplicate needs no memory";
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Items(list));
    EXPECT_FALSE(list.IsComplete()) << "the list knows it lost items";
    EXPECT_EQ(1, list.AddItem("c"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Items(list));
    // The loss is remembered for good: a later successful add does not make the list complete
    // again.
    EXPECT_FALSE(list.IsComplete());
}

TEST(SLListTest, AddingAPrefixCopiesOnlyThoseBytes)
{
    SLList list;
    const char text[] = "dir/rest";
    EXPECT_EQ(1, list.AddItemIfNotDuplicate(text, 3));
    EXPECT_EQ(1, list.AddItemIfNotDuplicate("DIR/other", 3));
    // A length of 0 adds an empty item; it does not mean that nothing is added or that the length
    // is to be measured.
    EXPECT_EQ(1, list.AddItemIfNotDuplicate(text, 0));
    EXPECT_EQ((std::vector<std::string>{"dir", ""}), Items(list));
    EXPECT_TRUE(list.IsComplete());
    {
        ReallocFailure failure;
        EXPECT_EQ(0, list.AddItemIfNotDuplicate("new/x", 3));
    }
    EXPECT_FALSE(list.IsComplete());
}

// The duplicate test is indexed: many distinct names, with duplicates in
// other letter cases among them, still come out once each, in the order and
// case of their first addition.
TEST(SLListTest, ManyNamesWithDuplicatesKeepFirstOrderAndCase)
{
    SLList list;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        // 7919 and 5000 have no common factor, so each number from 0 to 4999 comes up once, in
        // scattered order: 0, 2919, 838 and so on. The largest product, about 39.6 million, fits
        // an int.
        std::string name = "Name" + std::to_string(i * 7919 % 5000);
        if (i % 3 == 0)
            list.AddItem("plain");
        ASSERT_EQ(1, list.AddItemIfNotDuplicate(name.c_str()));
        std::string lower = name;
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        ASSERT_EQ(1, list.AddItemIfNotDuplicate(lower.c_str()));
        if (i % 3 == 0)
            expected.push_back("plain");
        expected.push_back(name);
    }
    // "plain" was added with AddItem, so it repeats; later duplicate tests
    // find its first copy.
    EXPECT_EQ(1, list.AddItemIfNotDuplicate("PLAIN"));
    // The list holds 5000 names and 1667 copies of "plain", one for each i divisible by 3.
    EXPECT_EQ(expected, Items(list));
}

} // namespace
