// A JSON document as written: object members in document order, duplicates
// included, and numbers as their text. Readers decide on duplicates and
// number conversion themselves; a generic JSON value keeps neither.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::json {

enum class Kind { null, boolean, number, string, array, object };

struct Member;

// Destroying a tree takes constant stack, however deep it is; it is never
// copied (a copy would recurse).
struct Node {
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;             // a string's value, or a number as written
  std::vector<Node> items;      // array elements
  std::vector<Member> members;  // object members

  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&& other) noexcept;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();
};

struct Member {
  std::string name;
  Node value;
};

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// What a read admits. Strings holding invalid UTF-8 are always admitted.
struct ReadRules {
  // Arrays and objects nested deeper stop the read with the parser's
  // "too deep" fault. The parser recurses once per level: this must stay
  // well within the reading thread's stack (32 is the parser's own default).
  std::size_t maxDepth = 32;
  // Values (objects, arrays, strings, numbers, booleans and nulls, counted at
  // every depth) beyond this stop the read with tooManyValues set: each one
  // costs a node, so this bounds a tree's memory whatever the text's size.
  std::size_t maxValues = kUnlimited;
  // Values (scalars too) nested deeper than this below the root stop the
  // read as a syntax fault.
  std::size_t maxValueDepth = kUnlimited;
  // Anything but an object at the top stops the read as a syntax fault.
  bool objectRoot = false;
};

struct TreeRead {
  std::optional<Node> root;    // set when one whole value was read without a fault
  std::size_t used = 0;        // bytes read: the value and the white space after it
  std::size_t values = 0;      // values met
  bool tooManyValues = false;  // more than ReadRules::maxValues
  std::string fault;           // the parser's description of what stopped the read; empty when nothing did
};

// Reads the first JSON value of `text`; what follows it (after white space)
// is not examined: `used` says where it ends. A bare number at the very end
// is complete.
TreeRead readTree(std::string_view text, const ReadRules& rules);

}  // namespace orvik::json
