// The order in which a host tries etcd's endpoints.
#include "EtcdGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

const std::vector<std::string> kEndpoints = {"http://e0", "http://e1", "http://e2"};

TEST(MirrorEndpointsTest, EachHostTriesEveryEndpointInTurnFromOneItsNameChooses)
{
    std::map<std::string, int> first;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "h" + std::to_string(i);
        std::vector<std::string> order = mirror::EndpointsForHost(kEndpoints, name);
        ASSERT_EQ(order.size(), kEndpoints.size());
        // A rotation: the others follow the first in the given order.
        size_t start =
            size_t(std::find(kEndpoints.begin(), kEndpoints.end(), order[0]) - kEndpoints.begin());
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(order[k], kEndpoints[(start + k) % kEndpoints.size()]) << name;
        EXPECT_EQ(order, mirror::EndpointsForHost(kEndpoints, name)) << name;
        // Names that differ only in letter case are one host.
        EXPECT_EQ(order, mirror::EndpointsForHost(kEndpoints, "H" + std::to_string(i))) << name;
        ++first[order[0]];
    }
    // Thirty hosts lean on every member, none on one alone.
    ASSERT_EQ(first.size(), kEndpoints.size());
    for (const auto& [endpoint, count] : first)
        EXPECT_GE(count, 5) << endpoint;
    EXPECT_EQ(mirror::EndpointsForHost({"http://only"}, "h1"),
              std::vector<std::string>{"http://only"});
}

} // namespace
