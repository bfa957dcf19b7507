// Reads one JSON record back for the console writer: members in written order
// (duplicates kept) and numbers in their written form, which a generic JSON
// value does not keep.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/tree.hpp"

namespace orvik::zlog {

// Parses one JSON object, allowing white space (and the record's trailing line
// feed) around it. Values may nest 64 levels below the object.
Result<json::Node> parseJsonObject(std::string_view text);

// A number, boolean or null as written ("1e3", "true", "null"); a string's
// decoded text.
std::string scalarText(const json::Node& value);

// Compact JSON of `value` with object keys sorted byte-wise and no HTML escaping.
std::string compactSortedJson(const json::Node& value);

}  // namespace orvik::zlog
