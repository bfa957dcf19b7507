// Reads one JSON record back for the console writer: members in written order
// (duplicates kept) and numbers in their written form, which a generic JSON
// value does not keep.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace orvik::zlog {

struct JsonValue {
  enum class Kind { String, Literal, Object, Array };
  Kind kind = Kind::Literal;
  // Decoded text for String; the token as written for Literal (numbers,
  // true, false, null).
  std::string text;
  std::vector<std::pair<std::string, JsonValue>> members;  // Object
  std::vector<JsonValue> items;                            // Array
};

// Parses one JSON object, allowing white space (and the record's trailing line
// feed) around it.
Result<JsonValue> parseJsonObject(std::string_view text);

// Compact JSON of `value` with object keys sorted byte-wise and no HTML escaping.
std::string compactSortedJson(const JsonValue& value);

}  // namespace orvik::zlog
