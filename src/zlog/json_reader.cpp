/*
 * Turns a record's text back into a json::Node tree, and nodes back into text. parseJsonObject
 * does the reading; compactSortedJson walks a tree through the recursive appendCompact, which
 * hands null, booleans and numbers to scalarText. No state is kept between calls.
 */
#include "zlog/json_reader.hpp"

#include <algorithm>
#include <vector>

#include "zlog/json_format.hpp"

namespace orvik::zlog {
namespace {

// Values nested deeper than this below the record object are refused.
constexpr std::size_t kMaxDepth = 64;

void appendCompact(std::string& out, const json::Node& v) {
  switch (v.kind) {
    case json::Kind::string:
      appendJsonString(out, v.text);
      return;
    case json::Kind::array: {
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        appendCompact(out, v.items[i]);
      }
      out += ']';
      return;
    }
    case json::Kind::object: {
      std::vector<const json::Member*> sorted;
      for (const auto& m : v.members) sorted.push_back(&m);
      // Pointers are sorted, so the const tree keeps its written order. The stable sort leaves
      // duplicate keys as they were written: {"b":1,"a":2,"a":3} becomes {"a":2,"a":3,"b":1}.
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
      out += '{';
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, sorted[i]->name);
        out += ':';
        appendCompact(out, sorted[i]->value);
      }
      out += '}';
      return;
    }
    // These go out without quotes. Strings must not reach this branch, since scalarText returns
    // their decoded text unescaped.
    default:
      out += scalarText(v);
      return;
  }
}

}  // namespace

Result<json::Node> parseJsonObject(std::string_view text) {
  // The depth check on every value is the one that applies; the parser's own
  // (on arrays and objects) lies beyond it.
  constexpr json::ReadRules kRules{.maxDepth = kMaxDepth + 2, .maxValueDepth = kMaxDepth, .objectRoot = true};
  auto read = json::readTree(text, kRules);
  if (!read.root) return Error("cannot decode record: " + read.fault);
  // Bytes the reader did not consume fail the whole record, so a valid object followed by other
  // text is refused.
  if (read.used != text.size()) return Error("cannot decode record: invalid character after the object");
  return std::move(*read.root);
}

std::string scalarText(const json::Node& value) {
  switch (value.kind) {
    case json::Kind::null:
      return "null";
    case json::Kind::boolean:
      return value.boolean ? "true" : "false";
    default:
      return value.text;
  }
}

std::string compactSortedJson(const json::Node& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

}  // namespace orvik::zlog
