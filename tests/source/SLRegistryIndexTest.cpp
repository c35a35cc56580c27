// The registry's hash index must never change a result: every lookup,
// replacement and deletion finds exactly what a scan of the table in order
// would find, through every shift of positions, every growth and shrinking
// of the index, and when the index cannot get memory at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <strings.h>
#include <utility>
#include <vector>

#include "SLAlloc.h"
#include "SLList.h"
#include "SLRegistry.h"
#include "SLRegistrySnapshot.h"

namespace {

// The table as the registry must hold it, kept by plain scans.
class ReferenceTable {
public:
    long Find(const std::string& key) const
    {
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (strcasecmp(m_Entries[i].first.c_str(), key.c_str()) == 0)
                return long(i);
        return -1;
    }
    void Add(const std::string& key, const std::string& content)
    {
        long i = Find(key);
        if (i >= 0)
            m_Entries[size_t(i)] = {key, content};
        else
            m_Entries.push_back({key, content});
    }
    bool Delete(const std::string& key)
    {
        long i = Find(key);
        if (i < 0)
            return false;
        m_Entries.erase(m_Entries.begin() + i);
        return true;
    }
    bool DeleteTree(const std::string& key)
    {
        bool deleted = false;
        for (size_t i = 0; i < m_Entries.size();) {
            const std::string& entry = m_Entries[i].first;
            bool inTree = entry.size() >= key.size() &&
                          strncasecmp(entry.c_str(), key.c_str(), key.size()) == 0 &&
                          (entry.size() == key.size() || entry[key.size()] == '/');
            if (inTree) {
                m_Entries.erase(m_Entries.begin() + long(i));
                deleted = true;
            } else {
                ++i;
            }
        }
        return deleted;
    }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_Entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_Entries;
};

std::string Lookup(SLRegistry& registry, const std::string& key, bool* found)
{
    char buffer[256];
    *found = registry.Return(key.c_str(), buffer, sizeof buffer) == 1;
    return *found ? std::string(buffer) : std::string();
}

void ExpectSameTable(SLRegistry& registry, const ReferenceTable& reference, const std::string& when)
{
    registry.Lock();
    const auto& entries = reference.Entries();
    char key[256], value[256];
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(registry.GetKey(long(i), key, sizeof key), 1) << when << ", entry " << i;
        ASSERT_EQ(registry.GetValue(long(i), value, sizeof value), 1) << when;
        ASSERT_EQ(entries[i].first, key) << when << ", entry " << i;
        ASSERT_EQ(entries[i].second, value) << when << ", entry " << i;
    }
    EXPECT_EQ(registry.GetKey(long(entries.size()), key, sizeof key), 0) << when;
    registry.Unlock();
}

std::string RandomCase(std::string text, std::mt19937& random)
{
    for (char& c : text)
        if (random() % 2)
            c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A'
                                          : (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return text;
}

// Runs a seeded mix of publishes (new keys and replacements in any letter
// case), deletions, tree deletions and lookups against the reference.
void RunRandomOperations(SLRegistry& registry, unsigned seed, int operations, int keySpace,
                         bool* sawAddFailure)
{
    std::mt19937 random(seed);
    ReferenceTable reference;
    for (int step = 0; step < operations; ++step) {
        const unsigned group = random() % 7;
        const std::string key = RandomCase("svc/g" + std::to_string(group) + "/host" +
                                               std::to_string(random() % keySpace),
                                           random);
        const std::string when = "step " + std::to_string(step) + " on " + key;
        const unsigned operation = random() % 100;
        if (operation < 45) {
            std::string content = "c" + std::to_string(step);
            if (registry.Add(key.c_str(), &content[0]) == 1)
                reference.Add(key, content);
            else if (sawAddFailure)
                *sawAddFailure = true;
        } else if (operation < 75) {
            ASSERT_EQ(registry.Delete(key.c_str()) == 1, reference.Delete(key)) << when;
        } else if (operation < 77) {
            std::string tree = RandomCase("svc/g" + std::to_string(group), random);
            ASSERT_EQ(registry.DeleteTree(&tree[0]) == 1, reference.DeleteTree(tree)) << when;
        }
        bool found = false;
        std::string content = Lookup(registry, key, &found);
        long expected = reference.Find(key);
        ASSERT_EQ(found, expected >= 0) << when;
        if (found) {
            ASSERT_EQ(content, reference.Entries()[size_t(expected)].second) << when;
        }
        if (step % 997 == 0)
            ExpectSameTable(registry, reference, when);
    }
    ExpectSameTable(registry, reference, "at the end");
}

TEST(SLRegistryIndexTest, RandomOperationsMatchAScanInTableOrder)
{
    // A small key space keeps the table around a few hundred entries, so that
    // deletions near the end and in the middle, growth and shrinking all occur.
    for (unsigned seed : {1u, 2u, 3u}) {
        SLRegistry registry;
        RunRandomOperations(registry, seed, 20000, 300, nullptr);
    }
}

TEST(SLRegistryIndexTest, LargeTableGrowsAndEmptiesConsistently)
{
    SLRegistry registry;
    ReferenceTable reference;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        std::string key = "k/" + std::to_string(i), content = std::to_string(i);
        registry.Add(key.c_str(), &content[0]);
        reference.Add(key, content);
    }
    ExpectSameTable(registry, reference, "after filling");
    // Deleting every other key from the front moves every later entry.
    for (int i = 0; i < count; i += 2) {
        std::string key = "K/" + std::to_string(i);
        ASSERT_EQ(registry.Delete(key.c_str()), 1) << key;
        reference.Delete(key);
    }
    ExpectSameTable(registry, reference, "after deleting the even keys");
    for (int i = 1; i < count; i += 2) {
        bool found = false;
        EXPECT_EQ(Lookup(registry, "k/" + std::to_string(i), &found), std::to_string(i));
        EXPECT_TRUE(found);
    }
    std::string all = "k";
    EXPECT_EQ(registry.DeleteTree(&all[0]), 1);
    bool found = true;
    Lookup(registry, "k/1", &found);
    EXPECT_FALSE(found);
}

std::string Lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Every key of the reference is found with its content, in any letter
// case, and each of the absent keys (keys ever published, lower-cased) is
// not found.
void ExpectLookupsFindExactlyTheLiveKeys(SLRegistry& registry, const ReferenceTable& reference,
                                         const std::set<std::string>& everKeys,
                                         std::mt19937& random, const std::string& when)
{
    std::set<std::string> live;
    for (const auto& entry : reference.Entries()) {
        live.insert(Lowered(entry.first));
        bool found = false;
        std::string content = Lookup(registry, RandomCase(entry.first, random), &found);
        ASSERT_TRUE(found) << when << ": " << entry.first;
        ASSERT_EQ(entry.second, content) << when << ": " << entry.first;
    }
    for (const std::string& key : everKeys) {
        if (live.count(key))
            continue;
        bool found = true;
        Lookup(registry, key, &found);
        ASSERT_FALSE(found) << when << ": " << key;
    }
}

// Tree deletes of every size (a leaf, a small tree, trees interleaved with
// the rest of the table, most of the table), between publishes and single
// deletes, some while a snapshot is held: after each the index finds
// exactly the live keys, and the table keeps its order.
TEST(SLRegistryIndexTest, TreeDeletesLeaveTheIndexFindingExactlyTheLiveKeys)
{
    for (unsigned seed : {11u, 12u, 13u}) {
        std::mt19937 random(seed);
        SLRegistry registry;
        ReferenceTable reference;
        std::set<std::string> everKeys;
        auto publish = [&](const std::string& key, int step) {
            std::string content = "c" + std::to_string(step);
            ASSERT_EQ(registry.Add(key.c_str(), &content[0]), 1) << key;
            reference.Add(key, content);
            everKeys.insert(Lowered(key));
        };
        // Keys a/B/c with a of 4 names, b of 8, c of 16: trees of 1, 16 and
        // 128 keys, whose entries interleave in the table.
        auto randomKey = [&](int depth) {
            std::string key = "t" + std::to_string(random() % 4);
            if (depth > 1)
                key += "/m" + std::to_string(random() % 8);
            if (depth > 2)
                key += "/leaf" + std::to_string(random() % 16);
            return key;
        };
        for (int i = 0; i < 600; ++i)
            publish(randomKey(3), i);
        for (int step = 0; step < 300; ++step) {
            const std::string when =
                "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            unsigned operation = random() % 10;
            if (operation < 5) {
                for (int i = 0; i < 40; ++i)
                    publish(RandomCase(randomKey(1 + int(random() % 3)), random), step);
            } else if (operation < 7) {
                std::string key = RandomCase(randomKey(3), random);
                ASSERT_EQ(registry.Delete(key.c_str()) == 1, reference.Delete(key)) << when;
            } else {
                std::string tree = RandomCase(randomKey(1 + int(random() % 3)), random);
                bool holdSnapshot = random() % 2;
                SLRegistrySnapshot* held = holdSnapshot ? registry.AcquireSnapshot() : nullptr;
                bool expected = reference.DeleteTree(tree);
                ASSERT_EQ(registry.DeleteTree(&tree[0]) == 1, expected)
                    << when << ", tree " << tree;
                if (held)
                    registry.ReleaseSnapshot(held);
                ExpectLookupsFindExactlyTheLiveKeys(registry, reference, everKeys, random, when);
                ExpectSameTable(registry, reference, when);
            }
        }
    }
}

// Lookups of keys that no writer touches keep finding them, with their
// contents, while one thread publishes, deletes and deletes trees beside
// them and another publishes keys of its own and replaces some (so that a
// tree delete's search often finds the table changed); afterwards the index
// finds exactly the live keys.
TEST(SLRegistryIndexTest, ConcurrentLookupsFindStableKeysThroughTreeDeletes)
{
    SLRegistry registry;
    ReferenceTable reference;
    const int kStable = 300;
    for (int i = 0; i < kStable; ++i) {
        std::string key = "stable/" + std::to_string(i), content = "s" + std::to_string(i);
        registry.Add(key.c_str(), &content[0]);
        reference.Add(key, content);
    }
    std::atomic<bool> stop(false);
    std::atomic<long> misses(0);
    std::vector<std::thread> lookers;
    for (int t = 0; t < 3; ++t) {
        lookers.emplace_back([&registry, &stop, &misses, t] {
            for (long n = 0; !stop.load() && n < 100000; ++n) {
                int i = int((n * 7 + t) % kStable);
                char buffer[32];
                std::string key = "STABLE/" + std::to_string(i);
                if (registry.Return(key.c_str(), buffer, sizeof buffer) != 1 ||
                    std::string(buffer) != "s" + std::to_string(i))
                    ++misses;
            }
        });
    }
    std::atomic<bool> publishing(true);
    std::atomic<long> published(0);
    std::thread publisher([&registry, &publishing, &published] {
        for (long n = 0; publishing.load() && n < 4000; ++n) {
            std::string key = "added/" + std::to_string(n), content = "a" + std::to_string(n);
            if (registry.Add(key.c_str(), &content[0]) == 1)
                published = n + 1;
            // Now and then a replacement, after which a search's marks no
            // longer hold.
            if (n % 16 == 15) {
                std::string again = "added/" + std::to_string(n / 2),
                            same = "a" + std::to_string(n / 2);
                registry.Add(again.c_str(), &same[0]);
            }
        }
    });
    std::mt19937 random(5);
    std::set<std::string> everKeys;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 100; ++i) {
            std::string key =
                "churn/g" + std::to_string(random() % 5) + "/k" + std::to_string(random() % 60);
            std::string content = "r" + std::to_string(round);
            registry.Add(key.c_str(), &content[0]);
            reference.Add(key, content);
            everKeys.insert(key);
        }
        std::string single = "churn/g0/k" + std::to_string(random() % 60);
        EXPECT_EQ(registry.Delete(single.c_str()) == 1, reference.Delete(single));
        std::string tree =
            round % 4 == 3 ? std::string("churn") : "churn/g" + std::to_string(random() % 5);
        EXPECT_EQ(registry.DeleteTree(&tree[0]) == 1, reference.DeleteTree(tree)) << tree;
    }
    publishing = false;
    publisher.join();
    stop = true;
    for (std::thread& looker : lookers)
        looker.join();
    EXPECT_EQ(0, misses.load());
    // The publisher's keys stand wherever they came between the others, so
    // the table's order is checked without them.
    ReferenceTable withAdded = reference;
    for (long n = 0; n < published.load(); ++n)
        withAdded.Add("added/" + std::to_string(n), "a" + std::to_string(n));
    ExpectLookupsFindExactlyTheLiveKeys(registry, withAdded, everKeys, random, "at the end");
    std::string added = "added";
    registry.DeleteTree(&added[0]);
    ExpectSameTable(registry, reference, "at the end");
}

// Only A to Z match their lower-case letters; bytes that differ from a letter
// by the same bit, and bytes above 127, are distinct keys.
TEST(SLRegistryIndexTest, LetterCaseFoldsOnlyAsciiLetters)
{
    struct Case {
        const char* stored;
        const char* asked;
        bool same;
    } const cases[] = {
        {"Printers/Lab1", "printers/LAB1", true},
        {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {"a[b", "a{b", false}, // 0x5B and 0x7B
        {"x@y", "x`y", false}, // 0x40 and 0x60
        {"x]^_", "x}~\x7f", false},
        {"caf\xC4", "caf\xE4", false}, // not folded in the C locale
        {"long/key/of/more/than/eight/bytes/Z", "LONG/KEY/OF/MORE/THAN/EIGHT/BYTES/z", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SLRegistry registry;
        std::string content = "first";
        registry.Add(c.stored, &content[0]);
        bool found = false;
        Lookup(registry, c.asked, &found);
        EXPECT_EQ(found, c.same) << c.stored << " / " << c.asked;
        std::string second = "second";
        registry.Add(c.asked, &second[0]);
        registry.Lock();
        char key[64];
        EXPECT_EQ(registry.GetKey(1, key, sizeof key), c.same ? 0 : 1) << c.stored;
        registry.Unlock();
    }
}

// Replacing keeps the entry's place and takes the newer letter case; a key
// deleted and published again stands last.
TEST(SLRegistryIndexTest, ReplacementKeepsPlaceAndRepublishGoesLast)
{
    SLRegistry registry;
    ReferenceTable reference;
    for (const char* key : {"x", "Y", "z"}) {
        std::string content = std::string("v-") + key;
        registry.Add(key, &content[0]);
        reference.Add(key, content);
    }
    std::string replaced = "new";
    registry.Add("y", &replaced[0]);
    reference.Add("y", "new");
    ExpectSameTable(registry, reference, "after replacing Y by y");
    EXPECT_EQ(reference.Entries()[1].first, "y");

    ASSERT_EQ(registry.Delete("X"), 1);
    reference.Delete("X");
    std::string again = "again";
    registry.Add("X", &again[0]);
    reference.Add("X", "again");
    ExpectSameTable(registry, reference, "after deleting and publishing x again");
    EXPECT_EQ(reference.Entries().back().first, "X");
}

// Every seventh call of the allocator fails: the index then gives itself up
// and is rebuilt later, and the results stay those of the scan.
int gAllocations = 0;
void* SometimesFailingRealloc(void* block, size_t size)
{
    if (++gAllocations % 7 == 0)
        return nullptr;
    return realloc(block, size);
}

struct SometimesFailingAllocator {
    SometimesFailingAllocator()
    {
        gAllocations = 0;
        gSLRealloc = SometimesFailingRealloc;
    }
    ~SometimesFailingAllocator() { gSLRealloc = realloc; }
};

TEST(SLRegistryIndexTest, ResultsHoldWhenMemoryRunsShort)
{
    bool sawAddFailure = false;
    {
        SometimesFailingAllocator failing;
        SLRegistry registry;
        RunRandomOperations(registry, 7, 6000, 200, &sawAddFailure);
    }
    EXPECT_TRUE(sawAddFailure);
}

} // namespace
