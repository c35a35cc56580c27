// The import bounds on the fleet as the mirror keeps it, without etcd: each
// live host takes its part, what is kept before a read stays ahead of what
// waited, and room that returns asks for a read.
#include "BoundedFleet.h"
#include "HostNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mirror::BoundedFleet;
using mirror::FleetValue;

// A name key held by a lease, created at revision.
FleetValue Name(int64_t revision)
{
    return FleetValue{"", revision, revision, 7};
}

FleetValue Content(const std::string& text)
{
    return FleetValue{text, 100, 100, 7};
}

// A whole read of keys (name keys created at revision 1, contents "x"),
// after the fleet previous.
BoundedFleet Read(const std::vector<std::string>& keys, const BoundedFleet& previous,
                  mirror::ImportBounds bounds)
{
    BoundedFleet read("own", bounds);
    read.startRead(previous);
    for (const std::string& key : keys)
        read.put(key, mirror::IsNameKey(key) ? Name(1) : Content("x"), &previous);
    read.settle();
    return read;
}

std::vector<std::string> Kept(const BoundedFleet& fleet, const std::string& host)
{
    std::vector<std::string> keys;
    for (const auto& [suffix, value] : fleet.entries())
        if (suffix.compare(0, host.size() + 1, host + "/") == 0)
            keys.push_back(suffix);
    return keys;
}

TEST(BoundedFleet, EachLiveHostTakesItsPartAndTheRestWaits)
{
    const mirror::ImportBounds bounds{4, 1 << 20};
    BoundedFleet fleet =
        Read({"A", "A/1", "A/2", "A/3", "B", "B/1", "own", "own/1", "own/2", "own/3"},
             BoundedFleet("own", bounds), bounds);
    // Two live hosts besides this one: two mappings each; own keys unbounded.
    EXPECT_EQ((std::vector<std::string>{"A/1", "A/2"}), Kept(fleet, "A"));
    EXPECT_EQ((std::vector<std::string>{"B/1"}), Kept(fleet, "B"));
    EXPECT_EQ(3u, Kept(fleet, "own").size());
    EXPECT_EQ(1u, fleet.waitingHosts().count("A"));
    EXPECT_FALSE(fleet.wantsRead());

    // B leaves: A's part is the whole bound, and a read is asked for.
    BoundedFleet withoutB = fleet;
    withoutB.erase("B");
    EXPECT_TRUE(Kept(withoutB, "B").empty());
    EXPECT_TRUE(withoutB.wantsRead());

    // A mapping of A leaves: room for the one that waits, found by a read.
    fleet.erase("A/1");
    EXPECT_TRUE(fleet.wantsRead());
    BoundedFleet read = Read({"A", "A/2", "A/3", "B", "B/1", "own"}, fleet, bounds);
    EXPECT_EQ((std::vector<std::string>{"A/2", "A/3"}), Kept(read, "A"));
    EXPECT_FALSE(read.wantsRead());
    EXPECT_EQ(0u, read.waitingHosts().count("A"));
}

TEST(BoundedFleet, BytesBoundTheContentsAndAGrownContentWaits)
{
    BoundedFleet fleet("own", mirror::ImportBounds{100, 20});
    fleet.put("A", Name(1), nullptr);
    fleet.put("A/k", Content("0123456789"), nullptr); // 3 + 10 bytes
    fleet.put("A/l", Content("0123456789"), nullptr); // would make 26
    EXPECT_EQ((std::vector<std::string>{"A/k"}), Kept(fleet, "A"));
    fleet.put("A/k", Content(std::string(30, 'x')), nullptr);
    EXPECT_TRUE(Kept(fleet, "A").empty());
    EXPECT_EQ(1u, fleet.waitingHosts().count("A"));
}

TEST(BoundedFleet, OnlyTheHolderOfANameIsKept)
{
    BoundedFleet fleet("own", mirror::ImportBounds{100, 1 << 20});
    fleet.put("a/planted", Content("no name key"), nullptr);
    fleet.put("B", Name(5), nullptr);
    fleet.put("b", Name(9), nullptr); // a later spelling of the same name
    fleet.put("B/k", Content("x"), nullptr);
    fleet.put("b/k", Content("x"), nullptr);
    EXPECT_TRUE(Kept(fleet, "a").empty());
    EXPECT_EQ(1u, Kept(fleet, "B").size());
    EXPECT_TRUE(Kept(fleet, "b").empty());
    // B's name key goes: the name is b's, whose mappings a read must find.
    fleet.erase("B");
    EXPECT_TRUE(Kept(fleet, "B").empty());
    EXPECT_TRUE(fleet.wantsRead());
    // A name key without a lease holds nothing.
    fleet.put("C", FleetValue{"", 3, 3, 0}, nullptr);
    fleet.put("C/k", Content("x"), nullptr);
    EXPECT_TRUE(Kept(fleet, "C").empty());
}

TEST(BoundedFleet, AReadKeepsWhatWasKeptAheadOfWhatWaited)
{
    const mirror::ImportBounds bounds{2, 1 << 20};
    BoundedFleet fleet = Read({"A", "A/y", "A/z"}, BoundedFleet("own", bounds), bounds);
    fleet.put("A/a", Content("x"), nullptr); // waits: the part is full
    EXPECT_EQ((std::vector<std::string>{"A/y", "A/z"}), Kept(fleet, "A"));
    // The read meets A/a first, in key order, and still keeps y and z.
    BoundedFleet read = Read({"A", "A/a", "A/y", "A/z"}, fleet, bounds);
    EXPECT_EQ((std::vector<std::string>{"A/y", "A/z"}), Kept(read, "A"));
    // A name key the read did not see is gone, and its mappings with it.
    BoundedFleet again = Read({"A/y"}, read, bounds);
    EXPECT_TRUE(Kept(again, "A").empty());
    EXPECT_EQ(0u, again.entries().count("A"));
}

// Mappings kept before a read hold their room until the read meets them;
// one deleted while the read ran is never met, and the room it held back
// must bring a second read for the mappings that waited.
TEST(BoundedFleet, RoomLeftByAMappingDeletedDuringAReadAsksForAnother)
{
    const mirror::ImportBounds bounds{2, 1 << 20};
    BoundedFleet fleet = Read({"A", "A/a", "A/b", "A/c"}, BoundedFleet("own", bounds), bounds);
    ASSERT_EQ((std::vector<std::string>{"A/a", "A/b"}), Kept(fleet, "A"));
    // A/a went before the read reached it: the read keeps A/b, and A/c waits
    // behind the room A/a still held.
    BoundedFleet read = Read({"A", "A/b", "A/c"}, fleet, bounds);
    EXPECT_EQ((std::vector<std::string>{"A/b"}), Kept(read, "A"));
    EXPECT_TRUE(read.wantsRead());
    BoundedFleet again = Read({"A", "A/b", "A/c"}, read, bounds);
    EXPECT_EQ((std::vector<std::string>{"A/b", "A/c"}), Kept(again, "A"));
    EXPECT_FALSE(again.wantsRead());
}

} // namespace
