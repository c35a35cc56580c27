#include "SLChangeLog.h"

#include "SLAlloc.h"
#include "SLRegistry.h"
#include "SLRegistrySnapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Seen {
    SLRevision revision;
    SLChangeKind kind;
    std::string key;
    std::string content;
    bool hasContent;
};

bool Collect(const SLChangeLog::Record& record, void* context)
{
    auto* seen = static_cast<std::vector<Seen>*>(context);
    seen->push_back({record.revision, record.kind, record.key, record.content ? record.content : "",
                     record.content != nullptr});
    return true;
}

std::vector<Seen> After(SLChangeLog& log, SLRevision since,
                        SLChangeLog::ReadResult* result = nullptr)
{
    std::vector<Seen> seen;
    SLChangeLog::Window window;
    SLChangeLog::ReadResult read = log.Read(since, Collect, &seen, &window);
    if (result)
        *result = read;
    return seen;
}

void Publish(SLRegistry& registry, const char* key, std::string content)
{
    ASSERT_EQ(registry.Add(key, &content[0]), 1) << key;
}

struct RegistryWithLog : ::testing::Test {
    SLChangeLog log{1000, 1 << 20};
    SLRegistry registry;
    void SetUp() override
    {
        ASSERT_TRUE(log.IsUsable());
        registry.SetObserver(&log);
    }
};

TEST_F(RegistryWithLog, EachSuccessfulChangeIsOneRevisionAndEveryEntryKeepsItsOwn)
{
    Publish(registry, "a", "1");   // 1
    Publish(registry, "a/b", "2"); // 2
    Publish(registry, "a/c", "3"); // 3
    Publish(registry, "A", "4");   // 4: replaces a, takes its case
    char tree[] = "a/";
    EXPECT_EQ(registry.Delete("nothing"), 0); // no revision
    EXPECT_EQ(registry.DeleteTree(tree), 1);  // 5: one revision for three entries
    Publish(registry, "z", "5");              // 6
    EXPECT_EQ(registry.Delete("Z"), 1);       // 7

    std::vector<Seen> seen = After(log, 0);
    ASSERT_EQ(seen.size(), 7u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].revision, i + 1);
    EXPECT_EQ(seen[3].key, "A");
    EXPECT_EQ(seen[3].content, "4");
    EXPECT_EQ(seen[4].kind, SLChangeDeleteTree);
    EXPECT_EQ(seen[4].key, "a"); // without its trailing slash
    EXPECT_FALSE(seen[4].hasContent);
    EXPECT_EQ(seen[6].kind, SLChangeDelete);
    EXPECT_EQ(seen[6].key, "z"); // the stored key, not the request's

    Publish(registry, "p", "1"); // 8
    Publish(registry, "q", "1"); // 9
    Publish(registry, "p", "2"); // 10
    SLRegistrySnapshot* snapshot = registry.AcquireSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->GetRevision(), 10u);
    EXPECT_EQ(SLRegistry::GetEntryRevision(snapshot->GetKey(0)), 10u);
    EXPECT_EQ(SLRegistry::GetEntryRevision(snapshot->GetKey(1)), 9u);
    registry.ReleaseSnapshot(snapshot);
    SLRegistry::Figures figures;
    ASSERT_TRUE(registry.GetFigures(&figures));
    EXPECT_EQ(figures.revision, 10u);
    EXPECT_EQ(figures.entries, 2);
}

TEST_F(RegistryWithLog, ARefusedPublishMakesNoRevision)
{
    Publish(registry, "ab", "cd");
    registry.SetMaxBytes(registry.GetCountedBytes());
    std::string content = "too long";
    EXPECT_EQ(registry.Add("x", &content[0]), 0);
    EXPECT_EQ(log.GetWindow().revision, 1u);
}

TEST(SLChangeLog, TheWindowServesEveryRevisionItHoldsAndNothingElse)
{
    SLChangeLog log(3, 1 << 20);
    for (SLRevision revision = 1; revision <= 5; ++revision)
        log.RegistryChanged(revision, SLChangePut, "k", "v");
    // Holds 3, 4 and 5: the changes after 2 are whole, after 1 they are not.
    SLChangeLog::ReadResult result;
    std::vector<Seen> seen = After(log, 2, &result);
    EXPECT_EQ(result, SLChangeLog::kRead);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.front().revision, 3u);
    EXPECT_TRUE(After(log, 5, &result).empty());
    EXPECT_EQ(result, SLChangeLog::kRead);
    After(log, 1, &result);
    EXPECT_EQ(result, SLChangeLog::kGone);
    After(log, 6, &result);
    EXPECT_EQ(result, SLChangeLog::kGone);
    EXPECT_EQ(log.GetWindow().base, 2u);
}

TEST(SLChangeLog, TheByteBoundDropsTheOldestRecords)
{
    SLChangeLog log(100000, 4096);
    std::string content(100, 'c');
    for (SLRevision revision = 1; revision <= 1000; ++revision)
        log.RegistryChanged(revision, SLChangePut, "key", content.c_str());
    EXPECT_LE(log.GetBytes(), 4096u);
    SLChangeLog::Window window = log.GetWindow();
    EXPECT_EQ(window.revision, 1000u);
    EXPECT_GT(window.base, 950u);
    EXPECT_LT(window.base, 1000u);
    EXPECT_EQ(After(log, window.base).size(), 1000 - window.base);
}

TEST(SLChangeLog, ARecordLargerThanTheBoundEmptiesTheLog)
{
    SLChangeLog log(100, 1024);
    log.RegistryChanged(1, SLChangePut, "a", "1");
    std::string huge(2000, 'h');
    log.RegistryChanged(2, SLChangePut, "b", huge.c_str());
    log.RegistryChanged(3, SLChangePut, "c", "3");
    SLChangeLog::ReadResult result;
    After(log, 0, &result);
    EXPECT_EQ(result, SLChangeLog::kGone);
    std::vector<Seen> seen = After(log, 2, &result);
    EXPECT_EQ(result, SLChangeLog::kRead);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "c");
}

void* FailingRealloc(void*, size_t)
{
    return nullptr;
}

TEST(SLChangeLog, ABufferThatCannotBeAllocatedDropsTheLog)
{
    SLChangeLog log(100, 1 << 20);
    gSLRealloc = FailingRealloc;
    log.RegistryChanged(1, SLChangePut, "a", "1");
    gSLRealloc = realloc;
    SLChangeLog::ReadResult result;
    After(log, 0, &result);
    EXPECT_EQ(result, SLChangeLog::kGone);
    EXPECT_TRUE(After(log, 1, &result).empty());
    EXPECT_EQ(result, SLChangeLog::kRead);
    log.RegistryChanged(2, SLChangePut, "b", "2");
    EXPECT_EQ(After(log, 1).size(), 1u);
}

// Records of mixed sizes, from a few bytes to a third of the buffer, come
// back whole and in order however they wrap around the buffer, and the log
// never counts more than its bound.
TEST(SLChangeLog, RecordsOfMixedSizesWrapAroundTheBufferWhole)
{
    const size_t kBound = 8192;
    SLChangeLog log(40, kBound);
    std::vector<Seen> written;
    unsigned state = 1;
    for (SLRevision revision = 1; revision <= 3000; ++revision) {
        state = state * 1103515245u + 12345u;
        size_t length = (state >> 16) % 7 == 0 ? (state >> 8) % 2700 : (state >> 8) % 60;
        std::string key = "k" + std::to_string(revision);
        std::string content(length, char('a' + revision % 26));
        bool put = revision % 5 != 0;
        log.RegistryChanged(revision, put ? SLChangePut : SLChangeDelete, key.c_str(),
                            put ? content.c_str() : nullptr);
        written.push_back(
            {revision, put ? SLChangePut : SLChangeDelete, key, put ? content : "", put});
        ASSERT_LE(log.GetBytes(), kBound) << revision;
        SLChangeLog::Window window = log.GetWindow();
        ASSERT_EQ(window.revision, revision);
        ASSERT_LT(window.base, revision);
        std::vector<Seen> seen = After(log, window.base);
        ASSERT_EQ(seen.size(), revision - window.base) << revision;
        for (const Seen& record : seen) {
            const Seen& expected = written[record.revision - 1];
            ASSERT_EQ(record.key, expected.key) << revision;
            ASSERT_EQ(record.kind, expected.kind) << revision;
            ASSERT_EQ(record.hasContent, expected.hasContent) << revision;
            ASSERT_EQ(record.content, expected.content) << revision;
        }
    }
}

} // namespace
