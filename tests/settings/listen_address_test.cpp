/*
 * Checks how a listen address string is judged and split. The first test feeds a table of strings
 * to checkListenAddress, whose Error is false for an accepted address; the others go through
 * readListenAddress, which yields the text, host and port or an error. The last one ties the
 * built-in default to the same parser. The tests share no state.
 */
#include "settings/listen_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/service_settings.hpp"

namespace orvik::settings {
namespace {

struct AddressCase {
  std::string_view address;
  std::string_view why;  // empty: accepted
};

TEST(ListenAddressTest, TakesHostAndPortFormsTheListenerTakes) {
  // Ports 1 and 65535 are taken while 0 and 65536 are refused, which pins both ends of the range.
  // 99999999999 does not fit in 32 bits and must still be reported as out of range, not wrapped to
  // some valid port.
  const AddressCase cases[] = {
      {":3000", ""},
      {"127.0.0.1:3000", ""},
      {"0.0.0.0:3000", ""},
      {"[::1]:3000", ""},
      {"[::]:8080", ""},
      {"[fd00::1:2]:1", ""},
      {"localhost:3000", ""},
      {"orvik-box.local:65535", ""},
      {"", "empty"},
      {"3000", "missing port"},
      {"127.0.0.1", "missing port"},
      {"127.0.0.1:", "missing port"},
      {"[::1]", "missing port"},
      {"[::1]:", "missing port"},
      {"::1:3000", "an IPv6 address must be in brackets"},
      {"::3000", "an IPv6 address must be in brackets"},
      {"127.0.0.1:0", "port 0 would pick a different port at each start"},
      {"127.0.0.1:65536", "port out of range 1-65535"},
      {"127.0.0.1:99999999999", "port out of range 1-65535"},
      {"127.0.0.1:http", "not a host and port"},
      {"127.0.0.1:-1", "not a host and port"},
      {"127.0.0.1:3000 ", "not a host and port"},
      {" 127.0.0.1:3000", "not a host and port"},
      {"user@127.0.0.1:3000", "not a host and port"},
      {"[::1:3000", "not a host and port"},
      {"[zz::1]:3000", "not a host and port"},
      {"[v1.x]:3000", "not a host name or IP address"},
      {"http://127.0.0.1:3000", "not a host and port"},
      {"bad_host:3000", "not a host name or IP address"},
      {"ex%41mple:3000", "not a host name or IP address"},
  };
  for (const auto& c : cases) {
    const Error e = checkListenAddress(c.address);
    if (c.why.empty()) {
      EXPECT_FALSE(e) << '"' << c.address << "\": " << e.message();
      continue;
    }
    ASSERT_TRUE(e) << '"' << c.address << '"';
    // The whole message is compared, so a change to the closing hint has to be made here too.
    EXPECT_EQ(e.message(), "listen address \"" + std::string(c.address) + "\": " + std::string(c.why) +
                               "; expected HOST:PORT such as 127.0.0.1:3000, [::1]:3000, localhost:3000 or "
                               ":3000 (every address)");
  }
}

// What the listener is handed: the host without brackets, the port as a number.
TEST(ListenAddressTest, ReadsTheHostAndPortTheListenerBinds) {
  // Leading zeros do not make the port octal: 00065 is read as 65, not 53.
  const struct {
    std::string_view address;
    std::string_view host;
    std::uint16_t port;
  } cases[] = {
      {":3000", "", 3000},
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"[::1]:3000", "::1", 3000},
      {"[fd00::1:2]:00065", "fd00::1:2", 65},
      {"localhost:65535", "localhost", 65535},
  };
  for (const auto& c : cases) {
    const auto read = readListenAddress(c.address);
    ASSERT_TRUE(read) << c.address << ": " << read.error().message();
    // The text stays as it was written, so [fd00::1:2]:00065 keeps its brackets and zeros there
    // though host and port lose them.
    EXPECT_EQ(read->text, c.address);
    EXPECT_EQ(read->host, c.host) << c.address;
    EXPECT_EQ(read->port, c.port) << c.address;
  }
}

TEST(ListenAddressTest, TheDefaultIsReadLikeAnyOther) {
  const auto read = readListenAddress(kDefaultListenAddress);
  ASSERT_TRUE(read) << read.error().message();
  // Settings built without reading anything must already agree with what parsing the default
  // string gives, so the two cannot drift apart.
  const ServiceSettings defaults;
  EXPECT_EQ(defaults.listenAddress.text, read->text);
  EXPECT_EQ(defaults.listenAddress.host, read->host);
  EXPECT_EQ(defaults.listenAddress.port, read->port);
}

}  // namespace
}  // namespace orvik::settings
