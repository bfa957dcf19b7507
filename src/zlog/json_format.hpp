// Pieces of the JSON record: string escaping and RFC 3339 timestamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::zlog {

// Appends `text` as a quoted JSON string. Control bytes use the short escapes
// where JSON has them, else \u00xx (0x7F too); valid UTF-8 stays as it is and
// each byte that does not begin a valid sequence becomes \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// RFC 3339 with whole seconds in the process's local zone, "Z" when the zone
// is UTC (offset zero).
std::string formatRfc3339Local(std::chrono::system_clock::time_point when);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
bool isValidDate(int year, int month, int day);

// Seconds since the epoch of an RFC 3339 text ("2025-04-20T02:40:37Z",
// fraction and numeric offset allowed); nothing when it does not parse.
std::optional<std::int64_t> parseRfc3339(std::string_view text);

}  // namespace orvik::zlog
