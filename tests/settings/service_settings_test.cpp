/*
 * Checks how the service's settings are built from environment variables. Each test hands
 * readServiceSettings a lookup made by environment() and a user id, then looks at the settings or
 * at the error message. The token tests also write real files to a temporary directory, since
 * owner and mode are part of what is checked. The process's own environment is left alone.
 */
#include "settings/service_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;

// A fixed environment in place of the process's.
EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  // The closure owns the map, so a returned pointer stays good as long as that closure does. An
  // absent name gives nullptr while a name set to "" gives a pointer to an empty string; the tests
  // below rely on that difference between unset and set but empty.
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ServiceSettingsTest, NothingSetKeepsEveryAddressOnPort3000AndNoToken) {
  const auto settings = readServiceSettings(environment({}), ::geteuid());
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->listenAddress, ":3000");
  EXPECT_FALSE(settings->accessToken);
}

TEST(ServiceSettingsTest, OtherVariablesAreNotRead) {
  // Names must match exactly, case included: if orvik_mcp_listen were taken for ORVIK_MCP_LISTEN,
  // its value x has no port and the read would fail.
  const auto settings = readServiceSettings(
      environment({{"ORVIK_MCP_PORT", "1"}, {"orvik_mcp_listen", "x"}, {"QIVAPP_API_GATEWAY_ADDRESS", "x"}}),
      ::geteuid());
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->listenAddress, ":3000");
  EXPECT_FALSE(settings->accessToken);
}

TEST(ServiceSettingsTest, ListenAddressIsTakenWhenValidAndNamedWhenNot) {
  // A variable that is set but empty is refused and does not fall back to :3000.
  struct {
    const char* value;
    bool taken;
  } cases[] = {{"127.0.0.1:3000", true}, {"[::1]:3000", true}, {":8080", true}, {"", false},
               {"127.0.0.1", false},     {"::1:3000", false}};
  for (const auto& c : cases) {
    const auto settings = readServiceSettings(environment({{"ORVIK_MCP_LISTEN", c.value}}), ::geteuid());
    if (c.taken) {
      ASSERT_TRUE(settings) << c.value << ": " << settings.error().message();
      EXPECT_EQ(settings->listenAddress, c.value);
      continue;
    }
    ASSERT_FALSE(settings) << c.value;
    // Just the start is compared; the reasons that can follow are covered by ListenAddressTest.
    EXPECT_TRUE(
        settings.error().message().starts_with(std::string("ORVIK_MCP_LISTEN: listen address \"") + c.value + "\": "))
        << settings.error().message();
  }
}

TEST(ServiceSettingsTest, TheOperationPolicyIsAllFiveUnlessSetAndNamedWhenBad) {
  const auto unset = readServiceSettings(environment({}), ::geteuid());
  ASSERT_TRUE(unset) << unset.error().message();
  EXPECT_TRUE(unset->allowedOperations.allowsAll());

  const auto set =
      readServiceSettings(environment({{"ORVIK_MCP_ALLOWED_OPERATIONS", "query-led-status, led-on"}}), ::geteuid());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->allowedOperations.allowedNames(), (std::vector<std::string>{"query-led-status", "led-on"}));

  // One unknown name refuses the whole list, though led-on by itself is valid.
  const auto bad = readServiceSettings(environment({{"ORVIK_MCP_ALLOWED_OPERATIONS", "led-on,shutdown"}}), ::geteuid());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "ORVIK_MCP_ALLOWED_OPERATIONS: unknown operation \"shutdown\"; the operations are power-off, reboot, "
            "query-led-status, led-off, led-on");
}

TEST(ServiceSettingsTest, MetricsAreOffUnlessSwitchedOnAndABadSwitchIsNamed) {
  const auto unset = readServiceSettings(environment({}), ::geteuid());
  ASSERT_TRUE(unset) << unset.error().message();
  EXPECT_FALSE(unset->metrics);

  // Letter case is ignored (ON, Yes, No) but blanks are not trimmed, so " on" is refused, and the
  // quotes in the message make that blank visible.
  const struct {
    const char* value;
    std::optional<bool> on;  // nothing: refused
    std::string error;
  } cases[] = {
      {"on", true, ""},
      {"1", true, ""},
      {"true", true, ""},
      {"yes", true, ""},
      {"ON", true, ""},
      {"Yes", true, ""},
      {"off", false, ""},
      {"0", false, ""},
      {"false", false, ""},
      {"No", false, ""},
      {"", std::nullopt, "ORVIK_MCP_METRICS: set but empty; use on or off (or 1/0, true/false, yes/no)"},
      {"2", std::nullopt, "ORVIK_MCP_METRICS: \"2\" is not a switch; use on or off (or 1/0, true/false, yes/no)"},
      {" on", std::nullopt, "ORVIK_MCP_METRICS: \" on\" is not a switch; use on or off (or 1/0, true/false, yes/no)"},
      {"enabled", std::nullopt,
       "ORVIK_MCP_METRICS: \"enabled\" is not a switch; use on or off (or 1/0, true/false, yes/no)"},
  };
  for (const auto& c : cases) {
    const auto settings = readServiceSettings(environment({{"ORVIK_MCP_METRICS", c.value}}), ::geteuid());
    // This asks whether a value is expected at all, not whether it is true: the row for off holds
    // false and still goes this way.
    if (c.on) {
      ASSERT_TRUE(settings) << c.value << ": " << settings.error().message();
      EXPECT_EQ(settings->metrics, *c.on) << c.value;
      continue;
    }
    ASSERT_FALSE(settings) << c.value;
    EXPECT_EQ(settings.error().message(), c.error);
  }
}

class TokenSettingTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp_;
  // Initialised from temp_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path dir_ = temp_.path();
};

TEST_F(TokenSettingTest, ATokenFileSetsTheTokenRequestsMustPresent) {
  const fs::path path = dir_ / "token";
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the mode is set and the token read. The chmod is needed because a new file's mode
  // depends on the umask; with 022 it would be 0644, which is refused.
  std::ofstream(path) << "s3cr3t\n";
  ::chmod(path.c_str(), 0600);
  const auto settings = readServiceSettings(
      environment({{"ORVIK_MCP_TOKEN_FILE", path.string()}, {"ORVIK_MCP_LISTEN", "127.0.0.1:3000"}}), ::geteuid());
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_TRUE(settings->accessToken);
  EXPECT_TRUE(settings->accessToken->allows("Bearer s3cr3t"));
  // The final newline belongs to the file, not to the token, so a header value carrying it does
  // not match.
  EXPECT_FALSE(settings->accessToken->allows("Bearer s3cr3t\n"));
  EXPECT_EQ(settings->listenAddress, "127.0.0.1:3000");
}

TEST_F(TokenSettingTest, ABadTokenFileIsAnErrorNamingTheVariable) {
  const fs::path open = dir_ / "open";
  std::ofstream(open) << "s3cr3t\n";
  ::chmod(open.c_str(), 0644);
  const fs::path empty = dir_ / "empty";
  std::ofstream(empty) << "";
  ::chmod(empty.c_str(), 0600);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "ORVIK_MCP_TOKEN_FILE: set but empty; name the access token file"},
      {(dir_ / "missing").string(), "ORVIK_MCP_TOKEN_FILE: access token file " + (dir_ / "missing").string() +
                                        ": cannot open: No such file or directory"},
      {empty.string(), "ORVIK_MCP_TOKEN_FILE: access token file " + empty.string() + ": empty"},
      {open.string(), "ORVIK_MCP_TOKEN_FILE: access token file " + open.string() +
                          ": mode 0644 lets others than its owner read or change it; make it 0600 or 0400 (chmod 600 " +
                          open.string() + ")"},
  };
  for (const auto& c : cases) {
    const auto settings = readServiceSettings(environment({{"ORVIK_MCP_TOKEN_FILE", c.path}}), ::geteuid());
    ASSERT_FALSE(settings) << c.path;
    EXPECT_EQ(settings.error().message(), c.error);
    // The service prints this message when it refuses to start, so it must not quote the token.
    EXPECT_EQ(settings.error().message().find("s3cr3t"), std::string::npos);
  }
}

TEST_F(TokenSettingTest, TheTokenFileMustBelongToTheServicesUser) {
  const fs::path path = dir_ / "token";
  std::ofstream(path) << "s3cr3t\n";
  ::chmod(path.c_str(), 0600);
  // Asking for the next user id, instead of changing the file's owner, needs no root rights.
  const auto settings = readServiceSettings(environment({{"ORVIK_MCP_TOKEN_FILE", path.string()}}), ::geteuid() + 1);
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().message().find("not by the service's user"), std::string::npos)
      << settings.error().message();
}

}  // namespace
}  // namespace orvik::settings
