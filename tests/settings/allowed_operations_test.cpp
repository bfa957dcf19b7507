/*
 * Pins how a comma-separated value becomes a set of permitted operations, and the exact text given
 * when it is refused. Each test walks a table through readAllowedOperations: the first compares
 * the names read back from the policy, the second the whole error message. The messages list the
 * operations too, so adding or reordering one touches both tables and kNames.
 */
#include "settings/allowed_operations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::settings {
namespace {

const std::string kNames = "power-off, reboot, query-led-status, led-off, led-on";

// Names come back in the order of kNames, not of the input: "led-on,led-off,query-led-status"
// yields query-led-status, led-off, led-on. Blanks and tabs around a name are dropped and a
// repeated name counts once.
TEST(AllowedOperationsTest, ListsOfNamesAreRead) {
  const struct {
    const char* value;
    std::vector<std::string> allowed;
  } cases[] = {
      {"query-led-status", {"query-led-status"}},
      {"led-on,led-off,query-led-status", {"query-led-status", "led-off", "led-on"}},
      {" reboot , \tled-on\t", {"reboot", "led-on"}},
      {"reboot,reboot", {"reboot"}},
      {"power-off,reboot,query-led-status,led-off,led-on",
       {"power-off", "reboot", "query-led-status", "led-off", "led-on"}},
  };
  for (const auto& c : cases) {
    const auto policy = readAllowedOperations(c.value);
    ASSERT_TRUE(policy) << c.value << ": " << policy.error().message();
    EXPECT_EQ(policy->allowedNames(), c.allowed) << c.value;
  }
}

// Only commas separate, so "led-on;led-off" is quoted as one unknown name. An unknown name is
// quoted alone, an empty entry with the whole value.
TEST(AllowedOperationsTest, AnythingElseIsRefusedWithWhy) {
  const std::string unknown = "unknown operation \"";
  const std::string theOperations = "\"; the operations are " + kNames;
  const struct {
    const char* value;
    std::string error;
  } cases[] = {
      {"", "set but empty; name the operations this service may perform, among " + kNames},
      {" \t ", "set but empty; name the operations this service may perform, among " + kNames},
      {"shutdown", unknown + "shutdown" + theOperations},
      {"Reboot", unknown + "Reboot" + theOperations},
      {"led-on,power_off", unknown + "power_off" + theOperations},
      {"led-on;led-off", unknown + "led-on;led-off" + theOperations},
      {"led on", unknown + "led on" + theOperations},
      {"reboot,,led-on", "empty entry in \"reboot,,led-on\"; separate the names by single commas"},
      {"reboot,", "empty entry in \"reboot,\"; separate the names by single commas"},
      {",reboot", "empty entry in \",reboot\"; separate the names by single commas"},
      {"reboot, ,led-on", "empty entry in \"reboot, ,led-on\"; separate the names by single commas"},
  };
  for (const auto& c : cases) {
    const auto policy = readAllowedOperations(c.value);
    ASSERT_FALSE(policy) << c.value;
    EXPECT_EQ(policy.error().message(), c.error) << c.value;
  }
}

}  // namespace
}  // namespace orvik::settings
