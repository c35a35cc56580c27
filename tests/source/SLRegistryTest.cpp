/*
 * Tests a registry that keeps string keys and contents in insertion order and matches keys without
 * regard to letter case. Tests fill it through AddAll, act on it, then compare a copy read back
 * through Dump or Keys, or through a snapshot and Rows. Listings come back in SLList objects,
 * which say themselves whether they are complete. Two process-wide settings are changed on the
 * way, the allocation hook gSLRealloc and the limit of gReplyBudget, and each has to be put back
 * before other tests run.
 */
#include "SLRegistry.h"

#include "SLAlloc.h"
#include "SLList.h"
#include "SLRegistrySnapshot.h"
#include "SLReplyBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Rows stay in table order and compare by exact letter case, so one comparison of two tables
// checks places, spelling and contents together.
typedef std::vector<std::pair<std::string, std::string>> Table;

// The lock is held over the whole walk, because a deletion between two calls would shift the later
// indexes and skip a row. The walk ends at the first index for which GetKey returns 0.
Table Dump(SLRegistry& registry)
{
    Table table;
    // Copies behave like strncpy, so a key or content of 4096 characters or more would leave these
    // buffers without a closing zero. The strings used in the tests stay far below that.
    char key[4096];
    char value[4096];
    registry.Lock();
    for (long i = 0; registry.GetKey(i, key, sizeof key); ++i) {
        registry.GetValue(i, value, sizeof value);
        table.emplace_back(key, value);
    }
    registry.Unlock();
    return table;
}

std::vector<std::string> Items(SLList& list)
{
    std::vector<std::string> items;
    char buffer[4096];
    for (long i = 0; i < list.GetNumItems(); ++i) {
        if (list.GetItem(i, buffer, sizeof buffer))
            items.push_back(buffer);
    }
    return items;
}

// Each content is derived from its key, so "x" is stored with "v-x" and a row can later be checked
// against itself. The result of Add is dropped; a failed Add shows up in the comparison that
// follows.
void AddAll(SLRegistry& registry, const std::vector<const char*>& keys)
{
    for (const char* key : keys) {
        // Add takes its content as a writable char pointer, hence a std::string and the address of
        // its first character. The string ends with the loop pass, while the table is read long
        // afterwards.
        std::string content = std::string("v-") + key;
        registry.Add(key, &content[0]);
    }
}

std::vector<std::string> Keys(SLRegistry& registry)
{
    std::vector<std::string> keys;
    for (const auto& entry : Dump(registry))
        keys.push_back(entry.first);
    return keys;
}

// Makes the registry's and lists' allocations fail from the given call on.
struct AllocationFailure {
    // Static because gSLRealloc is a plain function pointer and carries no object along. Two of
    // these in use at once would share the count.
    static long s_CallsLeft;
    static void* Realloc(void* block, size_t size)
    {
        // With a count of 1 the first call succeeds and later ones return null. The old block is
        // left untouched then, just as when the real realloc fails.
        if (s_CallsLeft <= 0)
            return nullptr;
        --s_CallsLeft;
        return realloc(block, size);
    }
    explicit AllocationFailure(long succeedingCalls)
    {
        s_CallsLeft = succeedingCalls;
        gSLRealloc = Realloc;
    }
    // Puts back the standard realloc rather than whatever hook was set before, so these scopes
    // must not be nested in one another or in an AllocationCounter.
    ~AllocationFailure() { gSLRealloc = realloc; }
};
long AllocationFailure::s_CallsLeft = 0;

// The test framework builds a new fixture object for each test, so m_Registry starts out empty
// every time.
class SLRegistryTest : public ::testing::Test {
protected:
    SLRegistry m_Registry;
    char m_Content[16] = "content";
};

TEST_F(SLRegistryTest, ReplacingKeepsThePlaceAndTakesTheNewCase)
{
    char first[] = "1";
    char second[] = "2";
    EXPECT_EQ(1, m_Registry.Add("a", first));
    EXPECT_EQ(1, m_Registry.Add("b", first));
    // "A" matches the stored "a", so entry 0 is replaced in place: its key becomes "A", its
    // content "2", and "b" stays at index 1.
    EXPECT_EQ(1, m_Registry.Add("A", second));
    EXPECT_EQ((Table{{"A", "2"}, {"b", "1"}}), Dump(m_Registry));
}

TEST_F(SLRegistryTest, DeletionMovesLaterEntriesForwardAndReAddGoesLast)
{
    AddAll(m_Registry, {"x", "y", "z"});
    EXPECT_EQ(1, m_Registry.Delete("Y"));
    EXPECT_EQ((std::vector<std::string>{"x", "z"}), Keys(m_Registry));
    // The entry went with the call above, so a second deletion finds nothing and reports 0, as
    // does a null key.
    EXPECT_EQ(0, m_Registry.Delete("y"));
    EXPECT_EQ(0, m_Registry.Delete(nullptr));
    AddAll(m_Registry, {"y"});
    EXPECT_EQ((std::vector<std::string>{"x", "z", "y"}), Keys(m_Registry));
    // Empties the table by deletions and then adds to it, so that a table which has shrunk to
    // nothing is shown to grow again.
    EXPECT_EQ(1, m_Registry.Delete("x"));
    EXPECT_EQ(1, m_Registry.Delete("z"));
    EXPECT_EQ(1, m_Registry.Delete("y"));
    EXPECT_TRUE(Keys(m_Registry).empty());
    AddAll(m_Registry, {"again"});
    EXPECT_EQ((std::vector<std::string>{"again"}), Keys(m_Registry));
}

TEST_F(SLRegistryTest, NullArgumentsChangeNothing)
{
    AddAll(m_Registry, {"k"});
    // A null content for an existing key neither deletes nor blanks the entry; "k" still has "v-k"
    // below.
    EXPECT_EQ(0, m_Registry.Add("k", nullptr));
    EXPECT_EQ(0, m_Registry.Add(nullptr, m_Content));
    EXPECT_EQ((Table{{"k", "v-k"}}), Dump(m_Registry));
    char buffer[8];
    EXPECT_EQ(0, m_Registry.Return(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(0, m_Registry.DeleteTree(nullptr));
    SLList list;
    char key[] = "";
    EXPECT_EQ(0, m_Registry.GetSubKeyList(nullptr, &list, &list));
    EXPECT_EQ(0, m_Registry.GetSubKeyList(key, nullptr, &list));
}

TEST_F(SLRegistryTest, ReturnCopiesAsStrncpy)
{
    char three[] = "abc";
    char four[] = "abcd";
    m_Registry.Add("Three", three);
    m_Registry.Add("four", four);

    char buffer[6];
    // The buffer is filled with a marker so that the comparison over all 6 bytes also shows which
    // of them the call left alone. With a size of 4, "abc" and its zero are written and the last
    // two bytes stay 'x'.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(1, m_Registry.Return("three", buffer, 4));
    EXPECT_EQ(0, memcmp(buffer, "abc\0xx", 6));

    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(1, m_Registry.Return("four", buffer, 4));
    EXPECT_EQ(0, memcmp(buffer, "abcdxx", 6)) << "a content that fills the buffer has no zero";

    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(1, m_Registry.Return("three", buffer, 6));
    EXPECT_EQ(0, memcmp(buffer, "abc\0\0\0", 6)) << "the rest is filled with zeros";

    EXPECT_EQ(0, m_Registry.Return("five", buffer, 6));
    // The table has two entries, at indexes 0 and 1, so 2 is the first index past the end and -1
    // lies before the start.
    EXPECT_EQ(0, m_Registry.GetKey(2, buffer, 6));
    EXPECT_EQ(0, m_Registry.GetValue(-1, buffer, 6));
}

TEST_F(SLRegistryTest, EmptyKeyIsAValidKey)
{
    char content[] = "root";
    EXPECT_EQ(1, m_Registry.Add("", content));
    char buffer[8];
    EXPECT_EQ(1, m_Registry.Return("", buffer, sizeof buffer));
    EXPECT_STREQ("root", buffer);
    // _Find returns an index, so 0 means the first entry and not a failure; a missing key is -1.
    EXPECT_EQ(0, m_Registry._Find(""));
    EXPECT_EQ(-1, m_Registry._Find("missing"));
}

// The keys are chosen for the edges of tree matching: "A/d" is below "a" in another letter case,
// "ab" shares the first letter without being below it, and "a/b" is both an entry and the parent
// of another.
class SLRegistryTreeTest : public SLRegistryTest {
protected:
    void SetUp() override { AddAll(m_Registry, {"a", "a/b", "a/b/c", "A/d", "ab", "x"}); }
};

TEST_F(SLRegistryTreeTest, DeleteTreeTakesTheKeyAndWhatIsBelowIt)
{
    char key[] = "a";
    // Four entries go: "a", "a/b", "a/b/c" and "A/d". "ab" stays because a key is below "a" only
    // when a slash follows the matching part.
    EXPECT_EQ(1, m_Registry.DeleteTree(key));
    EXPECT_EQ((std::vector<std::string>{"ab", "x"}), Keys(m_Registry));
    char absent[] = "q";
    EXPECT_EQ(0, m_Registry.DeleteTree(absent));
}

TEST_F(SLRegistryTreeTest, DeleteTreeOfASubtreeWithTrailingSlash)
{
    // The key must be a writable array, since DeleteTree cuts the trailing slash off in place and
    // leaves "A/B" in the caller's buffer.
    char key[] = "A/B/";
    EXPECT_EQ(1, m_Registry.DeleteTree(key));
    EXPECT_STREQ("A/B", key);
    EXPECT_EQ((std::vector<std::string>{"a", "A/d", "ab", "x"}), Keys(m_Registry));
}

TEST_F(SLRegistryTreeTest, DeleteTreeOfTheEmptyKeyTakesOnlyTheEmptyKey)
{
    char root[] = "";
    EXPECT_EQ(0, m_Registry.DeleteTree(root));
    // The six fixture keys and these two make eight, and six are left after the call, so two
    // entries go. "/lead" is the empty key followed by a slash, the same relation that "a/b" has
    // to "a".
    AddAll(m_Registry, {"", "/lead"});
    EXPECT_EQ(1, m_Registry.DeleteTree(root));
    EXPECT_EQ(6u, Keys(m_Registry).size());
}

// A name is a directory when something lies below it and a leaf when an entry ends there, so "b"
// under "a" is both: "a/b" makes the leaf, "a/b/c" the directory. At the root, "a" is listed once
// as a directory although three keys lead to it. "ab" exists but has nothing below it and gives 0,
// the same as the unknown "zz".
TEST_F(SLRegistryTreeTest, SubKeyListingsOfEachLevel)
{
    struct Case {
        const char* key;
        long result;
        std::vector<std::string> dirs;
        std::vector<std::string> leaves;
        const char* keyAfter;
    } cases[] = {
        {"a", 1, {"b"}, {"b", "d"}, "a"}, {"a/", 1, {"b"}, {"b", "d"}, "a"},
        {"A/B", 1, {}, {"c"}, "A/B"},     {"", 1, {"a"}, {"a", "ab", "x"}, ""},
        {"ab", 0, {}, {}, "ab"},          {"x", 0, {}, {}, "x"},
        {"zz", 0, {}, {}, "zz"},
    };
    for (const Case& c : cases) {
        SLList dirs;
        SLList leaves;
        char key[16];
        // GetSubKeyList may shorten its key, as "a/" becomes "a", so each case works on a writable
        // copy. The array holds 16 bytes; a longer case key needs a larger one.
        strcpy(key, c.key);
        EXPECT_EQ(c.result, m_Registry.GetSubKeyList(key, &dirs, &leaves)) << c.key;
        EXPECT_EQ(c.dirs, Items(dirs)) << c.key;
        EXPECT_EQ(c.leaves, Items(leaves)) << c.key;
        EXPECT_STREQ(c.keyAfter, key);
    }
}

TEST_F(SLRegistryTest, RootOfAnEmptyTableHasAnEmptyListing)
{
    SLList dirs;
    SLList leaves;
    char root[] = "";
    // The root counts as found even when the table is empty, whereas another key with nothing
    // below it gives 0.
    EXPECT_EQ(1, m_Registry.GetSubKeyList(root, &dirs, &leaves));
    EXPECT_EQ(0, dirs.GetNumItems());
    EXPECT_EQ(0, leaves.GetNumItems());
}

// Exhausted memory must never lose or corrupt the table: whichever of the
// allocations of an Add fails (the entry's block, the array), the table stays
// exactly as it was and Add reports 0.
TEST_F(SLRegistryTest, AddThatRunsOutOfMemoryLeavesTheTableAsItWas)
{
    AddAll(m_Registry, {"x", "y"});
    const Table before = Dump(m_Registry);
    // The entry's block, then the array.
    for (long succeeding = 0; succeeding < 2; ++succeeding) {
        char content[] = "new";
        {
            // The inner block ends the failure before the table is read back, so the checks run
            // with the normal allocator again.
            AllocationFailure failure(succeeding);
            EXPECT_EQ(0, m_Registry.Add("z", content)) << succeeding;
        }
        EXPECT_EQ(before, Dump(m_Registry)) << succeeding;
    }
    // A replacement reuses its array slot, so its block is the one allocation that can fail and a
    // single pass is enough. The key is given as "X" so that a half-done replacement would also
    // show in the letter case.
    for (long succeeding = 0; succeeding < 1; ++succeeding) {
        char content[] = "replaced";
        {
            AllocationFailure failure(succeeding);
            EXPECT_EQ(0, m_Registry.Add("X", content)) << succeeding;
        }
        EXPECT_EQ(before, Dump(m_Registry)) << succeeding;
    }
    AddAll(m_Registry, {"z"});
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), Keys(m_Registry));
}

TEST_F(SLRegistryTest, DeletionWhoseArraysCannotShrinkStillDeletes)
{
    AddAll(m_Registry, {"x", "y", "z", "x/1"});
    {
        // With a count of 0 no allocation succeeds at all, so both deletions have to finish
        // without getting memory. The tree deletion takes "x" and "x/1", which leaves "z".
        AllocationFailure failure(0);
        EXPECT_EQ(1, m_Registry.Delete("y"));
        char tree[] = "x";
        EXPECT_EQ(1, m_Registry.DeleteTree(tree));
    }
    EXPECT_EQ((Table{{"z", "v-z"}}), Dump(m_Registry));
    AddAll(m_Registry, {"w"});
    EXPECT_EQ((std::vector<std::string>{"z", "w"}), Keys(m_Registry));
}

// The bound counts what entries cost: a publish that would pass it stores
// nothing, a replacement counts only what it adds, and a deletion or tree
// deletion gives back all its entry cost.
TEST_F(SLRegistryTest, AddStaysWithinWhatTheTableCosts)
{
    char content[] = "cdef";
    ASSERT_EQ(1, m_Registry.Add("ab", content));
    ASSERT_EQ(1, m_Registry.Add("x", content));
    // The cost of the two entries becomes the limit itself, so a total equal to the limit is
    // accepted and a larger one refused. With 8-byte pointers the lower bound checked next is 2 *
    // (32 + 16) = 96.
    const size_t full = m_Registry.GetCountedBytes();
    EXPECT_GE(full, 2u * (32 + 2 * sizeof(char*)))
        << "a block of at least 32 bytes and two array slots each";
    m_Registry.SetMaxBytes(full);
    char empty[] = "";
    EXPECT_EQ(0, m_Registry.Add("z", empty)) << "a new entry beyond the bound";
    char same[] = "wxyz";
    // "wxyz" is as long as "cdef", so the replacement adds nothing to the total and passes
    // although the table is full.
    EXPECT_EQ(1, m_Registry.Add("AB", same)) << "a replacement of the same cost";
    std::string longer(100, 'l');
    EXPECT_EQ(0, m_Registry.Add("ab", &longer[0])) << "a replacement that would pass it";
    EXPECT_EQ((Table{{"AB", "wxyz"}, {"x", "cdef"}}), Dump(m_Registry));
    EXPECT_EQ(1, m_Registry.Delete("x"));
    EXPECT_LT(m_Registry.GetCountedBytes(), full);
    // "z" with "cdef" has the same lengths as the deleted "x" entry, so the total returns exactly
    // to the old value. "k" repeats this after a tree deletion.
    EXPECT_EQ(1, m_Registry.Add("z", content));
    EXPECT_EQ(full, m_Registry.GetCountedBytes());
    char tree[] = "z";
    EXPECT_EQ(1, m_Registry.DeleteTree(tree));
    EXPECT_EQ(1, m_Registry.Add("k", content));
    EXPECT_EQ(full, m_Registry.GetCountedBytes());
}

// A level whose listing runs out of memory is reported as incomplete, so
// that no page shows it with names missing.
TEST_F(SLRegistryTest, ListingThatRunsOutOfMemorySaysSo)
{
    AddAll(m_Registry, {"a/x/1", "a/y/1", "a/leaf", "a/other"});
    // Each count from 0 to 5 stops the listing at a different allocation. The call still returns
    // 1, so a caller learns of missing names by asking both lists whether they are complete, not
    // from the result.
    for (long succeeding = 0; succeeding < 6; ++succeeding) {
        SLList dirs;
        SLList leaves;
        char key[] = "a";
        {
            AllocationFailure failure(succeeding);
            EXPECT_EQ(1, m_Registry.GetSubKeyList(key, &dirs, &leaves));
        }
        EXPECT_FALSE(dirs.IsComplete() && leaves.IsComplete()) << succeeding;
    }
    SLList dirs;
    SLList leaves;
    char key[] = "a";
    EXPECT_EQ(1, m_Registry.GetSubKeyList(key, &dirs, &leaves));
    EXPECT_TRUE(dirs.IsComplete() && leaves.IsComplete());
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), Items(dirs));
    EXPECT_EQ((std::vector<std::string>{"leaf", "other"}), Items(leaves));
}

// Many directories, each met several times in other letter cases: each is
// listed once, in the order and case of its first entry.
TEST_F(SLRegistryTest, LargeLevelListsEachDirectoryOnceInFirstOrder)
{
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3000; ++i) {
            // 1237 and 3000 have no common factor, so the product runs through all 3000 numbers
            // once in a scattered order: 0, 1237, 2474, 711 and so on. The second round writes "D"
            // for "d", and the round number at the end keeps the 9000 keys distinct.
            std::string dir = (round == 1 ? "D" : "d") + std::to_string(i * 1237 % 3000);
            std::string key = "top/" + dir + "/n" + std::to_string(round);
            char content[] = "v";
            ASSERT_EQ(1, m_Registry.Add(key.c_str(), content));
            if (round == 0)
                expected.push_back(dir);
        }
    }
    SLList dirs;
    SLList leaves;
    char key[] = "top";
    EXPECT_EQ(1, m_Registry.GetSubKeyList(key, &dirs, &leaves));
    EXPECT_EQ(expected, Items(dirs));
    // Each key has one more part after its directory, so no entry ends at this level.
    EXPECT_EQ(0, leaves.GetNumItems());
}

// Dumps of an unchanged table share one snapshot, made by one allocation;
// a change makes the next dump take a new one, while the old one stays
// whole for the readers that hold it.
struct AllocationCounter {
    // A plain counter without synchronisation, good for use on one thread.
    static long s_Calls;
    static void* Realloc(void* block, size_t size)
    {
        ++s_Calls;
        return realloc(block, size);
    }
    AllocationCounter()
    {
        s_Calls = 0;
        gSLRealloc = Realloc;
    }
    ~AllocationCounter() { gSLRealloc = realloc; }
};
long AllocationCounter::s_Calls = 0;

// Reads without the registry's lock, unlike Dump, because the rows of a snapshot do not change.
// The caller must hold the snapshot until this returns.
Table Rows(const SLRegistrySnapshot* snapshot)
{
    Table rows;
    for (long i = 0; i < snapshot->GetNumRows(); ++i)
        rows.emplace_back(snapshot->GetKey(i), snapshot->GetValue(i));
    return rows;
}

TEST_F(SLRegistryTest, DumpsOfAnUnchangedTableShareOneSnapshot)
{
    AddAll(m_Registry, {"x", "y/1", ""});
    const Table before = Dump(m_Registry);
    std::vector<SLRegistrySnapshot*> readers;
    {
        AllocationCounter counter;
        // The vector's own growth does not go through gSLRealloc and so does not disturb the
        // count.
        for (int i = 0; i < 50; ++i)
            readers.push_back(m_Registry.AcquireSnapshot());
        EXPECT_EQ(1, AllocationCounter::s_Calls) << "fifty readers, one copy";
    }
    for (SLRegistrySnapshot* reader : readers)
        EXPECT_EQ(readers[0], reader);
    EXPECT_EQ(before, Rows(readers[0]));

    AddAll(m_Registry, {"z"});
    SLRegistrySnapshot* after = m_Registry.AcquireSnapshot();
    ASSERT_NE(nullptr, after);
    EXPECT_NE(readers[0], after);
    EXPECT_EQ(Dump(m_Registry), Rows(after));
    EXPECT_EQ(before, Rows(readers[0])) << "the older snapshot is unchanged";
    // All fifty pointers are equal, yet each acquire needs its own release.
    for (SLRegistrySnapshot* reader : readers)
        m_Registry.ReleaseSnapshot(reader);
    m_Registry.ReleaseSnapshot(after);

    {
        // The last snapshot has to be released before this point. While it was held, the unchanged
        // table would hand it out again without allocating, and the call would not fail.
        AllocationFailure failure(0);
        EXPECT_EQ(nullptr, m_Registry.AcquireSnapshot());
    }
    EXPECT_EQ(4u, Dump(m_Registry).size()) << "a failed snapshot leaves the table alone";
    SLRegistrySnapshot* again = m_Registry.AcquireSnapshot();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(4, again->GetNumRows());
    m_Registry.ReleaseSnapshot(again);
}

// Dumps on several threads share and release snapshots while other threads
// change the table: every snapshot stays whole and consistent for as long
// as its reader holds it (run under ThreadSanitizer too).
TEST_F(SLRegistryTest, SnapshotsStayWholeWhileTheTableChanges)
{
    AddAll(m_Registry, {"a", "b", "c"});
    std::atomic<bool> stop(false);
    std::atomic<long> inconsistent(0);
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                SLRegistrySnapshot* snapshot = m_Registry.AcquireSnapshot();
                if (!snapshot) {
                    ++inconsistent;
                    continue;
                }
                for (long row = 0; row < snapshot->GetNumRows(); ++row) {
                    // Both AddAll and the changing thread store "v-" plus the key, so a row that
                    // mixed two entries or was read after being freed would break this relation.
                    if (std::string("v-") + snapshot->GetKey(row) != snapshot->GetValue(row))
                        ++inconsistent;
                }
                m_Registry.ReleaseSnapshot(snapshot);
            }
        });
    }
    // Cycles through "k0" to "k49". Every third pass also deletes the key 25 places away, so pass
    // 3 adds "k3" and deletes "k28", and every eleventh pass deletes a tree from "k0" to "k4".
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            std::string key = "k" + std::to_string(i % 50);
            std::string content = "v-" + key;
            m_Registry.Add(key.c_str(), &content[0]);
            if (i % 3 == 0)
                m_Registry.Delete(("k" + std::to_string((i + 25) % 50)).c_str());
            if (i % 11 == 0) {
                std::string tree = "k" + std::to_string(i % 5);
                m_Registry.DeleteTree(&tree[0]);
            }
        }
    });
    // The readers are joined first so that the table keeps changing while they run. The changing
    // thread, added last, loops until stop is set; joining it earlier would wait forever.
    for (int r = 0; r < 4; ++r)
        threads[r].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(0, inconsistent);
}

// A snapshot shows the table as it was taken, whatever is replaced, deleted
// or tree-deleted afterwards; the entries it shows stay (and stay counted)
// until no held snapshot can show them, in whatever order the snapshots are
// released (AddressSanitizer sees a row read after its entry was freed).
TEST_F(SLRegistryTest, SnapshotsKeepTheEntriesTheyShowUntilReleased)
{
    const std::vector<bool> releaseOldestFirst = {true, false};
    for (bool oldestFirst : releaseOldestFirst) {
        char replaced[] = "new";
        // Serves as the yardstick: a registry that has held nothing but "X". Once all snapshots
        // are released, the other one must count the same bytes.
        SLRegistry fresh;
        EXPECT_EQ(1, fresh.Add("X", replaced));
        SLRegistry registry;
        AddAll(registry, {"x", "y", "a/1", "a/2", "b"});
        SLRegistrySnapshot* first = registry.AcquireSnapshot();
        ASSERT_NE(nullptr, first);
        const Table firstRows = Rows(first);
        EXPECT_EQ(Dump(registry), firstRows);
        // From here "x" and "y" are visible in the first snapshot alone. The deletions after the
        // second snapshot then take "a/1", "a/2" and "b" from the table while both snapshots still
        // show them.
        EXPECT_EQ(1, registry.Add("X", replaced));
        EXPECT_EQ(1, registry.Delete("y"));
        SLRegistrySnapshot* second = registry.AcquireSnapshot();
        ASSERT_NE(nullptr, second);
        const Table secondRows = Rows(second);
        char tree[] = "a";
        EXPECT_EQ(1, registry.DeleteTree(tree));
        EXPECT_EQ(1, registry.Delete("b"));
        EXPECT_EQ((Table{{"X", "new"}}), Dump(registry));
        EXPECT_GT(registry.GetCountedBytes(), fresh.GetCountedBytes())
            << "retired entries still count";
        registry.ReleaseSnapshot(oldestFirst ? first : second);
        EXPECT_EQ(oldestFirst ? secondRows : firstRows, Rows(oldestFirst ? second : first));
        registry.ReleaseSnapshot(oldestFirst ? second : first);
        EXPECT_EQ(fresh.GetCountedBytes(), registry.GetCountedBytes())
            << "all retired entries given back";
    }
}

// The reply budget bounds what snapshots and listings hold: a new snapshot
// or a list item beyond it is refused, joining a snapshot that exists is not.
TEST_F(SLRegistryTest, ReplyBudgetRefusesNewSnapshotsAndListItemsBeyondIt)
{
    AddAll(m_Registry, {"a/1", "a/2", "b"});
    // The limit is set relative to what is in use, with 4096 bytes to spare for one snapshot;
    // below it is lowered to exactly the use, which leaves no room.
    gReplyBudget.SetLimit(gReplyBudget.GetInUse() + 4096);
    // Starts as true so that the check for false proves the call has written it.
    bool overBudget = true;
    SLRegistrySnapshot* held = m_Registry.AcquireSnapshot(&overBudget);
    ASSERT_NE(nullptr, held);
    EXPECT_FALSE(overBudget);
    gReplyBudget.SetLimit(gReplyBudget.GetInUse());
    SLRegistrySnapshot* joined = m_Registry.AcquireSnapshot(&overBudget);
    EXPECT_EQ(held, joined) << "joining costs nothing new";
    EXPECT_FALSE(overBudget);
    // The change means that the held snapshot no longer matches the table, so the next acquire
    // needs a new one and meets the limit.
    AddAll(m_Registry, {"c"});
    EXPECT_EQ(nullptr, m_Registry.AcquireSnapshot(&overBudget));
    EXPECT_TRUE(overBudget);
    {
        // The lists live in their own block so that they are gone before the budget is expected to
        // be back at 0.
        SLList dirs;
        SLList leaves;
        dirs.SetBudget(&gReplyBudget);
        leaves.SetBudget(&gReplyBudget);
        char key[] = "";
        held->GetSubKeyList(key, &dirs, &leaves);
        EXPECT_TRUE(dirs.IsOverBudget() || leaves.IsOverBudget());
        EXPECT_FALSE(dirs.IsComplete() && leaves.IsComplete());
    }
    m_Registry.ReleaseSnapshot(held);
    m_Registry.ReleaseSnapshot(joined);
    EXPECT_EQ(0u, gReplyBudget.GetInUse()) << "everything reserved was given back";
    // The budget is shared by the whole process, so the limit is lifted again for whatever runs
    // next.
    gReplyBudget.SetLimit(SIZE_MAX);
}

// A tree delete removes its interleaved entries at once and leaves every
// other entry in its order and found through the index (which it refills
// from its own slots), also when the table is large enough to span many
// words of marks.
TEST_F(SLRegistryTest, TreeDeleteOfInterleavedEntriesKeepsTheRestFindable)
{
    const int kEntries = 3000;
    // Entries of seven trees alternate, and "t3" owns 3, 10, 17 and so on: 429 of the 3000, which
    // leaves 2571.
    for (int i = 0; i < kEntries; ++i) {
        std::string key = "t" + std::to_string(i % 7) + "/" + std::to_string(i);
        std::string content = "v-" + key;
        ASSERT_EQ(1, m_Registry.Add(key.c_str(), &content[0]));
    }
    char tree[] = "T3/";
    EXPECT_EQ(1, m_Registry.DeleteTree(tree));
    EXPECT_EQ(0, m_Registry.DeleteTree(tree)) << "nothing left of it";
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
        std::string key = "t" + std::to_string(i % 7) + "/" + std::to_string(i);
        char buffer[64] = {};
        long found = m_Registry.Return(key.c_str(), buffer, sizeof buffer);
        if (i % 7 == 3) {
            EXPECT_EQ(0, found) << key;
            continue;
        }
        expected.push_back(key);
        EXPECT_EQ(1, found) << key;
        EXPECT_EQ("v-" + key, std::string(buffer)) << key;
    }
    EXPECT_EQ(expected, Keys(m_Registry));
    // Number 2999 belonged to "t3", so the last entry left is "t2/2998". Deleting it and then
    // adding below the removed tree shows that the end of the table and the lookup still agree.
    EXPECT_EQ(1, m_Registry.Delete(expected.back().c_str()));
    char again[] = "again";
    EXPECT_EQ(1, m_Registry.Add("t3/new", again));
    EXPECT_EQ("t3/new", Keys(m_Registry).back());
}

} // namespace
