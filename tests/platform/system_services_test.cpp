#include <gtest/gtest.h>

#include <set>

#include "platform/lan_probe.h"
#include "platform/random.h"

namespace nimbrel::platform {
namespace {

TEST(LanProbe, LearnsTheLocalAddressTowardATarget) {
    LanProbe& probe = system_lan_probe();
    // Toward this machine's own loopback the system's route leaves from loopback; nothing is
    // sent either way.
    EXPECT_EQ(probe.local_address_toward("127.0.0.1", 80), "127.0.0.1");
    EXPECT_EQ(probe.local_address_toward("not an address", 80), std::nullopt);
}

TEST(Random, VersionFourUuidsFromTheSystemSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
        seen.insert(std::move(id));
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace nimbrel::platform
