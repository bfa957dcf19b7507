#include "zlog/json_reader.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>

#include "zlog/json_format.hpp"

namespace orvik::zlog {
namespace {

// Builds a JsonValue tree from the parser's events. Members stay in written
// order with duplicates, and numbers keep the text they were written with.
class TreeBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // Values nested deeper than this below the record object are refused.
  static constexpr std::size_t kMaxDepth = 64;

  using ErrorCode = boost::json::error_code;
  using StringView = boost::json::string_view;

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode& ec) { return open(JsonValue::Kind::Object, ec); }
  bool on_object_end(std::size_t, ErrorCode&) { return close(); }
  bool on_array_begin(ErrorCode& ec) { return open(JsonValue::Kind::Array, ec); }
  bool on_array_end(std::size_t, ErrorCode&) { return close(); }
  bool on_key_part(StringView s, std::size_t, ErrorCode&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(StringView s, std::size_t, ErrorCode&) {
    key_.append(s.data(), s.size());
    keys_.push_back(std::move(key_));
    key_.clear();
    return true;
  }
  bool on_string_part(StringView s, std::size_t, ErrorCode&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(StringView s, std::size_t, ErrorCode& ec) { return leaf(JsonValue::Kind::String, s, ec); }
  bool on_number_part(StringView s, ErrorCode&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, StringView s, ErrorCode& ec) { return leaf(JsonValue::Kind::Literal, s, ec); }
  bool on_uint64(std::uint64_t, StringView s, ErrorCode& ec) { return leaf(JsonValue::Kind::Literal, s, ec); }
  bool on_double(double, StringView s, ErrorCode& ec) { return leaf(JsonValue::Kind::Literal, s, ec); }
  bool on_bool(bool b, ErrorCode& ec) { return leaf(JsonValue::Kind::Literal, b ? "true" : "false", ec); }
  bool on_null(ErrorCode& ec) { return leaf(JsonValue::Kind::Literal, "null", ec); }
  bool on_comment_part(StringView, ErrorCode&) { return true; }
  bool on_comment(StringView, ErrorCode&) { return true; }

  JsonValue takeRoot() { return std::move(root_); }

 private:
  // Only an object may stand at the top, and nothing deeper than kMaxDepth.
  bool admit(JsonValue::Kind kind, ErrorCode& ec) {
    if (stack_.empty() ? kind == JsonValue::Kind::Object : stack_.size() <= kMaxDepth) return true;
    ec = boost::json::error::syntax;
    return false;
  }
  bool open(JsonValue::Kind kind, ErrorCode& ec) {
    if (!admit(kind, ec)) return false;
    stack_.emplace_back().kind = kind;
    return true;
  }
  bool close() {
    JsonValue v = std::move(stack_.back());
    stack_.pop_back();
    attach(std::move(v));
    return true;
  }
  bool leaf(JsonValue::Kind kind, StringView s, ErrorCode& ec) {
    if (!admit(kind, ec)) return false;
    JsonValue v;
    v.kind = kind;
    text_.append(s.data(), s.size());
    v.text = std::move(text_);
    text_.clear();
    attach(std::move(v));
    return true;
  }
  void attach(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    JsonValue& top = stack_.back();
    if (top.kind == JsonValue::Kind::Array) {
      top.items.push_back(std::move(v));
      return;
    }
    top.members.emplace_back(std::move(keys_.back()), std::move(v));
    keys_.pop_back();
  }

  JsonValue root_;
  std::vector<JsonValue> stack_;   // open objects and arrays
  std::vector<std::string> keys_;  // pending member names, one per open object
  std::string key_;
  std::string text_;
};

void appendCompact(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::String:
      appendJsonString(out, v.text);
      return;
    case JsonValue::Kind::Literal:
      out += v.text;
      return;
    case JsonValue::Kind::Array: {
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        appendCompact(out, v.items[i]);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      std::vector<const std::pair<std::string, JsonValue>*> sorted;
      for (const auto& m : v.members) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, sorted[i]->first);
        out += ':';
        appendCompact(out, sorted[i]->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Result<JsonValue> parseJsonObject(std::string_view text) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;               // the console shows such bytes escaped
  options.max_depth = TreeBuilder::kMaxDepth + 2;  // the builder's own limit is the one that applies
  boost::json::basic_parser<TreeBuilder> parser(options);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return Error("cannot decode record: " + ec.message());
  if (used != text.size()) return Error("cannot decode record: invalid character after the object");
  return parser.handler().takeRoot();
}

std::string compactSortedJson(const JsonValue& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

}  // namespace orvik::zlog
