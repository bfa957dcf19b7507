/*
 * Reads one JSON value into a Node tree, and takes such trees apart without recursing by depth.
 * Boost.JSON's basic_parser calls the TreeBuilder handlers as it meets tokens. A value is first
 * checked against ReadRules by admit; scalars are then attached at once, while arrays and objects
 * wait on a stack until their end event attaches them to their parent. readTree runs the parser
 * and hands out the root only after a read without a fault.
 */
#include "json/tree.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>

namespace orvik::json {
namespace {

// Builds a Node tree from the parser's events.
class TreeBuilder {
 public:
  // The parser compares sizes with these constants. The largest size_t disables its own limits,
  // which leaves ReadRules to bound the tree.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using ErrorCode = boost::json::error_code;
  using StringView = boost::json::string_view;

  explicit TreeBuilder(const ReadRules& rules) : rules_(rules) {}

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode& ec) { return admit(Kind::object, ec) && open(Kind::object); }
  bool on_object_end(std::size_t, ErrorCode&) { return close(); }
  bool on_array_begin(ErrorCode& ec) { return admit(Kind::array, ec) && open(Kind::array); }
  bool on_array_end(std::size_t, ErrorCode&) { return close(); }
  // The parser may deliver a long key in pieces. They gather in key_ until on_key adds the last
  // one; strings and numbers do the same with text_.
  bool on_key_part(StringView s, std::size_t, ErrorCode&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(StringView s, std::size_t, ErrorCode&) {
    key_.append(s.data(), s.size());
    keys_.push_back(std::move(key_));
    // A moved-from string has an unspecified value, so without this the next key could start with
    // leftovers.
    key_.clear();
    return true;
  }
  bool on_string_part(StringView s, std::size_t, ErrorCode&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(StringView s, std::size_t, ErrorCode& ec) { return admit(Kind::string, ec) && leaf(Kind::string, s); }
  bool on_number_part(StringView s, ErrorCode&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The parser's own conversions are ignored: readers convert the text.
  bool on_int64(std::int64_t, StringView s, ErrorCode& ec) { return admit(Kind::number, ec) && leaf(Kind::number, s); }
  bool on_uint64(std::uint64_t, StringView s, ErrorCode& ec) {
    return admit(Kind::number, ec) && leaf(Kind::number, s);
  }
  bool on_double(double, StringView s, ErrorCode& ec) { return admit(Kind::number, ec) && leaf(Kind::number, s); }
  bool on_bool(bool b, ErrorCode& ec) {
    if (!admit(Kind::boolean, ec)) return false;
    Node n;
    n.kind = Kind::boolean;
    n.boolean = b;
    attach(std::move(n));
    return true;
  }
  bool on_null(ErrorCode& ec) {
    if (!admit(Kind::null, ec)) return false;
    attach(Node{});
    return true;
  }
  bool on_comment_part(StringView, ErrorCode&) { return true; }
  bool on_comment(StringView, ErrorCode&) { return true; }

  Node takeRoot() { return std::move(root_); }
  bool tooManyValues() const { return values_ > rules_.maxValues; }
  std::size_t values() const { return values_; }

 private:
  // Must run before a value is opened or attached, because stack_.size() is then the value's depth
  // below the root. With maxValueDepth 1, `[[1]]` passes the outer array (empty stack) and the
  // inner one (size 1), but stops at the number (size 2). A false return needs `ec` set, as the
  // parser takes its error from there.
  bool admit(Kind kind, ErrorCode& ec) {
    if (++values_ > rules_.maxValues) {
      ec = boost::json::error::exception;  // reported by tooManyValues()
      return false;
    }
    const bool placed =
        stack_.empty() ? !rules_.objectRoot || kind == Kind::object : stack_.size() <= rules_.maxValueDepth;
    if (placed) return true;
    ec = boost::json::error::syntax;
    return false;
  }
  bool open(Kind kind) {
    stack_.emplace_back().kind = kind;
    return true;
  }
  // Pops before attaching, so that attach finds the parent on top of the stack, or an empty stack
  // for the root.
  bool close() {
    Node n = std::move(stack_.back());
    stack_.pop_back();
    attach(std::move(n));
    return true;
  }
  bool leaf(Kind kind, StringView s) {
    Node n;
    n.kind = kind;
    text_.append(s.data(), s.size());
    n.text = std::move(text_);
    text_.clear();
    attach(std::move(n));
    return true;
  }
  void attach(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    Node& top = stack_.back();
    if (top.kind == Kind::array) {
      top.items.push_back(std::move(n));
      return;
    }
    // The last pending name belongs to the innermost open object, since values inside a nested
    // object have already used up theirs. In `{"a":{"b":1}}` keys_ holds a and b; the number takes
    // b, then the closed inner object takes a.
    top.members.push_back(Member{std::move(keys_.back()), std::move(n)});
    keys_.pop_back();
  }

  const ReadRules& rules_;
  Node root_;
  std::vector<Node> stack_;        // open arrays and objects
  std::vector<std::string> keys_;  // pending member names, one per open object
  std::string key_;
  std::string text_;
  std::size_t values_ = 0;
};

}  // namespace

TreeRead readTree(std::string_view text, const ReadRules& rules) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = rules.maxDepth;
  // The arguments after the options go to the TreeBuilder constructor. It keeps a reference to
  // `rules`, which outlives the parser here.
  boost::json::basic_parser<TreeBuilder> parser(options, rules);
  boost::json::error_code ec;
  TreeRead read;
  // Not more to come: a bare number at the very end is complete.
  read.used = parser.write_some(false, text.data(), text.size(), ec);
  read.values = parser.handler().values();
  read.tooManyValues = parser.handler().tooManyValues();
  // Also set when the value limit stopped the read, with the text of a general error code;
  // tooManyValues tells that case apart.
  if (ec) read.fault = ec.message();
  if (!ec && parser.done() && !read.tooManyValues) read.root = parser.handler().takeRoot();
  return read;
}

Node& Node::operator=(Node&& other) noexcept {
  if (this == &other) return *this;
  // Keeps the old children alive until the function returns, because `other` may be one of them,
  // as in `n = std::move(n.items[0])`. Moving a vector leaves its elements where they are, so
  // `other` stays valid while it is read below.
  Node previous(std::move(*this));
  kind = other.kind;
  boolean = other.boolean;
  text = std::move(other.text);
  items = std::move(other.items);
  members = std::move(other.members);
  return *this;
}

Node::~Node() {
  if (items.empty() && members.empty()) return;
  // Children that have children of their own move here and are taken apart
  // one level at a time; what is destroyed holds leaves only.
  std::vector<Node> pending;
  const auto adoptGrandparents = [&pending](Node& n) {
    for (auto& item : n.items) {
      if (!item.items.empty() || !item.members.empty()) pending.push_back(std::move(item));
    }
    for (auto& member : n.members) {
      if (!member.value.items.empty() || !member.value.members.empty()) pending.push_back(std::move(member.value));
    }
  };
  adoptGrandparents(*this);
  while (!pending.empty()) {
    // Taken out of `pending` before its children are looked at, since adding them may reallocate
    // the vector. For `[[[1]]]` the list holds the middle array, then the inner one, and then
    // nothing. When `current` is destroyed its children have no children left, so their
    // destructors return at once.
    Node current = std::move(pending.back());
    pending.pop_back();
    adoptGrandparents(current);
  }
}

}  // namespace orvik::json
