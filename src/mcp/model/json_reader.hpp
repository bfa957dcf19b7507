// Reading of JSON-RPC messages by the endpoint's reading rules: member names
// match without regard to letter case and the last match counts; a member of
// another JSON type than expected fails the read; absent and null members
// leave the field empty; unknown members are ignored; numbers are doubles.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/tree.hpp"

namespace orvik::mcp {

// A message as read: members in document order, duplicates included, so "the
// last match counts" is decided here rather than by the parser; numbers keep
// their text until toGeneric converts them.
using JsonKind = json::Kind;
using JsonNode = json::Node;
using JsonMember = json::Member;

// "null", "boolean", ... as used in fault descriptions.
std::string_view kindName(JsonKind kind);

// The most values (objects, arrays, strings, numbers, booleans and nulls,
// counted at every depth) one message may hold.
inline constexpr std::size_t kMaxJsonValues = 16384;

// "too many JSON values: the limit is 16384".
std::string tooManyValuesMessage();

// Parses exactly one JSON value of at most kMaxJsonValues values; only white
// space may follow it. Strings
// holding invalid UTF-8 are accepted (the writer replaces such bytes).
Result<JsonNode> parseJson(std::string_view text);

// The first JSON value of a request body; what follows it is not examined.
struct FirstJsonValue {
  std::optional<JsonNode> root;  // empty when the body holds no complete, well-formed value
  std::size_t used = 0;          // bytes up to the end of the value and the white space after it
  std::size_t values = 0;        // values read
  bool tooManyValues = false;    // more than kMaxJsonValues: not read
};
FirstJsonValue parseFirstJsonValue(std::string_view body);

// The bytes of the first JSON value in `body`, without surrounding white
// space; what follows the value is not examined. nullopt when the body holds
// no complete, well-formed value (also when it is empty).
std::optional<std::string_view> firstJsonValue(std::string_view body);

// True when `key` equals `name` (ASCII) without regard to letter case, by
// Unicode simple case folding: the Kelvin sign matches k and the long s matches s.
bool nameMatches(std::string_view key, std::string_view name);

// The node as a generic value: numbers become doubles (failing when out of
// range), duplicate object members collapse with the last one winning. Takes
// constant stack however deep the node is.
Result<boost::json::value> toGeneric(const JsonNode& node);

// Empties `v` (it becomes null) without recursion: generic values nest as
// deep as the messages they come from, and their own destructor recurses once
// per level. Holders of values read from a message release them with this.
void releaseDeep(boost::json::value& v);
void releaseDeep(boost::json::object& o);

// Reads the members of one object (or of nothing: absent/null params).
// `path` prefixes member names in fault descriptions ("capabilities.roots").
class ObjectReader {
 public:
  // Fails when `node` is neither null nor an object.
  static Result<ObjectReader> of(const JsonNode* node, std::string path = {});

  // The member that counts for `name`, or null when it is absent or JSON null.
  // Fails when any matching member is neither null nor of kind `expected`.
  Result<const JsonNode*> find(std::string_view name, std::optional<JsonKind> expected) const;

  // Each leaves `out` empty when the member is absent or null.
  Error readString(std::string_view name, std::string& out) const;
  Error readBoolean(std::string_view name, bool& out) const;
  Error readAny(std::string_view name, std::optional<boost::json::value>& out) const;
  Error readObject(std::string_view name, std::optional<ObjectReader>& out) const;
  // A generic object (a map of any values); empty when absent or null.
  Error readMap(std::string_view name, boost::json::object& out) const;

 private:
  ObjectReader(const JsonNode* node, std::string path) : node_(node), path_(std::move(path)) {}
  std::string memberPath(std::string_view name) const;

  const JsonNode* node_ = nullptr;  // null: no members
  std::string path_;
};

}  // namespace orvik::mcp
