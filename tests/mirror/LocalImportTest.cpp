// The import into the local table without etcd or a daemon: batches of watch
// events applied key by key give what a rebuild of the whole desired fleet
// gives, publishes on several connections keep each key's changes in order,
// refusals are said once, and a large import says how it goes.
#include "ContentHash.h"
#include "DesiredFleet.h"
#include "FleetKeys.h"
#include "FleetView.h"
#include "LocalImport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using mirror::LocalImport;
using mirror::LocalOp;
using mirror::LocalResult;

const char kHosts[] = "p/hosts/";

// A local table behind a sender: it keeps one row per key without regard to
// letter case and remembers every content each key was sent.
class FakeTable {
public:
    explicit FakeTable(std::chrono::microseconds delay = std::chrono::microseconds(0))
        : m_Delay(delay)
    {
    }

    mirror::LocalSender sender()
    {
        return [this](const LocalOp& op) { return send(op); };
    }

    std::map<std::string, std::string> folded()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::map<std::string, std::string> rows;
        for (const auto& [key, content] : m_Rows)
            rows[mirror::FoldCase(key)] = content;
        return rows;
    }
    std::map<std::string, std::vector<std::string>> history()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_History;
    }
    int mostAtOnce() const { return m_MostAtOnce.load(); }
    // Contents the table refuses (as a full table answers 500).
    void refuse(const std::string& content)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Refused = content;
    }
    void setReachable(bool reachable) { m_Reachable = reachable; }
    size_t sent() const { return m_Sent.load(); }

private:
    LocalResult send(const LocalOp& op)
    {
        int atOnce = ++m_AtOnce;
        int most = m_MostAtOnce.load();
        while (atOnce > most && !m_MostAtOnce.compare_exchange_weak(most, atOnce)) {
        }
        if (m_Delay.count() > 0)
            std::this_thread::sleep_for(m_Delay);
        LocalResult result = LocalResult::Ok;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Sent;
            if (!m_Reachable) {
                result = LocalResult::NoConnection;
            } else if (op.remove) {
                m_Rows.erase(op.key);
            } else if (!m_Refused.empty() && op.content == m_Refused) {
                result = LocalResult::RefusedByDaemon;
            } else {
                m_Rows.erase(op.key); // spelled as last published
                m_Rows[op.key] = op.content;
                m_History[mirror::FoldCase(op.key)].push_back(op.content);
            }
        }
        --m_AtOnce;
        return result;
    }

    const std::chrono::microseconds m_Delay;
    std::mutex m_Mutex;
    std::map<std::string, std::string, mirror::FoldedLess> m_Rows;
    std::map<std::string, std::vector<std::string>> m_History;
    std::string m_Refused;
    std::atomic<bool> m_Reachable{true};
    std::atomic<int> m_AtOnce{0};
    std::atomic<int> m_MostAtOnce{0};
    std::atomic<size_t> m_Sent{0};
};

// etcd as far as these tests need it: keys below hosts/ and the events that
// change them, with revisions.
class FakeEtcd {
public:
    mirror::EtcdEvent put(const std::string& suffix, const std::string& value, int64_t lease = 0)
    {
        mirror::EtcdKeyValue& kv = m_Keys[suffix];
        kv.key = kHosts + suffix;
        kv.value = value;
        kv.modRevision = next();
        if (kv.createRevision == 0)
            kv.createRevision = kv.modRevision;
        kv.lease = lease;
        return mirror::EtcdEvent{false, kv};
    }
    mirror::EtcdEvent remove(const std::string& suffix)
    {
        mirror::EtcdEvent event{true, m_Keys[suffix]};
        m_Keys.erase(suffix);
        event.kv.modRevision = next();
        return event;
    }
    // The changes until endTransaction share one revision.
    void beginTransaction() { m_Transaction = 1; }
    void endTransaction() { m_Transaction = 0; }
    bool has(const std::string& suffix) const { return m_Keys.count(suffix) != 0; }
    std::vector<mirror::EtcdKeyValue> all() const
    {
        std::vector<mirror::EtcdKeyValue> kvs;
        for (const auto& [suffix, kv] : m_Keys)
            kvs.push_back(kv);
        return kvs;
    }
    int64_t revision() const { return m_Revision; }

private:
    int64_t next()
    {
        if (m_Transaction == 0 || m_Transaction++ == 1)
            ++m_Revision;
        return m_Revision;
    }

    std::map<std::string, mirror::EtcdKeyValue> m_Keys;
    int64_t m_Revision = 1;
    int m_Transaction = 0;
};

// A view, an import into a fake table, and the etcd they follow.
struct ImportFixture {
    explicit ImportFixture(mirror::ImportBounds bounds = mirror::ImportBounds(),
                           std::chrono::microseconds delay = std::chrono::microseconds(0))
        : view(kHosts, "own", bounds, reporter, wakeup), table(delay),
          import(view, "own", table.sender(), reporter)
    {
        view.replaceAll({}, 1);
    }

    void apply(const std::vector<mirror::EtcdEvent>& events)
    {
        view.apply(events, etcd.revision());
        import.update(view.takeChanges());
    }
    void readAll()
    {
        view.replaceAll(etcd.all(), etcd.revision());
        import.update(view.takeChanges());
    }
    bool publish(LocalImport::Clock::time_point now = LocalImport::Clock::now())
    {
        return import.apply(now);
    }

    mirror::Reporter reporter;
    mirror::Wakeup wakeup;
    mirror::FleetView view;
    FakeEtcd etcd;
    FakeTable table;
    LocalImport import;
};

std::string Describe(const mirror::DesiredFleet& fleet)
{
    std::string text;
    for (const auto& [folded, mapping] : fleet)
        text += folded + " = " + mapping.localKey + " @" + std::to_string(mapping.modRevision) +
                " " + mirror::Printable(mapping.content) + "\n";
    return text;
}

// Random batches of every kind of event (mappings put and deleted, in
// several letter cases, with contents the table cannot take; name keys
// claimed, lost, taken over in another spelling; this host's own keys;
// several changes at one revision, as a transaction makes them), now and
// then a whole read: after each batch the rows equal a rebuild of the
// whole desired fleet from the view, and after publishing the table holds it.
TEST(LocalImport, EventsAppliedKeyByKeyEqualARebuildOfTheWholeFleet)
{
    const std::vector<std::string> names = {"A", "a", "B", "own", "Own", "C\x01"};
    const std::vector<std::string> keys = {"k1", "K1", "k2", "x/y", "X/y", "bad\x02"};
    const std::vector<std::string> contents = {"v1", "v2", "two words", std::string("z\0z", 3)};
    for (unsigned seed = 0; seed < 6; ++seed) {
        const size_t bound = seed % 2 == 0 ? 50000 : 5;
        std::mt19937 random(seed);
        ImportFixture fixture(mirror::ImportBounds{bound, size_t(1) << 20});
        auto pick = [&](const std::vector<std::string>& from) {
            return from[random() % from.size()];
        };
        for (int batch = 0; batch < 500; ++batch) {
            std::vector<mirror::EtcdEvent> events;
            if (random() % 3 == 0)
                fixture.etcd.beginTransaction();
            for (int i = 0, n = 1 + random() % 6; i < n; ++i) {
                std::string name = pick(names);
                unsigned kind = random() % 10;
                if (kind == 0)
                    events.push_back(fixture.etcd.put(name, name, random() % 4 == 0 ? 0 : 7));
                else if (kind == 1 && random() % 4 == 0 && fixture.etcd.has(name))
                    events.push_back(fixture.etcd.remove(name));
                std::string suffix = name + "/" + pick(keys);
                if (kind < 7)
                    events.push_back(fixture.etcd.put(suffix, pick(contents)));
                else if (fixture.etcd.has(suffix))
                    events.push_back(fixture.etcd.remove(suffix));
            }
            fixture.etcd.endTransaction();
            fixture.apply(events);
            // As the watch does when room comes or a name changes hands.
            if (fixture.view.wantsRead() || batch % 50 == 49)
                fixture.readAll();
            const mirror::DesiredFleet rebuilt =
                mirror::BuildDesiredFleet(fixture.view.snapshot(), "own", fixture.reporter);
            ASSERT_EQ(Describe(rebuilt), Describe(fixture.import.desired()))
                << "seed " << seed << ", batch " << batch;
            if (batch % 10 == 0) {
                ASSERT_TRUE(fixture.publish());
                std::map<std::string, std::string> expected;
                for (const auto& [folded, mapping] : rebuilt)
                    expected[folded] = mapping.content;
                ASSERT_EQ(expected, fixture.table.folded()) << "batch " << batch;
            }
        }
    }
}

// Many changes to the same keys on eight connections: every key gets its
// contents in the order they were written, the last one last, while several
// requests are in flight at once; a daemon that cannot be reached for a
// while changes nothing in that.
TEST(LocalImport, PublishesRunSideBySideAndKeepEachKeysOrder)
{
    ImportFixture fixture(mirror::ImportBounds(), std::chrono::microseconds(200));
    fixture.apply({fixture.etcd.put("A", "A", 7)});
    const int kKeys = 40, kRounds = 12;
    std::mt19937 random(7);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<mirror::EtcdEvent> events;
        for (int key = 0; key < kKeys; ++key)
            if (round == 0 || random() % 2 == 0)
                events.push_back(
                    fixture.etcd.put("A/key" + std::to_string(key), "r" + std::to_string(round)));
        fixture.apply(events);
        fixture.table.setReachable(round % 4 != 2);
        // Slices as short as the main loop's, so that work is left over.
        auto now = LocalImport::Clock::now();
        fixture.import.apply(now, now + std::chrono::milliseconds(1 + random() % 3));
    }
    fixture.table.setReachable(true);
    ASSERT_TRUE(fixture.publish());
    ASSERT_FALSE(fixture.import.unfinished());
    EXPECT_GT(fixture.table.mostAtOnce(), 1);
    EXPECT_LE(fixture.table.mostAtOnce(), int(LocalImport::kConnections));
    const auto history = fixture.table.history();
    const auto rows = fixture.table.folded();
    const mirror::DesiredFleet desired = fixture.import.desired();
    for (int key = 0; key < kKeys; ++key) {
        const std::string local = "fleet/a/key" + std::to_string(key);
        ASSERT_EQ(1u, history.count(local)) << local;
        const std::vector<std::string>& sent = history.at(local);
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_LT(std::stoi(sent[i - 1].substr(1)), std::stoi(sent[i].substr(1)))
                << local << " got " << sent[i - 1] << " before " << sent[i];
        EXPECT_EQ(desired.at(local).content, rows.at(local)) << local;
        EXPECT_EQ(desired.at(local).content, sent.back()) << local;
    }
}

// A publish the daemon refuses is said once however often it is tried again,
// tried again only when due, and said again after everything got in once.
TEST(LocalImport, RefusedPublishesAreTriedAgainWhenDueAndSaidOnce)
{
    ImportFixture fixture;
    fixture.table.refuse("big");
    fixture.apply({fixture.etcd.put("A", "A", 7), fixture.etcd.put("A/1", "big"),
                   fixture.etcd.put("A/2", "small")});
    auto now = LocalImport::Clock::now();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fixture.publish(now));
    const size_t sentFirst = fixture.table.sent();
    EXPECT_FALSE(fixture.import.retryDue(now));
    ASSERT_TRUE(fixture.publish(now + std::chrono::seconds(1))); // not due yet
    EXPECT_EQ(sentFirst, fixture.table.sent());
    auto later = now + std::chrono::seconds(LocalImport::kRetrySeconds + 1);
    EXPECT_TRUE(fixture.import.retryDue(later));
    ASSERT_TRUE(fixture.publish(later));
    EXPECT_EQ(sentFirst + 1, fixture.table.sent());
    fixture.table.refuse("");
    ASSERT_TRUE(fixture.publish(later + std::chrono::seconds(LocalImport::kRetrySeconds + 1)));
    EXPECT_EQ("big", fixture.table.folded().at("fleet/a/1"));
    fixture.table.refuse("big2");
    fixture.apply({fixture.etcd.put("A/1", "big2")});
    ASSERT_TRUE(fixture.publish(later));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::regex refused("the local daemon refused to store \"fleet/A/1\"");
    EXPECT_EQ(2, std::distance(std::sregex_iterator(err.begin(), err.end(), refused),
                               std::sregex_iterator()))
        << err;
}

// The table compared with what was published: a row a program overwrote or
// deleted is put back, one it planted is deleted, the others are left alone.
TEST(LocalImport, AComparisonWithTheTablePutsBackWhatProgramsChanged)
{
    ImportFixture fixture;
    fixture.apply({fixture.etcd.put("A", "A", 7), fixture.etcd.put("A/1", "one"),
                   fixture.etcd.put("A/2", "two"), fixture.etcd.put("A/3", "three")});
    ASSERT_TRUE(fixture.publish());
    const size_t sent = fixture.table.sent();
    mirror::FleetRows rows;
    rows["fleet/A/1"] = mirror::ContentHash("spoiled");
    rows["fleet/A/3"] = mirror::ContentHash("three");
    rows["Fleet/planted"] = mirror::ContentHash("x");
    auto planted = fixture.import.compare(rows);
    EXPECT_EQ(std::vector<std::string>{"Fleet/planted"}, planted);
    EXPECT_FALSE(fixture.import.holds("fleet/A/1", std::string("one")));
    EXPECT_TRUE(fixture.import.holds("fleet/A/3", std::string("three")));
    ASSERT_TRUE(fixture.import.finishReconcile(planted, LocalImport::Clock::now()));
    // A/1 and A/2 published again, the planted row deleted, A/3 untouched.
    EXPECT_EQ(sent + 3, fixture.table.sent());
    EXPECT_TRUE(fixture.import.holds("fleet/A/1", std::string("one")));
    EXPECT_TRUE(fixture.import.holds("fleet/A/2", std::string("two")));
}

// An import of more than 10,000 keys says every 5 s how far it got, and at
// the end how long it took; a smaller one says nothing.
TEST(LocalImport, ALargeImportSaysHowItGoes)
{
    const size_t kLarge = mirror::Progress::kMinKeys + 1;
    for (size_t count : {mirror::Progress::kMinKeys, kLarge}) {
        // About 6 s for the large import on eight connections.
        ImportFixture fixture(mirror::ImportBounds(),
                              std::chrono::microseconds(count == kLarge ? 4800 : 0));
        std::vector<mirror::EtcdEvent> events{fixture.etcd.put("A", "A", 7)};
        for (size_t i = 0; i < count; ++i)
            events.push_back(fixture.etcd.put("A/" + std::to_string(i), "content"));
        fixture.apply(events);
        testing::internal::CaptureStderr();
        auto until = LocalImport::Clock::now() + std::chrono::seconds(60);
        while (fixture.import.apply(LocalImport::Clock::now(),
                                    LocalImport::Clock::now() + std::chrono::milliseconds(50)) &&
               fixture.import.unfinished() && LocalImport::Clock::now() < until) {
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count, fixture.table.folded().size());
        const std::regex line("importing into the local table: [0-9]+ of " + std::to_string(count) +
                              " keys, [0-9]+ keys/s, about [0-9]+ s left\n");
        const std::regex last("importing into the local table: " + std::to_string(count) +
                              " keys done in [0-9.]+ s\n");
        if (count == kLarge) {
            EXPECT_TRUE(std::regex_search(err, line)) << err;
            EXPECT_TRUE(std::regex_search(err, last)) << err;
        } else {
            EXPECT_EQ(std::string::npos, err.find("importing")) << err;
        }
    }
}

} // namespace
