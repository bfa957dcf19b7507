// What the service manager hands a service it starts, in the environment:
// where its notification socket is, and how often it expects watchdog pings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvik::notify {

inline constexpr const char* kNotifySocketEnv = "NOTIFY_SOCKET";
inline constexpr const char* kWatchdogUsecEnv = "WATCHDOG_USEC";
inline constexpr const char* kWatchdogPidEnv = "WATCHDOG_PID";

// Returns a variable's value, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// This process's environment.
const char* processEnvironment(const char* name);

// The notification socket's address as NOTIFY_SOCKET gives it; nothing when
// the variable is unset, which means nobody listens.
std::optional<std::string> notifySocketAddress(const EnvironmentLookup& lookup);

// How soon after a ping the service manager wants the next one: nothing when
// WATCHDOG_USEC is unset, or when WATCHDOG_PID is set and names another
// process than `self` (the variables were meant for another, say a parent
// that started this one). An error when WATCHDOG_USEC is not a whole number
// of microseconds above zero, or WATCHDOG_PID is not a process id.
Result<std::optional<std::chrono::microseconds>> watchdogInterval(const EnvironmentLookup& lookup, pid_t self);

}  // namespace orvik::notify
