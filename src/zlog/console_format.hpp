// Renders a JSON record as the human-readable console line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::zlog {

struct ConsoleStyle {
  bool colour = true;
  // Callers are shown relative to this directory when it is an absolute path.
  std::string cwd{};
};

// The console line for one JSON record: time, level, caller, message, then
// the other fields sorted with "error" first, ending in a line feed. Fails
// when the record is not a JSON object.
Result<std::string> formatConsoleLine(std::string_view jsonRecord, const ConsoleStyle& style);

// A field value as the console shows it: unchanged when it is plain
// printable ASCII, else a double-quoted literal with backslash escapes.
std::string quoteIfNeeded(std::string_view value);

// True when the environment variable NO_COLOR holds a non-empty value.
bool noColorRequested();

}  // namespace orvik::zlog
