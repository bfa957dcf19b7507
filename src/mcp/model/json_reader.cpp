#include "mcp/model/json_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvik::mcp {

namespace {

// As deep as the transport accepts. The tree's destructor and the generic
// conversion recurse once per level, well within a thread's stack.
constexpr std::size_t kMaxDepth = 10000;

// Builds a JsonNode tree from the parser's events.
class TreeBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using ErrorCode = boost::json::error_code;
  using StringView = boost::json::string_view;

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode& ec) { return count(ec) && open(JsonKind::object); }
  bool on_object_end(std::size_t, ErrorCode&) { return close(); }
  bool on_array_begin(ErrorCode& ec) { return count(ec) && open(JsonKind::array); }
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
  bool on_string(StringView s, std::size_t, ErrorCode& ec) {
    if (!count(ec)) return false;
    text_.append(s.data(), s.size());
    return leaf(JsonKind::string);
  }
  bool on_number_part(StringView s, ErrorCode&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // The parser's own conversions are ignored: the text is converted later,
  // correctly rounded, by toGeneric.
  bool on_int64(std::int64_t, StringView s, ErrorCode& ec) { return count(ec) && number(s); }
  bool on_uint64(std::uint64_t, StringView s, ErrorCode& ec) { return count(ec) && number(s); }
  bool on_double(double, StringView s, ErrorCode& ec) { return count(ec) && number(s); }
  bool on_bool(bool b, ErrorCode& ec) {
    if (!count(ec)) return false;
    JsonNode n;
    n.kind = JsonKind::boolean;
    n.boolean = b;
    attach(std::move(n));
    return true;
  }
  bool on_null(ErrorCode& ec) {
    if (!count(ec)) return false;
    attach(JsonNode{});
    return true;
  }
  bool on_comment_part(StringView, ErrorCode&) { return true; }
  bool on_comment(StringView, ErrorCode&) { return true; }

  JsonNode takeRoot() { return std::move(root_); }
  bool tooManyValues() const { return values_ > kMaxJsonValues; }
  std::size_t values() const { return values_; }

 private:
  // Each value costs a node (about a hundred bytes): a message has a bounded
  // number of them, whatever its size in bytes.
  bool count(ErrorCode& ec) {
    if (++values_ <= kMaxJsonValues) return true;
    ec = boost::json::error::exception;  // reported by tooManyValues()
    return false;
  }

  bool open(JsonKind kind) {
    stack_.emplace_back();
    stack_.back().kind = kind;
    return true;
  }
  bool close() {
    JsonNode n = std::move(stack_.back());
    stack_.pop_back();
    attach(std::move(n));
    return true;
  }
  bool number(StringView s) {
    text_.append(s.data(), s.size());
    return leaf(JsonKind::number);
  }
  bool leaf(JsonKind kind) {
    JsonNode n;
    n.kind = kind;
    n.text = std::move(text_);
    text_.clear();
    attach(std::move(n));
    return true;
  }
  void attach(JsonNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return;
    }
    JsonNode& top = stack_.back();
    if (top.kind == JsonKind::array) {
      top.items.push_back(std::move(n));
      return;
    }
    top.members.push_back(JsonMember{std::move(keys_.back()), std::move(n)});
    keys_.pop_back();
  }

  JsonNode root_;
  std::vector<JsonNode> stack_;    // open arrays and objects
  std::vector<std::string> keys_;  // pending member names, one per open object level
  std::string key_;
  std::string text_;
  std::size_t values_ = 0;
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Result<double> toDouble(const std::string& text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) return d;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or a subnormal); only overflow is a fault.
    d = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(d)) return d;
  }
  return Error("number " + text + " out of range");
}

Error withPath(const std::string& path, const Error& e) {
  if (path.empty()) return e;
  return Error(path + ": " + e.message());
}

}  // namespace

std::string tooManyValuesMessage() { return "too many JSON values: the limit is " + std::to_string(kMaxJsonValues); }

std::string_view kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return "boolean";
    case JsonKind::number:
      return "number";
    case JsonKind::string:
      return "string";
    case JsonKind::array:
      return "array";
    case JsonKind::object:
      return "object";
  }
  return "unknown";
}

Result<JsonNode> parseJson(std::string_view text) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<TreeBuilder> parser(options);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (parser.handler().tooManyValues()) return Error(tooManyValuesMessage());
  if (ec) return Error(ec.message());
  if (used != text.size()) return Error("invalid character after top-level value");
  return parser.handler().takeRoot();
}

FirstJsonValue parseFirstJsonValue(std::string_view body) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<TreeBuilder> parser(options);
  boost::json::error_code ec;
  // Not more to come: a bare number at the very end is complete.
  FirstJsonValue first;
  first.used = parser.write_some(false, body.data(), body.size(), ec);
  first.values = parser.handler().values();
  first.tooManyValues = parser.handler().tooManyValues();
  if (!ec && parser.done() && !first.tooManyValues) first.root = parser.handler().takeRoot();
  return first;
}

bool nameMatches(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char n : name) {
    if (i >= key.size()) return false;
    const char want = lowerAscii(n);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (lowerAscii(key[i]) != want) return false;
      ++i;
      continue;
    }
    // The only non-ASCII letters whose case folding reaches an ASCII letter.
    if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
      continue;
    }
    if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
      continue;
    }
    return false;
  }
  return i == key.size();
}

namespace {

bool isContainer(const JsonNode& n) { return n.kind == JsonKind::array || n.kind == JsonKind::object; }

Result<boost::json::value> scalarToGeneric(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::boolean:
      return boost::json::value(node.boolean);
    case JsonKind::number: {
      auto d = toDouble(node.text);
      if (!d) return d.error();
      return boost::json::value(*d);
    }
    case JsonKind::string:
      return boost::json::value(boost::json::string_view(node.text.data(), node.text.size()));
    default:
      return boost::json::value(nullptr);
  }
}

// One container being converted: its node, the next child to convert, and
// the generic container filled so far.
struct ConversionFrame {
  const JsonNode* node;
  std::size_t next = 0;
  boost::json::value out;

  explicit ConversionFrame(const JsonNode& n) : node(&n) {
    if (n.kind == JsonKind::array) {
      out.emplace_array().reserve(n.items.size());
    } else {
      out.emplace_object();
    }
  }
  std::size_t size() const { return node->kind == JsonKind::array ? node->items.size() : node->members.size(); }
  const JsonNode& child(std::size_t i) const {
    return node->kind == JsonKind::array ? node->items[i] : node->members[i].value;
  }
  // Adds the converted child `next - 1`; a later duplicate member replaces an
  // earlier one.
  void attach(boost::json::value v) {
    if (auto* array = out.if_array()) {
      array->push_back(std::move(v));
      return;
    }
    const std::string& name = node->members[next - 1].name;
    auto& object = out.get_object();
    const boost::json::string_view key(name.data(), name.size());
    if (auto* existing = object.if_contains(key)) {
      releaseDeep(*existing);
      *existing = std::move(v);
      return;
    }
    object.emplace(key, std::move(v));
  }
};

// Frames left by a failed conversion, released without recursion.
struct ConversionStack {
  std::vector<ConversionFrame> frames;
  ~ConversionStack() {
    for (auto& f : frames) releaseDeep(f.out);
  }
};

}  // namespace

Result<boost::json::value> toGeneric(const JsonNode& root) {
  if (!isContainer(root)) return scalarToGeneric(root);
  ConversionStack stack;
  stack.frames.emplace_back(root);
  for (;;) {
    ConversionFrame& top = stack.frames.back();
    if (top.next == top.size()) {
      boost::json::value done = std::move(top.out);
      stack.frames.pop_back();
      if (stack.frames.empty()) return done;
      stack.frames.back().attach(std::move(done));
      continue;
    }
    const JsonNode& child = top.child(top.next++);
    if (isContainer(child)) {
      stack.frames.emplace_back(child);
      continue;
    }
    auto v = scalarToGeneric(child);
    if (!v) return v.error();
    top.attach(std::move(*v));
  }
}

void releaseDeep(boost::json::value& v) {
  if (!v.is_structured()) return;
  std::vector<boost::json::value> pending;
  pending.push_back(std::move(v));  // leaves `v` null
  while (!pending.empty()) {
    boost::json::value current = std::move(pending.back());
    pending.pop_back();
    if (auto* array = current.if_array()) {
      for (auto& item : *array) {
        if (item.is_structured()) pending.push_back(std::move(item));
      }
    } else if (auto* object = current.if_object()) {
      for (auto& member : *object) {
        if (member.value().is_structured()) pending.push_back(std::move(member.value()));
      }
    }
    // `current` now holds scalars only.
  }
}

void releaseDeep(boost::json::object& o) {
  for (auto& member : o) releaseDeep(member.value());
  o.clear();
}

JsonNode& JsonNode::operator=(JsonNode&& other) noexcept {
  if (this == &other) return *this;
  JsonNode previous(std::move(*this));
  kind = other.kind;
  boolean = other.boolean;
  text = std::move(other.text);
  items = std::move(other.items);
  members = std::move(other.members);
  return *this;
}

JsonNode::~JsonNode() {
  if (items.empty() && members.empty()) return;
  // Children that have children of their own move here and are taken apart
  // one level at a time; what is destroyed holds leaves only.
  std::vector<JsonNode> pending;
  const auto adoptGrandparents = [&pending](JsonNode& n) {
    for (auto& item : n.items) {
      if (!item.items.empty() || !item.members.empty()) pending.push_back(std::move(item));
    }
    for (auto& member : n.members) {
      if (!member.value.items.empty() || !member.value.members.empty()) pending.push_back(std::move(member.value));
    }
  };
  adoptGrandparents(*this);
  while (!pending.empty()) {
    JsonNode current = std::move(pending.back());
    pending.pop_back();
    adoptGrandparents(current);
  }
}

Result<ObjectReader> ObjectReader::of(const JsonNode* node, std::string path) {
  if (node == nullptr || node->kind == JsonKind::null) return ObjectReader(nullptr, std::move(path));
  if (node->kind != JsonKind::object) {
    const std::string label = path.empty() ? "message" : path;
    return Error(label + ": expected object, got " + std::string(kindName(node->kind)));
  }
  return ObjectReader(node, std::move(path));
}

std::string ObjectReader::memberPath(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  return path_ + "." + std::string(name);
}

Result<const JsonNode*> ObjectReader::find(std::string_view name, std::optional<JsonKind> expected) const {
  const JsonNode* found = nullptr;
  if (node_ == nullptr) return found;
  for (const auto& m : node_->members) {
    if (!nameMatches(m.name, name)) continue;
    const JsonKind kind = m.value.kind;
    if (kind != JsonKind::null && expected && kind != *expected) {
      return Error(memberPath(name) + ": expected " + std::string(kindName(*expected)) + ", got " +
                   std::string(kindName(kind)));
    }
    found = &m.value;
  }
  if (found != nullptr && found->kind == JsonKind::null) found = nullptr;
  return found;
}

Error ObjectReader::readString(std::string_view name, std::string& out) const {
  auto node = find(name, JsonKind::string);
  if (!node) return node.error();
  out = *node ? (*node)->text : std::string();
  return {};
}

Error ObjectReader::readBoolean(std::string_view name, bool& out) const {
  auto node = find(name, JsonKind::boolean);
  if (!node) return node.error();
  out = *node ? (*node)->boolean : false;
  return {};
}

Error ObjectReader::readAny(std::string_view name, std::optional<boost::json::value>& out) const {
  if (out) releaseDeep(*out);
  out.reset();
  auto node = find(name, std::nullopt);
  if (!node) return node.error();
  if (!*node) return {};
  auto v = toGeneric(**node);
  if (!v) return withPath(memberPath(name), v.error());
  out = std::move(*v);
  return {};
}

Error ObjectReader::readObject(std::string_view name, std::optional<ObjectReader>& out) const {
  out.reset();
  auto node = find(name, JsonKind::object);
  if (!node) return node.error();
  if (!*node) return {};
  out = ObjectReader(*node, memberPath(name));
  return {};
}

Error ObjectReader::readMap(std::string_view name, boost::json::object& out) const {
  releaseDeep(out);
  auto node = find(name, JsonKind::object);
  if (!node) return node.error();
  if (!*node) return {};
  auto v = toGeneric(**node);
  if (!v) return withPath(memberPath(name), v.error());
  out = std::move(v->get_object());
  return {};
}

std::optional<std::string_view> firstJsonValue(std::string_view body) {
  const auto isJsonSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto first = parseFirstJsonValue(body);
  if (!first.root) return std::nullopt;
  std::string_view value = body.substr(0, first.used);
  while (!value.empty() && isJsonSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isJsonSpace(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace orvik::mcp
