/*
 * Turns one JSON record into a text line, with or without colour codes. formatConsoleLine parses
 * the record, indexes its members by key and takes four known ones out of the index; the render
 * helpers turn these into the leading parts, and whatever is still indexed follows as key=value
 * pairs. Nodes travel as pointers into the parsed document, which has to stay alive until the line
 * is complete. Times are shown in the process's local zone, so the same record can read
 * differently on another machine.
 */
#include "zlog/console_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "base/ascii.hpp"
#include "json/quote.hpp"
#include "zlog/json_format.hpp"
#include "zlog/json_reader.hpp"

namespace orvik::zlog {
namespace {

// SGR codes of the console line.
constexpr int kBold = 1;
constexpr int kRed = 31;
constexpr int kGreen = 32;
constexpr int kYellow = 33;
constexpr int kBlue = 34;
constexpr int kCyan = 36;
constexpr int kDarkGrey = 90;
constexpr int kNoColour = 0;

// With colour off or kNoColour the text comes back without any escape sequence. Otherwise the
// trailing reset ends every attribute, not only the one set here.
std::string colourize(std::string_view text, int code, bool enabled) {
  if (!enabled || code == kNoColour) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code) + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Non-ASCII code points that are not shown as they are: C1 controls, format
// characters, separators other than the ASCII space, private use and
// noncharacters. Unassigned code points count as printable here, which keeps
// the table small at the cost of showing a few of them raw.
bool isPrintableNonAscii(unsigned cp) {
  struct Range {
    unsigned lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  // The mask ignores the plane and the lowest bit: 0x1FFFE and 0x1FFFF both give 0xFFFE, without a
  // table row per plane.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // noncharacters of every plane
  for (const auto& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

std::string quote(std::string_view s) {
  static constexpr json::QuoteStyle kConsole{
      .form = json::QuoteStyle::Form::console,
      .del = true,
      .escapeCodePoint = [](char32_t cp) { return !isPrintableNonAscii(cp); },
  };
  std::string out;
  json::appendQuoted(out, s, kConsole);
  return out;
}

bool isContainer(const json::Node& v) { return v.kind == json::Kind::array || v.kind == json::Kind::object; }

// Only strings go through quoteIfNeeded. An array or object is shown as its own JSON text, since a
// second layer of quotes would escape the ones it already has.
std::string valueText(const json::Node& v) {
  if (v.kind == json::Kind::string) return quoteIfNeeded(v.text);
  return isContainer(v) ? compactSortedJson(v) : scalarText(v);
}

// The text of a part value: strings decoded, anything else as JSON.
std::string plainText(const json::Node& v) { return isContainer(v) ? compactSortedJson(v) : scalarText(v); }

// A string that parses as RFC 3339 is shown again in local time and whole seconds, so a fraction
// disappears. Any other value is shown as it stands rather than rejected.
std::string renderTime(const json::Node* v, bool colour) {
  if (v == nullptr) return colourize("<nil>", kDarkGrey, colour);
  std::string text = plainText(*v);
  if (v->kind == json::Kind::string) {
    if (auto secs = parseRfc3339(text)) {
      text = formatRfc3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(*secs)));
    }
  }
  return colourize(text, kDarkGrey, colour);
}

std::string renderLevel(const json::Node* v, bool colour) {
  if (v == nullptr) return "???";
  struct Abbrev {
    std::string_view text, abbrev;
    int code;
  };
  static constexpr Abbrev kLevels[] = {
      {"trace", "TRC", kBlue}, {"debug", "DBG", kNoColour}, {"info", "INF", kGreen}, {"warn", "WRN", kYellow},
      {"error", "ERR", kRed},  {"fatal", "FTL", kRed},      {"panic", "PNC", kRed},
  };
  std::string text = plainText(*v);
  std::string lower = ascii::lower(text);
  for (const auto& l : kLevels) {
    if (l.text == lower) return colourize(l.abbrev, l.code, colour);
  }
  // An unknown level keeps its first three bytes, uncoloured: "notice" becomes "NOT". Shorter text
  // is taken whole.
  return toUpper(std::string_view(text).substr(0, 3));
}

std::string renderCaller(const json::Node* v, const ConsoleStyle& style) {
  if (v == nullptr) return {};
  std::string path = plainText(*v);
  if (path.empty()) return {};
  namespace fs = std::filesystem;
  fs::path p(path), base(style.cwd);
  // Both paths must be absolute, so an empty cwd leaves the caller as recorded. The calculation is
  // purely lexical: "/srv/app/src/a.cpp" under "/srv/app" becomes "src/a.cpp", and a file outside
  // it starts with "..".
  if (p.is_absolute() && base.is_absolute()) {
    auto rel = p.lexically_relative(base).string();
    if (!rel.empty()) path = rel;
  }
  return colourize(path, kBold, style.colour) + colourize(" >", kCyan, style.colour);
}

std::string renderMessage(const json::Node* v, const json::Node* level, bool colour) {
  if (v == nullptr) return {};
  std::string text = plainText(*v);
  if (text.empty()) return {};
  static constexpr std::string_view kBoldLevels[] = {"info", "warn", "error", "fatal", "panic"};
  // Without a level, or with one not listed such as "debug", the message stays plain.
  bool bold = level != nullptr &&
              std::find(std::begin(kBoldLevels), std::end(kBoldLevels), plainText(*level)) != std::end(kBoldLevels);
  return colourize(text, bold ? kBold : kNoColour, colour);
}

}  // namespace

// The lower bound 0x21 makes a space force quotes, and the upper bound catches DEL and every byte
// of a multi-byte UTF-8 sequence. An empty value is returned empty, without quotes.
std::string quoteIfNeeded(std::string_view value) {
  bool needs = std::any_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x21 || c > 0x7E || c == '"' || c == '\\';
  });
  return needs ? quote(value) : std::string(value);
}

bool noColorRequested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

Result<std::string> formatConsoleLine(std::string_view jsonRecord, const ConsoleStyle& style) {
  auto parsed = parseJsonObject(jsonRecord);
  if (!parsed) return parsed.error();
  // Later duplicates of a key win, as in any map.
  std::map<std::string, const json::Node*> fields;
  for (const auto& [key, value] : parsed->members) fields[key] = &value;
  // Erasing the entry keeps a part from being printed again among the remaining fields. The
  // returned pointer survives the erase because it points into the parsed record, not the map. A
  // null result means the key is absent; a JSON null still yields a node.
  auto take = [&](const std::string& key) -> const json::Node* {
    auto it = fields.find(key);
    if (it == fields.end()) return nullptr;
    const json::Node* v = it->second;
    fields.erase(it);
    return v;
  };
  const json::Node* level = take("level");
  const json::Node* time = take("time");
  const json::Node* caller = take("caller");
  const json::Node* message = take("message");

  std::string line;
  // Empty parts are skipped together with their separator, so a missing caller leaves no double
  // space.
  auto writePart = [&](const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += ' ';
    line += part;
  };
  writePart(renderTime(time, style.colour));
  writePart(renderLevel(level, style.colour));
  writePart(renderCaller(caller, style));
  writePart(renderMessage(message, level, style.colour));

  // std::map already holds the remaining keys in byte order; "error" leads.
  std::vector<std::pair<std::string, const json::Node*>> rest(fields.begin(), fields.end());
  // The partition is stable so that the others keep their order: "a", "error", "z" becomes
  // "error", "a", "z".
  std::stable_partition(rest.begin(), rest.end(), [](const auto& f) { return f.first == "error"; });
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // The line can still be empty here, for example when time and level are empty strings, colour
    // is off and there is no caller or message.
    line += (i == 0 && line.empty()) ? "" : " ";
    const auto& [key, value] = rest[i];
    line += colourize(key + "=", kCyan, style.colour);
    std::string text = valueText(*value);
    if (key == "error") {
      // Bold is applied inside red, so both codes precede the text and are in force together until
      // the first reset.
      line += colourize(colourize(text, kBold, style.colour), kRed, style.colour);
    } else {
      line += text;
    }
  }
  line += '\n';
  return line;
}

}  // namespace orvik::zlog
