// Reading of JSON-RPC messages by the endpoint's reading rules: a member of
// another JSON type than expected fails the read; absent and null members
// leave the field empty; unknown members are ignored; numbers are doubles.
// How member names match is MessageRules'.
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

// How member names are matched.
enum class MessageRules {
  // The SSE form's: names match without regard to letter case, and when
  // several members match one name, the last of them counts.
  lenient,
  // JSON-RPC's, as the Streamable HTTP revisions read it: names match
  // exactly, and a name that several members carry fails the read, among the
  // members read and anywhere inside a value read whole (an id, a tool's
  // arguments, a progress token), where a reader that takes the first of
  // them would see another message.
  strict,
};

// True when `key` equals `name` (ASCII) without regard to letter case, by
// Unicode simple case folding: the Kelvin sign matches k and the long s matches s.
bool nameMatches(std::string_view key, std::string_view name);

// The node as a generic value: numbers become doubles (failing when out of
// range), duplicate object members collapse with the last one winning, or,
// under the strict rules, fail. Takes constant stack however deep the node is.
Result<boost::json::value> toGeneric(const JsonNode& node, MessageRules rules = MessageRules::lenient);

// Empties `v` (it becomes null) without recursion: generic values nest as
// deep as the messages they come from, and their own destructor recurses once
// per level. Holders of values read from a message release them with this.
void releaseDeep(boost::json::value& v);
void releaseDeep(boost::json::object& o);

// Reads the members of one object (or of nothing: absent/null params) by
// `rules`, which the readers of its member objects keep. `path` prefixes
// member names in fault descriptions ("capabilities.roots").
class ObjectReader {
 public:
  // Fails when `node` is neither null nor an object.
  static Result<ObjectReader> of(const JsonNode* node, std::string path = {},
                                 MessageRules rules = MessageRules::lenient);

  // The member that counts for `name`, or null when it is absent or JSON null.
  // Fails when any matching member is neither null nor of kind `expected`,
  // and, under the strict rules, when several members carry the name.
  Result<const JsonNode*> find(std::string_view name, std::optional<JsonKind> expected) const;
  // The member that counts for `name`, JSON null included; null when absent.
  // Fails only when the strict rules find several members of that name.
  Result<const JsonNode*> member(std::string_view name) const;

  // Each leaves `out` empty when the member is absent or null.
  Error readString(std::string_view name, std::string& out) const;
  Error readBoolean(std::string_view name, bool& out) const;
  Error readAny(std::string_view name, std::optional<boost::json::value>& out) const;
  Error readObject(std::string_view name, std::optional<ObjectReader>& out) const;
  // A generic object (a map of any values); empty when absent or null.
  Error readMap(std::string_view name, boost::json::object& out) const;

 private:
  ObjectReader(const JsonNode* node, std::string path, MessageRules rules)
      : node_(node), path_(std::move(path)), rules_(rules) {}
  std::string memberPath(std::string_view name) const;

  const JsonNode* node_ = nullptr;  // null: no members
  std::string path_;
  MessageRules rules_ = MessageRules::lenient;
};

}  // namespace orvik::mcp
