// libFuzzer entry point for the JSON reader. Any bytes go through parseJson,
// parseFirstJsonValue, firstJsonValue, toGeneric, the member lookup and the
// method readers, and:
// - the first value of a body reads the same on its own; firstJsonValue gives
//   its text; a body that parseJson accepts whole is that first value; more
//   than kMaxJsonValues values are refused;
// - a generic value fails only for a number out of range;
// - the writer's text of a generic value is strict JSON (valid UTF-8), reads
//   back equal to it when the input's strings were valid UTF-8, and is a
//   fixed point: reading and writing it again gives the same bytes;
// - member lookup follows the matching rules: names match by ASCII case
//   folding plus the Kelvin sign and the long s, the last match counts, and a
//   match of another kind fails the read.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/json_writer.hpp"
#include "mcp/model/method_params.hpp"

namespace {

using namespace orvik::mcp;
using orvik::fuzz::check;

// The member names the endpoint reads.
constexpr std::string_view kReadNames[] = {
    "jsonrpc",       "method",          "id",           "params",     "name",    "arguments",   "cursor", "_meta",
    "progressToken", "protocolVersion", "capabilities", "clientInfo", "version", "listChanged",
};

constexpr std::optional<JsonKind> kExpectedKinds[] = {
    std::nullopt, JsonKind::string, JsonKind::boolean, JsonKind::number, JsonKind::array, JsonKind::object,
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isJsonSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool sameTree(const JsonNode& a, const JsonNode& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!sameTree(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name || !sameTree(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

bool isAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The matching rule restated for an ASCII name: both sides folded, the Kelvin
// sign to k and the long s to s, ASCII letters to lower case.
std::string foldName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 3;
    } else if (s.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 2;
    } else {
      const char c = s[i++];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = orvik::utf8::sequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Whether every string and member name in the tree is valid UTF-8.
bool allValidUtf8(const JsonNode& node) {
  if (node.kind == JsonKind::string && !validUtf8(node.text)) return false;
  for (const auto& item : node.items) {
    if (!allValidUtf8(item)) return false;
  }
  for (const auto& m : node.members) {
    if (!validUtf8(m.name) || !allValidUtf8(m.value)) return false;
  }
  return true;
}

// Whether some number in the tree is too large for a double.
bool hasOverflowingNumber(const JsonNode& node) {
  if (node.kind == JsonKind::number && std::isinf(std::strtod(node.text.c_str(), nullptr))) return true;
  for (const auto& item : node.items) {
    if (hasOverflowingNumber(item)) return true;
  }
  for (const auto& m : node.members) {
    if (hasOverflowingNumber(m.value)) return true;
  }
  return false;
}

std::string written(const boost::json::value& v) {
  JsonWriter w;
  w.value(v);
  auto text = std::move(w).take();
  check(text.ok(), "writer refused a generic value read from JSON");
  return std::move(*text);
}

boost::json::value readBack(const std::string& text) {
  boost::json::parse_options strict;
  strict.max_depth = 100000;
  boost::system::error_code ec;
  boost::json::parse(text, ec, {}, strict);
  check(!ec, "writer output is not strict JSON", text);
  auto node = parseJson(text);
  check(node.ok(), "writer output does not read back", text);
  auto v = toGeneric(*node);
  check(v.ok(), "writer output does not convert back", text);
  return std::move(*v);
}

void checkRoundTrip(const JsonNode& root) {
  auto generic = toGeneric(root);
  if (!generic) {
    check(hasOverflowingNumber(root), "toGeneric failed without a number out of range", generic.error().message());
    return;
  }
  const std::string first = written(*generic);
  const boost::json::value back = readBack(first);
  const std::string second = written(back);
  if (allValidUtf8(root)) {
    check(back == *generic, "written value reads back different", first);
    check(second == first, "writing a value read back changes its text", first + " -> " + second);
    return;
  }
  // Invalid bytes were replaced in the first writing; from there on the text is stable.
  check(written(readBack(second)) == second, "writing is not a fixed point", second);
}

void checkLookup(const ObjectReader& reader, const JsonNode& object, std::string_view name) {
  std::vector<const JsonMember*> matches;
  for (const auto& m : object.members) {
    const bool match = nameMatches(m.name, name);
    check(match == (foldName(m.name) == foldName(name)), "nameMatches disagrees with case folding",
          m.name + " / " + std::string(name));
    if (match) matches.push_back(&m);
  }
  for (const auto& expected : kExpectedKinds) {
    auto found = reader.find(name, expected);
    bool wrongKind = false;
    for (const auto* m : matches) {
      wrongKind = wrongKind || (expected && m->value.kind != JsonKind::null && m->value.kind != *expected);
    }
    check(found.ok() != wrongKind, "find fails exactly when a match has another kind", std::string(name));
    if (!found) continue;
    const JsonNode* last = matches.empty() ? nullptr : &matches.back()->value;
    const JsonNode* want = last != nullptr && last->kind != JsonKind::null ? last : nullptr;
    check(*found == want, "find does not return the last match", std::string(name));
  }
  std::optional<boost::json::value> any;
  if (!reader.readAny(name, any) && any) {
    const std::string text = written(*any);
    readBack(text);
  }
  boost::json::object map;
  (void)reader.readMap(name, map);
}

void checkReaders(const JsonNode& root) {
  (void)readInitializeParams(&root);
  (void)readPingParams(&root);
  (void)readListCursor(&root);
  (void)readToolCall(&root);
  auto reader = ObjectReader::of(&root);
  check(reader.ok() == (root.kind == JsonKind::null || root.kind == JsonKind::object),
        "ObjectReader::of accepts exactly null and objects");
  if (!reader || root.kind != JsonKind::object) return;
  for (const auto name : kReadNames) checkLookup(*reader, root, name);
  // The document's own names too, as written and upper-cased.
  std::size_t taken = 0;
  for (const auto& m : root.members) {
    if (taken++ == 8) break;
    if (!isAscii(m.name)) continue;
    checkLookup(*reader, root, m.name);
    std::string upper = m.name;
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    checkLookup(*reader, root, upper);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvik::fuzz::asText(data, size);
  auto first = parseFirstJsonValue(text);
  check(first.tooManyValues == (first.values > kMaxJsonValues), "too many values exactly above the limit");
  if (first.root) {
    const std::string_view prefix = text.substr(0, first.used);
    const auto alone = parseJson(prefix);
    check(alone.ok() && sameTree(*alone, *first.root), "the first value reads otherwise on its own", prefix);
    const auto found = firstJsonValue(text);
    check(found && *found == trimmed(prefix), "firstJsonValue does not give the first value's text", prefix);
  }

  auto root = parseJson(text);
  if (!root) return 0;
  check(first.root && first.used == text.size() && sameTree(*first.root, *root),
        "parseFirstJsonValue does not read a whole document as parseJson does");
  checkRoundTrip(*root);
  checkReaders(*root);
  return 0;
}
