// The connection caps' arithmetic, address by address: IPv6 hosts that hold
// a whole /64, and a reserve that many addresses holding a few each cannot
// use up.
#include "mcp/http/connection_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::mcp {
namespace {

using boost::asio::ip::make_address;

// Takes up to `count` slots for `address`; returns how many it got.
std::size_t take(ConnectionLimiter& limiter, const std::string& address, std::size_t count,
                 std::vector<ConnectionLimiter::Slot>& held) {
  std::size_t got = 0;
  for (; got < count; ++got) {
    auto [slot, refusal] = limiter.tryTake(make_address(address));
    if (!slot) break;
    held.push_back(std::move(*slot));
  }
  return got;
}

TEST(ConnectionLimiterTest, TheAddressesOfOneIPv6Slash64TogetherHoldNoMoreThanOneAddressMay) {
  ConnectionLimiter limiter(capsForDescriptorLimit(1024));  // 960 in all, 840 per address
  std::vector<ConnectionLimiter::Slot> held;
  EXPECT_EQ(take(limiter, "2001:db8:0:7::1", 600, held), 600u);
  EXPECT_EQ(take(limiter, "2001:db8:0:7::2", 600, held), 240u);  // the /64 is at 840
  EXPECT_EQ(take(limiter, "2001:db8:0:7:ffff::9", 1, held), 0u);
  // Another /64 and an IPv4 client are served.
  EXPECT_EQ(take(limiter, "2001:db8:0:8::1", 1, held), 1u);
  EXPECT_EQ(take(limiter, "192.0.2.1", 1, held), 1u);
  // Giving back makes room in the /64 again.
  held.erase(held.begin(), held.begin() + 10);
  EXPECT_EQ(take(limiter, "2001:db8:0:7::3", 1, held), 1u);
}

TEST(ConnectionLimiterTest, DevicesSharingAnIPv6Slash64KeepTheirOwnCaps) {
  ConnectionLimiter limiter({.total = 64, .perAddress = 48});
  std::vector<ConnectionLimiter::Slot> held;
  EXPECT_EQ(take(limiter, "2001:db8::1", 20, held), 20u);
  EXPECT_EQ(take(limiter, "2001:db8::2", 20, held), 20u);
  EXPECT_EQ(take(limiter, "2001:db8::3", 2, held), 2u);
}

TEST(ConnectionLimiterTest, ThePerAddressCapHoldsInTheReserveToo) {
  ConnectionLimiter limiter({.total = 3, .perAddress = 2});
  std::vector<ConnectionLimiter::Slot> held;
  EXPECT_EQ(take(limiter, "192.0.2.1", 3, held), 2u);
  EXPECT_EQ(take(limiter, "192.0.2.2", 3, held), 1u);
}

TEST(ConnectionLimiterTest, IPv4MappedAddressesCountAsTheirIPv4Address) {
  ConnectionLimiter limiter({.total = 64, .perAddress = 8});
  std::vector<ConnectionLimiter::Slot> held;
  EXPECT_EQ(take(limiter, "::ffff:192.0.2.1", 5, held), 5u);
  EXPECT_EQ(take(limiter, "192.0.2.1", 5, held), 3u);
}

TEST(ConnectionLimiterTest, TheReserveOutlastsManyAddressesHoldingAFewEach) {
  struct Case {
    std::string name;
    std::string prefix;  // of the many addresses; a number follows
  };
  const Case cases[] = {
      {"forty IPv4 addresses", "10.0.1."},
      {"fifty-one addresses of one IPv6 /64", "2001:db8:0:5::"},
      {"fifty-one addresses of as many IPv6 /64s", "2001:db8:1:"},
  };
  for (const auto& c : cases) {
    ConnectionLimiter limiter(capsForDescriptorLimit(1024));
    std::vector<ConnectionLimiter::Slot> held;
    ASSERT_EQ(take(limiter, "10.0.0.1", 840, held), 840u) << c.name;
    const int many = c.prefix == "10.0.1." ? 40 : 51;
    for (int i = 1; i <= many; ++i) {
      const std::string address = c.prefix + std::to_string(i) + (c.prefix == "2001:db8:1:" ? "::1" : "");
      take(limiter, address, 3, held);
    }
    EXPECT_LT(limiter.open(), 960u) << c.name;
    EXPECT_EQ(take(limiter, "192.0.2.7", 1, held), 1u) << c.name;
    EXPECT_EQ(take(limiter, "2001:db8:ff::7", 1, held), 1u) << c.name;
  }
}

}  // namespace
}  // namespace orvik::mcp
