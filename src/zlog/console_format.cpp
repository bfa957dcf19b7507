#include "zlog/console_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "base/utf8.hpp"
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

std::string colourize(std::string_view text, int code, bool enabled) {
  if (!enabled || code == kNoColour) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code) + "m";
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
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
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // noncharacters of every plane
  for (const auto& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const auto d = utf8::decode(s.substr(i));
      if (!d) {
        appendHex(out, "\\x", c, 2);
        ++i;
        continue;
      }
      if (isPrintableNonAscii(d->value)) {
        out.append(s.substr(i, d->length));
      } else if (d->value < 0x10000) {
        appendHex(out, "\\u", d->value, 4);
      } else {
        appendHex(out, "\\U", d->value, 8);
      }
      i += d->length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendHex(out, "\\x", c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string valueText(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::String:
      return quoteIfNeeded(v.text);
    case JsonValue::Kind::Literal:
      return v.text;
    default:
      return compactSortedJson(v);
  }
}

// The text of a part value: strings decoded, anything else as JSON.
std::string plainText(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::String || v.kind == JsonValue::Kind::Literal) return v.text;
  return compactSortedJson(v);
}

std::string renderTime(const JsonValue* v, bool colour) {
  if (v == nullptr) return colourize("<nil>", kDarkGrey, colour);
  std::string text = plainText(*v);
  if (v->kind == JsonValue::Kind::String) {
    if (auto secs = parseRfc3339(text)) {
      text = formatRfc3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(*secs)));
    }
  }
  return colourize(text, kDarkGrey, colour);
}

std::string renderLevel(const JsonValue* v, bool colour) {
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
  std::string lower = toLower(text);
  for (const auto& l : kLevels) {
    if (l.text == lower) return colourize(l.abbrev, l.code, colour);
  }
  return toUpper(std::string_view(text).substr(0, 3));
}

std::string renderCaller(const JsonValue* v, const ConsoleStyle& style) {
  if (v == nullptr) return {};
  std::string path = plainText(*v);
  if (path.empty()) return {};
  namespace fs = std::filesystem;
  fs::path p(path), base(style.cwd);
  if (p.is_absolute() && base.is_absolute()) {
    auto rel = p.lexically_relative(base).string();
    if (!rel.empty()) path = rel;
  }
  return colourize(path, kBold, style.colour) + colourize(" >", kCyan, style.colour);
}

std::string renderMessage(const JsonValue* v, const JsonValue* level, bool colour) {
  if (v == nullptr) return {};
  std::string text = plainText(*v);
  if (text.empty()) return {};
  static constexpr std::string_view kBoldLevels[] = {"info", "warn", "error", "fatal", "panic"};
  bool bold = level != nullptr &&
              std::find(std::begin(kBoldLevels), std::end(kBoldLevels), plainText(*level)) != std::end(kBoldLevels);
  return colourize(text, bold ? kBold : kNoColour, colour);
}

}  // namespace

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
  std::map<std::string, const JsonValue*> fields;
  for (const auto& [key, value] : parsed->members) fields[key] = &value;
  auto take = [&](const std::string& key) -> const JsonValue* {
    auto it = fields.find(key);
    if (it == fields.end()) return nullptr;
    const JsonValue* v = it->second;
    fields.erase(it);
    return v;
  };
  const JsonValue* level = take("level");
  const JsonValue* time = take("time");
  const JsonValue* caller = take("caller");
  const JsonValue* message = take("message");

  std::string line;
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
  std::vector<std::pair<std::string, const JsonValue*>> rest(fields.begin(), fields.end());
  std::stable_partition(rest.begin(), rest.end(), [](const auto& f) { return f.first == "error"; });
  for (std::size_t i = 0; i < rest.size(); ++i) {
    line += (i == 0 && line.empty()) ? "" : " ";
    const auto& [key, value] = rest[i];
    line += colourize(key + "=", kCyan, style.colour);
    std::string text = valueText(*value);
    if (key == "error") {
      line += colourize(colourize(text, kBold, style.colour), kRed, style.colour);
    } else {
      line += text;
    }
  }
  line += '\n';
  return line;
}

}  // namespace orvik::zlog
