/*
 * Reads the service manager's variables through the lookup passed in and turns their text into an
 * address or a checked interval, settling whom the interval is meant for before parsing it.
 */
#include "notify/environment.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace orvik::notify {
namespace {

// A whole decimal number without sign, spaces or anything after it.
std::optional<std::uint64_t> readWholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

std::optional<std::string> notifySocketAddress(const EnvironmentLookup& lookup) {
  const char* value = lookup(kNotifySocketEnv);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::optional<std::chrono::microseconds>> watchdogInterval(const EnvironmentLookup& lookup, pid_t self) {
  using Interval = std::optional<std::chrono::microseconds>;
  const char* usec = lookup(kWatchdogUsecEnv);
  if (usec == nullptr) return Interval{};
  if (const char* pid = lookup(kWatchdogPidEnv)) {
    const auto owner = readWholeNumber(pid);
    // The range is checked before the cast: with a 32-bit pid_t, 4294967303 would otherwise turn
    // into 7 and could match `self`.
    if (!owner || *owner == 0 || *owner > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
      return Error(std::string(kWatchdogPidEnv) + "=\"" + pid + "\": not a process id");
    }
    // Returns before the interval is parsed, so a malformed WATCHDOG_USEC meant for another
    // process is no error here.
    if (static_cast<pid_t>(*owner) != self) return Interval{};
  }
  const auto micros = readWholeNumber(usec);
  // The duration's count is signed, so a value above its maximum would turn negative in the cast
  // below.
  if (!micros || *micros == 0 ||
      *micros > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::microseconds::rep>::max())) {
    return Error(std::string(kWatchdogUsecEnv) + "=\"" + usec + "\": not a whole number of microseconds above 0");
  }
  return Interval{std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*micros))};
}

}  // namespace orvik::notify
