/*
 * Checks refuseOrigin, which returns a reason when an Origin is refused and nothing when it may
 * pass. An origin passes if its host is loopback, or if its host and port equal those of the Host
 * header and the host is an IP literal or one of the machine's own names. The last test takes
 * those names from machineHostNames() and feeds them back into the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/http/origin_check.hpp"

namespace orvik::mcp {
namespace {

struct OriginCase {
  const char* origin;
  const char* host;
  bool allowed;
};

TEST(OriginCheckTest, DecidesByHostAndLoopback) {
  const OriginCase cases[] = {
      // Same origin: host and port equal the Host header's.
      {"http://192.168.1.20:3000", "192.168.1.20:3000", true},
      {"http://box.lan:3000", "BOX.lan:3000", true},
      {"http://box.lan", "box.lan", true},
      {"http://box.lan:80", "box.lan", true},
      {"http://box.lan/", "box.lan", true},
      {"http://[fe80::1]:3000", "[fe80::1]:3000", true},
      // Loopback origins, whatever the Host.
      {"http://localhost:5173", "192.168.1.20:3000", true},
      {"http://LOCALHOST", "", true},
      {"http://127.0.0.1:8080", "box.lan:3000", true},
      {"https://127.8.9.10", "box.lan:3000", true},
      {"http://[::1]:3000", "box.lan:3000", true},
      // Other sites.
      {"http://evil.example", "192.168.1.20:3000", false},
      {"https://evil.example:3000", "192.168.1.20:3000", false},
      {"http://box.lan:8080", "box.lan:3000", false},
      {"http://box.lan:3000", "box.lan:3001", false},
      {"https://box.lan", "box.lan", false},  // 443 against 80
      {"http://box.lan", "box.lan:3000", false},
      {"http://box.lan.evil.example:3000", "box.lan:3000", false},
      {"http://localhost.evil.example", "box.lan:3000", false},
      {"http://128.0.0.1", "box.lan:3000", false},
      {"http://[::2]", "box.lan:3000", false},
      {"http://box.lan:3000", "", false},
      {"http://box.lan:3000", "user@box.lan:3000", false},
      // Opaque and unparseable origins.
      {"null", "192.168.1.20:3000", false},
      {"null", "localhost:3000", false},
      {"", "localhost:3000", false},
      {"localhost:3000", "localhost:3000", false},
      {"http://", "localhost:3000", false},
      {"http://user@localhost:3000", "localhost:3000", false},
      {"http://localhost:3000/page", "localhost:3000", false},
      {"http://localhost:3000?x", "localhost:3000", false},
      {"http://localhost:99999", "localhost:99999", false},
      {"http://local host", "localhost:3000", false},
      // A page whose own name was rebound to this machine's address: Origin
      // equals Host, but only IP literals and this machine's names prove it.
      {"http://evil.example:3000", "evil.example:3000", false},
      {"http://evil.example", "EVIL.example", false},
      {"http://box.lan.evil.example:3000", "box.lan.evil.example:3000", false},
      {"http://lan:3000", "lan:3000", false},
      {"http://192.0.2.7:3000", "192.0.2.7:3000", true},
      {"http://box.lan.local:3000", "box.lan.local:3000", true},
  };
  // The capitals in the second name show that case is ignored, as "box.lan.local" has to match it.
  // Names match as a whole: "lan" is refused although "box.lan" ends in it.
  const std::vector<std::string> ownNames = {"box.lan", "BOX.lan.local"};
  for (const auto& c : cases) {
    auto refusal = refuseOrigin(c.origin, c.host, ownNames);
    // A returned value is a refusal, hence the negation.
    EXPECT_EQ(!refusal.has_value(), c.allowed)
        << "Origin: " << c.origin << " Host: " << c.host << (refusal ? " -> " + *refusal : std::string());
    if (refusal) {
      EXPECT_FALSE(refusal->empty());
    }
  }
}

TEST(OriginCheckTest, WithoutOwnNamesOnlyAddressesAndLoopbackPass) {
  // No names are passed here, so box.lan is refused even though Origin and Host agree.
  EXPECT_TRUE(refuseOrigin("http://box.lan:3000", "box.lan:3000").has_value());
  EXPECT_FALSE(refuseOrigin("http://10.0.0.5:3000", "10.0.0.5:3000").has_value());
  EXPECT_FALSE(refuseOrigin("http://localhost:3000", "evil.example:3000").has_value());
}

TEST(OriginCheckTest, TheMachineNamesItsHostAndItsLocalName) {
  auto names = machineHostNames();
  // Stops the test before names[0] and names[1] are read from a shorter list.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], names[0] + ".local");
  // A host called "pc" would give "pc" and "pc.local", and a page served under "pc" must then
  // pass.
  EXPECT_FALSE(refuseOrigin("http://" + names[0] + ":3000", names[0] + ":3000", names).has_value());
}

}  // namespace
}  // namespace orvik::mcp
