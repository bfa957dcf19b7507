/*
 * Exercises the way from JSON text to usable values and back. parseJson builds a tree of JsonNode,
 * ObjectReader looks members up in it by name, and toGeneric turns a node into a
 * boost::json::value that JsonWriter can write out again. The first tests pin down the reading
 * rules and the exact error texts. The deep tests parse on the test's own thread, then convert,
 * write and free on a thread with a small stack, which is why the tree is held in an optional that
 * can be reset there.
 */
#include "mcp/model/json_reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>

#include "mcp/model/json_writer.hpp"

namespace orvik::mcp {
namespace {

// Reads `name` as `kind` from the object `json` and renders the outcome:
// "absent", "error: <description>", or the member that counts, written back.
std::string readMember(const std::string& json, const std::string& name, std::optional<JsonKind> kind) {
  auto root = parseJson(json);
  if (!root) return "parse error";
  auto reader = ObjectReader::of(&*root);
  if (!reader) return "error: " + reader.error().message();
  std::optional<boost::json::value> value;
  // The type check comes from find, so a row without a kind skips it and takes a value of any
  // type. readAny then fetches the member that counts, and its own errors, such as a number out of
  // range, are reported in the same form.
  if (kind) {
    auto node = reader->find(name, kind);
    if (!node) return "error: " + node.error().message();
    if (!*node) return "absent";
  }
  if (auto e = reader->readAny(name, value)) return "error: " + e.message();
  if (!value) return "absent";
  JsonWriter w;
  w.value(*value);
  return w.text();
}

struct ReadCase {
  std::string json;
  std::string name;
  std::optional<JsonKind> kind;
  std::string expected;
};

TEST(JsonReaderTest, MemberReadingRules) {
  const ReadCase cases[] = {
      {R"({"method":"ping"})", "method", JsonKind::string, R"("ping")"},
      // Names match without regard to case; the last match counts.
      {R"({"METHOD":"ping"})", "method", JsonKind::string, R"("ping")"},
      {R"({"method":"a","Method":"b","mEtHoD":"c"})", "method", JsonKind::string, R"("c")"},
      // Exact duplicates keep their document position: the last one counts.
      {R"({"method":"a","Method":"b","method":"c"})", "method", JsonKind::string, R"("c")"},
      {R"({"params":1,"Params":{"x":1}})", "params", std::nullopt, R"({"x":1})"},
      // Unicode simple case folding: Kelvin sign K and long s.
      {"{\"\xE2\x84\xAA\":1}", "k", JsonKind::number, "1"},
      {"{\"\xC5\xBF\":2}", "S", JsonKind::number, "2"},
      {"{\"\xC5\xBF\":2}", "t", JsonKind::number, "absent"},
      {R"({"methods":"x","metho":"y"})", "method", JsonKind::string, "absent"},
      // Absent and null leave the field empty; a later null empties it again.
      {R"({})", "method", JsonKind::string, "absent"},
      {R"({"method":null})", "method", JsonKind::string, "absent"},
      {R"({"method":"a","method":null})", "method", JsonKind::string, "absent"},
      // Any member of the wrong type fails the read, even when a later one is right.
      {R"({"method":1})", "method", JsonKind::string, "error: method: expected string, got number"},
      {R"({"method":[],"method":"x"})", "method", JsonKind::string, "error: method: expected string, got array"},
      {R"({"arguments":[]})", "arguments", JsonKind::object, "error: arguments: expected object, got array"},
      {R"({"flag":"true"})", "flag", JsonKind::boolean, "error: flag: expected boolean, got string"},
      // Numbers are doubles, correctly rounded; ids of any type are generic values.
      {R"({"id":7.0})", "id", std::nullopt, "7"},
      {R"({"id":-0})", "id", std::nullopt, "-0"},
      {R"({"id":1E2})", "id", std::nullopt, "100"},
      {R"({"id":9007199254740993})", "id", std::nullopt, "9007199254740992"},
      {R"({"id":18446744073709551616})", "id", std::nullopt, "18446744073709552000"},
      {R"({"id":2.2250738585072011e-308})", "id", std::nullopt, "2.225073858507201e-308"},
      {R"({"id":1e-400})", "id", std::nullopt, "0"},
      {R"({"id":1e400})", "id", std::nullopt, "error: id: number 1e400 out of range"},
      {R"({"id":{"b":[1,{"d":2,"c":3}],"a":"x","b":false}})", "id", std::nullopt, R"({"a":"x","b":false})"},
      {R"({"id":"a<b"})", "id", std::nullopt, R"("a\u003cb")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readMember(c.json, c.name, c.kind), c.expected) << c.json << " / " << c.name;
  }
}

TEST(JsonReaderTest, NestedObjectsReportTheirPath) {
  auto root = parseJson(R"({"capabilities":{"roots":{"listChanged":"yes"}}})");
  ASSERT_TRUE(root.ok());
  // The second argument is the start of the path in error messages, and each readObject below adds
  // its member name to it.
  auto params = ObjectReader::of(&*root, "params");
  ASSERT_TRUE(params.ok());
  std::optional<ObjectReader> capabilities;
  // The read methods return an error that tests false when the read succeeded, so ASSERT_FALSE
  // means that it went well.
  ASSERT_FALSE(params->readObject("capabilities", capabilities));
  std::optional<ObjectReader> roots;
  ASSERT_FALSE(capabilities->readObject("roots", roots));
  bool listChanged = false;
  EXPECT_EQ(roots->readBoolean("listChanged", listChanged).message(),
            "params.capabilities.roots.listChanged: expected boolean, got string");
}

TEST(JsonReaderTest, OnlyObjectsAndNullHaveMembers) {
  auto null = parseJson("null");
  ASSERT_TRUE(null.ok());
  auto empty = ObjectReader::of(&*null, "params");
  ASSERT_TRUE(empty.ok());
  // Starts non-empty to show that reading an absent member succeeds and clears the target instead
  // of leaving the old text in it.
  std::string method = "unchanged";
  EXPECT_FALSE(empty->readString("method", method));
  EXPECT_EQ(method, "");

  // A null node pointer is accepted just as a JSON null is. The texts in the loop parse without
  // error, so it is the reader that refuses them.
  EXPECT_TRUE(ObjectReader::of(nullptr).ok());
  for (const char* text : {"[]", "1", "\"x\"", "true"}) {
    auto node = parseJson(text);
    ASSERT_TRUE(node.ok()) << text;
    EXPECT_FALSE(ObjectReader::of(&*node, "params").ok()) << text;
  }
}

TEST(JsonReaderTest, ParseAcceptsOneValueOnly) {
  // A second value or other text after the first fails the parse, where firstJsonValue would cut
  // it off. The lone byte 0xFF inside a string is let through; appendJsonString deals with such
  // bytes on the way out.
  const std::pair<std::string, bool> cases[] = {
      {R"( {"a":1} )", true},  {"1", true},     {"null", true},     {"\"\xff\"", true}, {"", false},   {"{", false},
      {R"({"a":1}{})", false}, {"[1,]", false}, {"{'a':1}", false}, {"/*c*/{}", false}, {"01", false}, {"1 2", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parseJson(text).ok(), ok) << text;
}

TEST(JsonReaderTest, NameMatching) {
  EXPECT_TRUE(nameMatches("ProgressToken", "progressToken"));
  EXPECT_TRUE(nameMatches("_META", "_meta"));
  // The whole name has to match: a trailing space or a missing letter is a difference, and an
  // empty name matches only another empty one.
  EXPECT_FALSE(nameMatches("_meta ", "_meta"));
  EXPECT_FALSE(nameMatches("", "id"));
  EXPECT_FALSE(nameMatches("i", "id"));
  EXPECT_TRUE(nameMatches("", ""));
}

// Runs `fn` on a thread with a 64 KiB stack: anything that recursed once per
// nesting level of a deep value overflows it.
void onSmallStack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  // pthread_create wants a plain function pointer, so the lambda captures nothing and gets fn
  // through its void pointer argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
  // The thread has only the address of fn, a parameter of this function, so it must finish before
  // the function returns. The join also lets the caller read what fn wrote.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonReaderTest, DeepValuesAreConvertedWrittenAndFreedWithoutRecursion) {
  // The parser itself recurses; it runs on this thread's stack.
  const std::string arrays = std::string(9000, '[') + "1.5" + std::string(9000, ']');
  // Each level puts b before a, so the written form has to differ from the text read.
  const std::string objects = [] {
    std::string o;
    for (int i = 0; i < 5000; ++i) o += R"({"b":2,"a":)";
    o += "null";
    for (int i = 0; i < 5000; ++i) o += "}";
    return o;
  }();
  for (const std::string* text : {&arrays, &objects}) {
    auto root = parseJson(*text);
    ASSERT_TRUE(root) << root.error().message();
    // Holding the tree in an optional lets reset() destroy it on the small stack, so freeing the
    // nodes is tested along with the conversion.
    std::optional<JsonNode> tree(std::move(*root));
    std::string written;
    onSmallStack([&] {
      // A failed ASSERT in this lambda leaves the lambda alone; the comparison after it still
      // runs, with written empty.
      auto generic = toGeneric(*tree);
      ASSERT_TRUE(generic) << generic.error().message();
      JsonWriter w;
      w.value(*generic);
      written = w.text();
      // This leaves generic null, so its destructor at the end of the lambda has no nesting left
      // to descend into.
      releaseDeep(*generic);
      EXPECT_TRUE(generic->is_null());
      tree.reset();
    });
    // Members come out in sorted order; the rest as read.
    std::string expected = *text;
    // With two levels, {"b":2,"a":{"b":2,"a":null}} comes out as {"a":{"a":null,"b":2},"b":2}: the
    // openings gather on the left and the b members on the right.
    if (text == &objects) {
      expected.clear();
      for (int i = 0; i < 5000; ++i) expected += R"({"a":)";
      expected += "null";
      for (int i = 0; i < 5000; ++i) expected += R"(,"b":2})";
    }
    EXPECT_EQ(written, expected);
  }
}

TEST(JsonReaderTest, ALaterDuplicateMemberReplacesADeepEarlierOne) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // The first a is 5000 arrays deep and is displaced by the second one during conversion, so the
  // old value has to be freed on the small stack without recursion too.
  auto root = parseJson(R"({"a":)" + deep + R"(,"A":3,"a":{"x":)" + deep + "}}");
  ASSERT_TRUE(root);
  std::optional<JsonNode> tree(std::move(*root));
  onSmallStack([&] {
    auto generic = toGeneric(*tree);
    ASSERT_TRUE(generic);
    const auto& object = generic->as_object();
    // The two members are a and A. Ignoring case is a matter of looking names up in ObjectReader;
    // toGeneric merges exact duplicates only.
    EXPECT_EQ(object.size(), 2u);
    EXPECT_TRUE(object.at("a").is_object());
    EXPECT_EQ(object.at("A").as_double(), 3.0);
    releaseDeep(*generic);
    tree.reset();
  });
}

TEST(JsonReaderTest, AConversionThatFailsDeepDownFreesWhatItBuilt) {
  // The outer array has two elements. The first converts completely, 9000 levels deep, before the
  // second fails 5000 levels down, so both a finished and a half-built value must be freed.
  const std::string text = "[" + std::string(9000, '[') + std::string(9000, ']') + "," + std::string(5000, '[') +
                           "1e999" + std::string(5000, ']') + "]";
  auto root = parseJson(text);
  // The parser accepts 1e999; its range is checked when toGeneric makes a double of it.
  ASSERT_TRUE(root);
  std::optional<JsonNode> tree(std::move(*root));
  onSmallStack([&] {
    auto generic = toGeneric(*tree);
    ASSERT_FALSE(generic);
    EXPECT_EQ(generic.error().message(), "number 1e999 out of range");
    tree.reset();
  });
}

}  // namespace
}  // namespace orvik::mcp
