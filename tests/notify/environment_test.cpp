// What the service manager's variables ask for: the watchdog's interval, for
// this process only.
#include "notify/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

namespace orvik::notify {
namespace {

using std::chrono::microseconds;

// A fixed environment in place of the process's.
EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so each pointer it hands out is good for as long as the closure
  // lives. An unset name gives null, while a variable set to nothing gives "".
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The id is passed in, so the expected results don't depend on the process that runs the test.
constexpr pid_t kSelf = 4242;

// A missing WATCHDOG_USEC means no watchdog, not an error, even with a matching WATCHDOG_PID.
// Without WATCHDOG_PID the interval counts for this process; with 4243 against 4242 it is dropped.
// The lower-case name shows that names match by case.
TEST(WatchdogIntervalTest, IsTakenWhenMeantForThisProcess) {
  struct {
    std::map<std::string, std::string> vars;
    std::optional<microseconds> interval;
  } cases[] = {
      {{}, std::nullopt},
      {{{"WATCHDOG_PID", "4242"}}, std::nullopt},
      {{{"WATCHDOG_USEC", "400000"}}, microseconds(400000)},
      {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "4242"}}, microseconds(30000000)},
      {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "4243"}}, std::nullopt},
      {{{"WATCHDOG_USEC", "1"}}, microseconds(1)},
      {{{"NOTIFY_SOCKET", "/run/systemd/notify"}, {"watchdog_usec", "5"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto interval = watchdogInterval(environment(c.vars), kSelf);
    // Two layers are checked: the result must hold no error, and only then is the optional inside
    // it compared, where nullopt is a valid answer.
    ASSERT_TRUE(interval) << interval.error().message();
    EXPECT_EQ(*interval, c.interval) << ::testing::PrintToString(c.vars);
  }
}

// 18446744073709551615 is 2^64 - 1: it fits an unsigned 64-bit integer but not a signed one.
// 99999999999 likewise exceeds a 32-bit pid_t.
TEST(WatchdogIntervalTest, AValueThatIsNoIntervalOrNoProcessIdIsAnError) {
  struct {
    const char* usec;
    const char* pid;  // null: unset
    const char* says;
  } cases[] = {
      {"", nullptr, "WATCHDOG_USEC=\"\": not a whole number of microseconds above 0"},
      {"0", nullptr, "WATCHDOG_USEC=\"0\": not a whole number of microseconds above 0"},
      {"-400000", nullptr, "WATCHDOG_USEC=\"-400000\": "},
      {"400000 ", nullptr, "WATCHDOG_USEC=\"400000 \": "},
      {" 400000", nullptr, "WATCHDOG_USEC=\" 400000\": "},
      {"4e5", nullptr, "WATCHDOG_USEC=\"4e5\": "},
      {"18446744073709551615", nullptr, "WATCHDOG_USEC=\"18446744073709551615\": "},
      {"99999999999999999999999", nullptr, "WATCHDOG_USEC=\"99999999999999999999999\": "},
      {"400000", "", "WATCHDOG_PID=\"\": not a process id"},
      {"400000", "0", "WATCHDOG_PID=\"0\": not a process id"},
      {"400000", "self", "WATCHDOG_PID=\"self\": not a process id"},
      {"400000", "4242x", "WATCHDOG_PID=\"4242x\": not a process id"},
      {"400000", "99999999999", "WATCHDOG_PID=\"99999999999\": not a process id"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars{{"WATCHDOG_USEC", c.usec}};
    // Null leaves the variable unset, which is allowed; "" sets it to an empty value, which must
    // fail.
    if (c.pid != nullptr) vars["WATCHDOG_PID"] = c.pid;
    const auto interval = watchdogInterval(environment(vars), kSelf);
    ASSERT_FALSE(interval) << ::testing::PrintToString(vars);
    EXPECT_TRUE(interval.error().message().starts_with(c.says)) << interval.error().message();
  }
}

TEST(ProcessEnvironmentTest, IsReadAsIs) {
  ::setenv("ORVIK_NOTIFY_TEST_VARIABLE", "x", 1);
  EXPECT_STREQ(processEnvironment("ORVIK_NOTIFY_TEST_VARIABLE"), "x");
  ::unsetenv("ORVIK_NOTIFY_TEST_VARIABLE");
  EXPECT_EQ(processEnvironment("ORVIK_NOTIFY_TEST_VARIABLE"), nullptr);
}

}  // namespace
}  // namespace orvik::notify
