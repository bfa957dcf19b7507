// Record levels and the process-wide minimum level.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvik::zlog {

enum class Level : std::int8_t { Trace, Debug, Info, Warn, Error, Fatal, Panic };

// The text records carry for `level` ("trace" ... "panic").
std::string_view levelText(Level level);

// The level a configured name selects: exact, case-sensitive; "debug", "info",
// "warn", "error" and "fatal" select their level, anything else selects info.
Level levelFromConfig(std::string_view name);

// The one minimum level shared by every logger of the process. Records below
// it are dropped before any formatting.
void setGlobalLevel(Level level);
Level globalLevel();

}  // namespace orvik::zlog
