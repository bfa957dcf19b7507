/*
 * Runs refuseOrigin over a table of Origin and Host header values and compares its verdict with
 * the expected one. The function returns nothing when the request may proceed and a reason when it
 * must be refused. The rows cover same-origin requests, loopback origins, foreign sites, and
 * origins that are opaque or cannot be parsed.
 */
#include <gtest/gtest.h>

#include "mcp/origin_check.hpp"

namespace orvik::mcp {
namespace {

// One pair of header values and the verdict on it; an empty host is a case of its own.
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
  };
  for (const auto& c : cases) {
    auto refusal = refuseOrigin(c.origin, c.host);
    // An empty optional means allowed, hence the negation. The refusal text is printed on a
    // mismatch to show which rule fired.
    EXPECT_EQ(!refusal.has_value(), c.allowed)
        << "Origin: " << c.origin << " Host: " << c.host << (refusal ? " -> " + *refusal : std::string());
    if (refusal) {
      // The reason must say something, because the transport tests expect it in the body of the
      // 403 reply.
      EXPECT_FALSE(refusal->empty());
    }
  }
}

}  // namespace
}  // namespace orvik::mcp
