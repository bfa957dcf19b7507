/*
 * Writes strings as JSON literals and converts between instants and RFC 3339 text. Formatting
 * relies on the C library's local time, while parsing checks the fields itself and counts days
 * with daysFromCivil, independent of the process's time zone. Both directions work in whole
 * seconds.
 */
#include "zlog/json_format.hpp"

#include <cstdio>
#include <ctime>

#include "json/quote.hpp"

namespace orvik::zlog {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr json::QuoteStyle kRecord{.del = true};
  json::appendQuoted(out, text, kRecord);
}

std::string formatRfc3339Local(std::chrono::system_clock::time_point when) {
  // Rounds down, also before 1970: half a second before the epoch belongs to second -1, where
  // truncation would give 0.
  auto secs = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  long off = tm.tm_gmtoff;
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The sign was taken off first, so quotient and remainder are not negative: -12600 seconds
  // becomes 210 minutes and prints "-03:30".
  off /= 60;  // RFC 3339 offsets have minute precision
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 60, off % 60);
  return out.append(buf, static_cast<std::size_t>(n));
}

// Days since 1970-01-01, negative before it. The date is not checked here. For 2000-03-01, era is
// 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Howard Hinnant's algorithm: shift the year to start in March so that the
  // leap day is the last day of the shifted year.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe 399.
  // January of year 0 gets here.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isValidDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

namespace {

bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  // Checked before any character is read, so callers may pass a position beyond the end.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parseRfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test must precede the direct indexing; 20 characters is the shortest form, ending
  // in "Z".
  if (!readDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
      text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
      text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // A leap second, written as 60, is refused.
  if (!isValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!readDigits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !readDigits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60;
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Trailing text after the zone makes the whole input invalid.
  if (pos != text.size()) return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time minus offset is UTC: 01:00:00+01:00 on 1970-01-01 gives 3600 - 3600 = 0.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace orvik::zlog
