/*
 * Covers the three confirmation variables as readServiceSettings takes them: which operations need
 * confirming, how long to wait, and what applies when nobody can be asked. Variables come from a
 * map through environment(), so the process's real environment plays no part and cases cannot
 * affect each other. One test fixes the defaults, a table covers accepted and refused values, and
 * the last ties the help text to the same variables.
 */
#include "settings/confirmation_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "settings/command_line.hpp"
#include "settings/service_settings.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::settings::confirmation_settings_test {
namespace {

// Answers in the manner of getenv: null for a name not in the map, and an empty string for one set
// to nothing, a difference the refused cases with "" depend on. The lambda owns the map, so the
// returned pointers last only as long as the lookup that holds it.
EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ConfirmationSettingsTest, UnsetAsksForNothingWaitsFiftySecondsAndRefusesNobody) {
  const auto settings = readServiceSettings(environment({}), ::geteuid());
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_FALSE(settings->confirmation.any());
  EXPECT_FALSE(settings->confirmation.allowUnaskable);
  // Compared with the constant here, while the table below spells out 50. A changed default
  // therefore passes this line but fails each accepted case that sets no timeout.
  EXPECT_EQ(settings->confirmTimeout, kDefaultConfirmTimeout);
}

// Each variable alone or together, and what stops start-up: the message
// names the variable and what is wrong.
TEST(ConfirmationSettingsTest, TakesValidValuesAndNamesWhatIsWrong) {
  // A refused case never has its required, allowUnaskable and timeout read, so those hold fillers
  // such as 0. The limits are tried from both sides at the top: 3600 is taken, 3601 is not. One
  // case sets two variables that conflict: power-off is a known operation, but it is refused for
  // confirmation because ORVIK_MCP_ALLOWED_OPERATIONS leaves it out.
  const struct {
    std::map<std::string, std::string> vars;
    std::vector<std::string> required;  // when taken
    bool allowUnaskable;
    int timeout;
    const char* error;  // null: taken
  } cases[] = {
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", "power-off,reboot"}}, {"power-off", "reboot"}, false, 50, nullptr},
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", " reboot , reboot"}}, {"reboot"}, false, 50, nullptr},
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", "led-on"},
        {"ORVIK_MCP_CONFIRM_TIMEOUT", "5"},
        {"ORVIK_MCP_CONFIRM_UNASKABLE", "allow"}},
       {"led-on"},
       true,
       5,
       nullptr},
      {{{"ORVIK_MCP_CONFIRM_UNASKABLE", "refuse"}}, {}, false, 50, nullptr},
      {{{"ORVIK_MCP_CONFIRM_TIMEOUT", "3600"}}, {}, false, 3600, nullptr},
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", "power-off,shutdown"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_OPERATIONS: unknown operation \"shutdown\"; the operations are power-off, reboot, "
       "query-led-status, led-off, led-on"},
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", "power-off,,reboot"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_OPERATIONS: empty entry in \"power-off,,reboot\"; separate the names by single commas"},
      {{{"ORVIK_MCP_CONFIRM_OPERATIONS", ""}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_OPERATIONS: set but empty; name the operations this service may perform, among power-off, "
       "reboot, query-led-status, led-off, led-on"},
      {{{"ORVIK_MCP_ALLOWED_OPERATIONS", "query-led-status,reboot"},
        {"ORVIK_MCP_CONFIRM_OPERATIONS", "reboot,power-off"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_OPERATIONS: \"power-off\" is not among the operations this service may perform "
       "(ORVIK_MCP_ALLOWED_OPERATIONS); name only those it may perform"},
      {{{"ORVIK_MCP_CONFIRM_TIMEOUT", "0"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_TIMEOUT: \"0\" is not a number of seconds from 1 to 3600"},
      {{{"ORVIK_MCP_CONFIRM_TIMEOUT", "3601"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_TIMEOUT: \"3601\" is not a number of seconds from 1 to 3600"},
      {{{"ORVIK_MCP_CONFIRM_TIMEOUT", "5s"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_TIMEOUT: \"5s\" is not a number of seconds from 1 to 3600"},
      {{{"ORVIK_MCP_CONFIRM_TIMEOUT", ""}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_TIMEOUT: \"\" is not a number of seconds from 1 to 3600"},
      {{{"ORVIK_MCP_CONFIRM_UNASKABLE", "yes"}},
       {},
       false,
       0,
       "ORVIK_MCP_CONFIRM_UNASKABLE: \"yes\" is neither allow nor refuse"},
  };
  for (const auto& c : cases) {
    std::string label;
    // The map iterates in key order, so the label may order the variables differently from the
    // table. A single timeout of 5 gives "ORVIK_MCP_CONFIRM_TIMEOUT=5 ".
    for (const auto& [k, v] : c.vars) label += k + "=" + v + " ";
    // The trace lasts for one pass of the loop, so a failure shows the variables of its own case
    // and no other.
    SCOPED_TRACE(label);
    const auto settings = readServiceSettings(environment(c.vars), ::geteuid());
    if (c.error != nullptr) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().message(), c.error);
      // A refusal carries no settings, so the checks below apply to accepted cases only.
      continue;
    }
    ASSERT_TRUE(settings) << settings.error().message();
    // Compares the names after trimming and merging: " reboot , reboot" gives a single reboot.
    EXPECT_EQ(settings->confirmation.requiredNames(), c.required);
    EXPECT_EQ(settings->confirmation.allowUnaskable, c.allowUnaskable);
    // count() is a bare number, so this also pins the unit: a timeout kept in milliseconds would
    // give 5000 for "5" and fail.
    EXPECT_EQ(settings->confirmTimeout.count(), c.timeout);
  }
}

// The log path plays no part in what is checked, so any text serves. Each fragment includes the
// form of the value after the equals sign, so a change to that form in the help has to be made
// here too.
TEST(ConfirmationSettingsTest, HelpNamesEverySetting) {
  const std::string help = helpText("/log");
  for (const char* name : {"ORVIK_MCP_CONFIRM_OPERATIONS=NAME,NAME,...", "ORVIK_MCP_CONFIRM_TIMEOUT=SECONDS",
                           "ORVIK_MCP_CONFIRM_UNASKABLE=refuse|allow"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace orvik::settings::confirmation_settings_test
