/*
 * Parses JSON text into a node tree and reads members out of it by lenient or strict name rules.
 * An ObjectReader looks names up in one object node, and its typed reads all go through find,
 * which checks kinds and duplicates. Values wanted whole are converted by toGeneric, which keeps
 * its own stack, and freed by releaseDeep. Readers and the nodes they return point into the parsed
 * tree, which must outlive them.
 */
#include "mcp/model/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/ascii.hpp"

namespace orvik::mcp {

namespace {

// As deep as the transport accepts. The tree's destructor and the generic
// conversion recurse once per level, well within a thread's stack.
constexpr json::ReadRules kReadRules{.maxDepth = 10000, .maxValues = kMaxJsonValues};

Result<double> toDouble(const std::string& text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) return d;
  // from_chars reports both ends of the range with this one code, so strtod parses again to tell
  // them apart: "1e400" becomes infinity and fails, "1e-400" is kept.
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
  auto read = json::readTree(text, kReadRules);
  // Tested before the root, so that passing the limit gets its own message rather than the
  // parser's fault.
  if (read.tooManyValues) return Error(tooManyValuesMessage());
  if (!read.root) return Error(read.fault);
  // `used` includes the white space after the value: "1 2" stops at 2 of 3 bytes and fails, "1 "
  // is accepted.
  if (read.used != text.size()) return Error("invalid character after top-level value");
  return std::move(*read.root);
}

// Unlike parseJson, leaves trailing bytes to the caller and drops the fault's text; a failed read
// shows as an empty root.
FirstJsonValue parseFirstJsonValue(std::string_view body) {
  auto read = json::readTree(body, kReadRules);
  FirstJsonValue first;
  first.root = std::move(read.root);
  first.used = read.used;
  first.values = read.values;
  first.tooManyValues = read.tooManyValues;
  return first;
}

bool nameMatches(std::string_view key, std::string_view name) {
  // Counts bytes of `key`, which may outrun `name`: a "token" spelled with the Kelvin sign takes 7
  // bytes for 5 letters.
  std::size_t i = 0;
  for (const char n : name) {
    if (i >= key.size()) return false;
    const char want = ascii::lower(n);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (ascii::lower(key[i]) != want) return false;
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
  // Rejects a key that merely begins with the name, such as "ids" for "id".
  return i == key.size();
}

namespace {

bool isContainer(const JsonNode& n) { return n.kind == JsonKind::array || n.kind == JsonKind::object; }

// Called only for nodes that are not containers, so the default case stands for null alone.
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
  bool duplicate = false;  // the last attach met a member name already there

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
    // `next` must already be past the child being attached; that is how a nested container finds
    // its member name once its own frame is finished.
    if (auto* array = out.if_array()) {
      array->push_back(std::move(v));
      return;
    }
    const std::string& name = node->members[next - 1].name;
    auto& object = out.get_object();
    const boost::json::string_view key(name.data(), name.size());
    if (auto* existing = object.if_contains(key)) {
      duplicate = true;
      // The replaced value may be deeply nested, and plain assignment would run its recursive
      // destructor.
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

// Walks the tree depth first with one frame per open container. For [1,[2]] the root frame
// attaches 1, a second frame opens for [2] and attaches 2, and that finished array is then
// attached to the root. Whatever fails midway, ConversionStack releases the containers left open.
Result<boost::json::value> toGeneric(const JsonNode& root, MessageRules rules) {
  if (!isContainer(root)) return scalarToGeneric(root);
  const auto refused = [rules](const ConversionFrame& f) { return f.duplicate && rules == MessageRules::strict; };
  const auto duplicateMember = [](const ConversionFrame& f) {
    return Error("duplicate member '" + f.node->members[f.next - 1].name + "'");
  };
  ConversionStack stack;
  stack.frames.emplace_back(root);
  for (;;) {
    ConversionFrame& top = stack.frames.back();
    if (top.next == top.size()) {
      // Moved out before pop_back, which destroys the frame and leaves `top` dangling.
      boost::json::value done = std::move(top.out);
      stack.frames.pop_back();
      if (stack.frames.empty()) return done;
      ConversionFrame& parent = stack.frames.back();
      parent.attach(std::move(done));
      if (refused(parent)) return duplicateMember(parent);
      continue;
    }
    // `next` advances before the child is handled: attach relies on it, and emplace_back may move
    // the frames, after which `top` must not be used.
    const JsonNode& child = top.child(top.next++);
    if (isContainer(child)) {
      stack.frames.emplace_back(child);
      continue;
    }
    auto v = scalarToGeneric(child);
    if (!v) return v.error();
    top.attach(std::move(*v));
    if (refused(top)) return duplicateMember(top);
  }
}

void releaseDeep(boost::json::value& v) {
  if (!v.is_structured()) return;
  std::vector<boost::json::value> pending;
  pending.push_back(std::move(v));  // leaves `v` null
  // Nested containers are moved out before `current` is destroyed, so its destructor never
  // descends: [[[1]]] takes three rounds, each freeing one level.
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
  // Each member is emptied first, so that clear() finds nothing nested to recurse into.
  for (auto& member : o) releaseDeep(member.value());
  o.clear();
}

Result<ObjectReader> ObjectReader::of(const JsonNode* node, std::string path, MessageRules rules) {
  // A reader without a node finds every member absent, so callers need no separate case for
  // missing params.
  if (node == nullptr || node->kind == JsonKind::null) return ObjectReader(nullptr, std::move(path), rules);
  if (node->kind != JsonKind::object) {
    const std::string label = path.empty() ? "message" : path;
    return Error(label + ": expected object, got " + std::string(kindName(node->kind)));
  }
  return ObjectReader(node, std::move(path), rules);
}

std::string ObjectReader::memberPath(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  return path_ + "." + std::string(name);
}

Result<const JsonNode*> ObjectReader::member(std::string_view name) const {
  const JsonNode* found = nullptr;
  if (node_ == nullptr) return found;
  // Scans all members under either rule: lenient needs the last match, strict has to notice a
  // second one. For {"id":1,"ID":2} and the name "id", lenient gives 2 and strict gives 1.
  for (const auto& m : node_->members) {
    if (rules_ == MessageRules::lenient) {
      if (nameMatches(m.name, name)) found = &m.value;
      continue;
    }
    if (m.name != name) continue;
    if (found != nullptr) return Error(memberPath(name) + ": duplicate member");
    found = &m.value;
  }
  return found;
}

Result<const JsonNode*> ObjectReader::find(std::string_view name, std::optional<JsonKind> expected) const {
  if (rules_ == MessageRules::strict) {
    auto found = member(name);
    if (!found || *found == nullptr) return found;
    const JsonKind kind = (*found)->kind;
    // A JSON null is reported as absent, before the kind check could refuse it.
    if (kind == JsonKind::null) return static_cast<const JsonNode*>(nullptr);
    if (expected && kind != *expected) {
      return Error(memberPath(name) + ": expected " + std::string(kindName(*expected)) + ", got " +
                   std::string(kindName(kind)));
    }
    return found;
  }
  // The lenient rules do not go through member(), because each match has its kind checked, even
  // one that a later match overrides: {"id":5,"ID":"a"} fails when a string is expected.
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
  // Tested after the loop, so a null that comes last hides an earlier value and the member counts
  // as absent.
  if (found != nullptr && found->kind == JsonKind::null) found = nullptr;
  return found;
}

// An empty Error means success. On failure `out` keeps its old value, here and in readBoolean,
// whereas the reads below clear it first.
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
  // Released before reset(), which would otherwise destroy a deep value recursively.
  if (out) releaseDeep(*out);
  out.reset();
  auto node = find(name, std::nullopt);
  if (!node) return node.error();
  if (!*node) return {};
  auto v = toGeneric(**node, rules_);
  if (!v) return withPath(memberPath(name), v.error());
  out = std::move(*v);
  return {};
}

Error ObjectReader::readObject(std::string_view name, std::optional<ObjectReader>& out) const {
  out.reset();
  auto node = find(name, JsonKind::object);
  if (!node) return node.error();
  if (!*node) return {};
  // Nothing is converted or copied from the tree: the new reader points at the member's node and
  // carries the longer path for its fault messages.
  out = ObjectReader(*node, memberPath(name), rules_);
  return {};
}

Error ObjectReader::readMap(std::string_view name, boost::json::object& out) const {
  releaseDeep(out);
  auto node = find(name, JsonKind::object);
  if (!node) return node.error();
  if (!*node) return {};
  auto v = toGeneric(**node, rules_);
  if (!v) return withPath(memberPath(name), v.error());
  // get_object() cannot fail here, since find let only an object through and toGeneric turns that
  // into a generic object.
  out = std::move(v->get_object());
  return {};
}

// The result is a view into `body`, valid only as long as those bytes are. For ` {"a":1} x` the
// parser uses 9 bytes, and trimming leaves the 7 of the object.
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
