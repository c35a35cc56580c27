// The feed's promise, checked against a model under load: a snapshot at
// revision R followed by every change after R yields the live table, keys
// with their letter case and contents byte for byte, whenever the snapshot
// was taken and whatever its prefix, while many threads publish, delete and
// delete trees at once.
#include "DaemonHelpers.h"
#include "OperatorHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace daemontest;

namespace {

// Folds only the ASCII letters and leaves other bytes as they are, so the result does not depend
// on the locale and bytes that are not UTF-8 survive. The model uses it for map keys.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// Collects six bits per character and emits a byte as soon as eight are held. "//4=" gives 63, 63
// and 56: after the second character 12 bits are held and 0xFF comes out, after the third 10 bits
// and 0xFE comes out. The two bits left are padding and are dropped.
std::string FromBase64(const std::string& text)
{
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned long group = 0;
    int bits = 0;
    for (char c : text) {
        size_t value = kAlphabet.find(c);
        // The '=' padding is not in the alphabet, so it ends the loop here.
        if (value == std::string::npos)
            break;
        // Bits already emitted are never cleared. They move up and out of the unsigned value, and
        // the mask below picks just the byte wanted.
        group = (group << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += (char)((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// A field arrives either as plain text under its name or, encoded, under the name with "_base64"
// added. One of the two has to be present, since operator[] on a const object does not create it.
std::string Text(const nlohmann::json& record, const std::string& name)
{
    if (record.contains(name))
        return record[name].get<std::string>();
    return FromBase64(record[name + "_base64"].get<std::string>());
}

// Matches whole path segments without regard to case: the tree "svc" holds "svc" and "SVC/a/k1"
// but not "svcx/k1". The empty tree holds every key.
bool InTree(const std::string& key, const std::string& tree)
{
    if (tree.empty())
        return true;
    std::string lowerKey = Lower(key);
    std::string lowerTree = Lower(tree);
    // A key shorter than the tree fails the comparison first, so the index into key stays in
    // range.
    return lowerKey.compare(0, lowerTree.size(), lowerTree) == 0 &&
           (key.size() == tree.size() || key[tree.size()] == '/');
}

// Lowered key -> (key as stored, content).
typedef std::map<std::string, std::pair<std::string, std::string>> Model;

// A table as of one revision. TakeSnapshot fills it and CatchUp moves it forward in place; the
// epoch goes back to the daemon with each request for changes.
struct Snapshot {
    std::string epoch;
    unsigned long long revision = 0;
    Model table;
};

// A reply that is not a JSON object yields an empty snapshot at revision 0 and raises no error
// here.
Snapshot TakeSnapshot(unsigned short port, const std::string& prefix)
{
    Snapshot snapshot;
    nlohmann::json body = OperatorGet(port, "/v1/snapshot?prefix=" + prefix).Json();
    if (!body.is_object())
        return snapshot;
    snapshot.epoch = body["epoch"];
    snapshot.revision = body["revision"];
    for (const auto& row : body["mappings"]) {
        std::string key = Text(row, "key");
        // The lowered key makes two spellings of a key one row, while the spelling as stored stays
        // in the value, so the final comparison checks letter case too.
        snapshot.table[Lower(key)] = {key, Text(row, "content")};
    }
    return snapshot;
}

// Applies every change after the snapshot's revision; false on a reply
// that is not a whole feed page.
bool CatchUp(unsigned short port, const std::string& prefix, Snapshot& snapshot)
{
    // Moves on with every change applied, so the next page begins right after the last one of this
    // page. The limit of 1000 pages keeps a feed that always reports more from looping forever.
    unsigned long long since = snapshot.revision;
    for (int page = 0; page < 1000; ++page) {
        OperatorReply reply =
            OperatorGet(port, "/v1/changes?since=" + std::to_string(since) +
                                  "&epoch=" + snapshot.epoch + "&prefix=" + prefix);
        nlohmann::json body = reply.Json();
        if (reply.status != 200 || !body.is_object())
            return false;
        for (const auto& change : body["changes"]) {
            std::string kind = change["kind"];
            std::string key = Text(change, "key");
            if (kind == "put") {
                snapshot.table[Lower(key)] = {key, Text(change, "content")};
            } else if (kind == "delete") {
                snapshot.table.erase(Lower(key));
            } else {
                // Any other kind is taken as the deletion of a tree. Each row is tested by itself,
                // so a tree wider than the snapshot's prefix works too; erase returns the next
                // row, which keeps the walk valid.
                for (auto entry = snapshot.table.begin(); entry != snapshot.table.end();)
                    entry = InTree(entry->second.first, key) ? snapshot.table.erase(entry)
                                                             : std::next(entry);
            }
            since = change["revision"];
        }
        if (!body["more"].get<bool>()) {
            // Taken from the page and not from the last change, because the last page may hold no
            // change, and the test compares this figure with a fresh snapshot's.
            snapshot.revision = body["revision"];
            return true;
        }
    }
    return false;
}

// Four trees, two letters and six digits make 48 spellings of only 24 keys once case is folded, so
// the threads keep hitting each other's rows.
void Churn(unsigned short port, unsigned seed, int operations)
{
    std::mt19937 random(seed);
    const char* const kTrees[] = {"svc", "SVC/a", "svc/A/b", "other"};
    for (int i = 0; i < operations; ++i) {
        std::string key = std::string(kTrees[random() % 4]) + "/" + "kK"[random() % 2] +
                          std::to_string(random() % 6);
        // Of ten values, 0 to 5 publish (0 with bytes that are not UTF-8), 6 to 8 delete one key
        // and 9 deletes a tree.
        unsigned choice = random() % 10;
        if (choice < 6) {
            std::string content = "v" + std::to_string(random());
            if (choice == 0)
                content += "\xFF\xFE"; // not UTF-8: travels as base64
            PublishOn(port, key, content);
        } else if (choice < 9) {
            DeleteOn(port, key);
        } else {
            DeleteTreeOn(port, kTrees[random() % 4]);
        }
    }
}

TEST(FeedModel, ASnapshotAndTheChangesAfterItYieldTheLiveTableUnderConcurrentChanges)
{
    TestDaemon daemon;
    DaemonSettings settings;
    ASSERT_TRUE(daemon.Start(settings));
    const unsigned short port = daemon.Port();
    const unsigned short operatorPort = daemon.OperatorPort();
    // The prefixes as they stand in the URL, with an escaped slash and a trailing one among them.
    // kTreeOf gives the plain form at the same index for the failure message.
    const char* const kPrefixes[] = {"", "svc", "SVC%2Fa", "svc/a/B/"};
    const std::vector<std::string> kTreeOf = {"", "svc", "SVC/a", "svc/a/B"};

    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> writers;
        for (unsigned thread = 0; thread < 8; ++thread)
            writers.emplace_back(Churn, port, 1000 * round + thread, 150);
        // Snapshots taken at different moments of the churn, one per prefix.
        std::vector<Snapshot> snapshots;
        for (const char* prefix : kPrefixes) {
            usleep(20 * 1000);
            snapshots.push_back(TakeSnapshot(operatorPort, prefix));
        }
        // Followers catch up while the churn goes on, then once more after.
        for (size_t i = 0; i < snapshots.size(); ++i)
            ASSERT_TRUE(CatchUp(operatorPort, kPrefixes[i], snapshots[i]))
                << round << " " << kPrefixes[i];
        // From here on nothing changes the table, so a last catch-up and a fresh snapshot must
        // agree on both revision and rows.
        for (std::thread& writer : writers)
            writer.join();
        for (size_t i = 0; i < snapshots.size(); ++i) {
            ASSERT_TRUE(CatchUp(operatorPort, kPrefixes[i], snapshots[i]))
                << round << " " << kPrefixes[i];
            Snapshot live = TakeSnapshot(operatorPort, kPrefixes[i]);
            ASSERT_EQ(live.revision, snapshots[i].revision);
            EXPECT_EQ(snapshots[i].table, live.table)
                << "round " << round << ", prefix " << kTreeOf[i];
        }
    }
}

} // namespace
