/*
 * Checks what readTree keeps of a document, which limits make it refuse one, and how a Node tree
 * is torn down. The reading tests compare the returned root, fault text, value count and bytes
 * used; the limits are set per row through ReadRules. The last test builds its tree by hand,
 * because it needs a depth no read would give it.
 */
#include "json/tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik::json {
namespace {

TEST(JsonTree, KeepsMembersInWrittenOrderAndNumbersAsWritten) {
  // Both members named "b" must survive as separate entries, since the tree leaves duplicates to
  // its caller.
  auto read = readTree(R"({"b":1,"a":2.50,"b":-0e3,"c":[true,null,"x\u0041"]})", {});
  ASSERT_TRUE(read.root) << read.fault;
  const Node& root = *read.root;
  ASSERT_EQ(root.kind, Kind::object);
  ASSERT_EQ(root.members.size(), 4u);
  EXPECT_EQ(root.members[0].name, "b");
  EXPECT_EQ(root.members[0].value.text, "1");
  EXPECT_EQ(root.members[1].name, "a");
  EXPECT_EQ(root.members[1].value.kind, Kind::number);
  EXPECT_EQ(root.members[1].value.text, "2.50");
  EXPECT_EQ(root.members[2].name, "b");
  EXPECT_EQ(root.members[2].value.text, "-0e3");
  const Node& items = root.members[3].value;
  ASSERT_EQ(items.kind, Kind::array);
  ASSERT_EQ(items.items.size(), 3u);
  EXPECT_EQ(items.items[0].kind, Kind::boolean);
  EXPECT_TRUE(items.items[0].boolean);
  EXPECT_EQ(items.items[1].kind, Kind::null);
  EXPECT_EQ(items.items[2].kind, Kind::string);
  EXPECT_EQ(items.items[2].text, "xA");
  // The root object, its four member values and the three array items make 8; member names are not
  // counted.
  EXPECT_EQ(read.values, 8u);
}

TEST(JsonTree, KeepsInvalidUtf8InStrings) {
  // The byte 0xff can never occur in UTF-8; it must come through unreplaced and without failing
  // the read.
  auto read = readTree("[\"a\xff\"]", {});
  ASSERT_TRUE(read.root) << read.fault;
  EXPECT_EQ(read.root->items.at(0).text, "a\xff");
}

struct RulesCase {
  const char* name;
  std::string text;
  ReadRules rules;
  bool read;           // a root comes back
  bool tooManyValues;  // and when not, whether for this reason
  std::size_t used;    // checked when read
};

TEST(JsonTree, ReadRules) {
  // In the white space row the object takes 7 bytes and the two spaces make 9; the x after them
  // stays unread and is no fault. For maxValues, [1,2] counts as 3 because the array itself is a
  // value. With maxValueDepth 1, the member's array sits at depth 1 and passes, but anything
  // inside it is at depth 2 and fails.
  const RulesCase cases[] = {
      {"default rules", "[1,[2]]", {}, true, false, 7},
      {"white space after the value is used", "{\"a\":1}  x", {}, true, false, 9},
      {"a bare number at the end is complete", "12", {}, true, false, 2},
      {"cut short", "[1,", {}, false, false, 0},
      {"values at the limit", "[1,2]", {.maxValues = 3}, true, false, 5},
      {"one value too many", "[1,2]", {.maxValues = 2}, false, true, 0},
      {"arrays at the depth limit", "[[1]]", {.maxDepth = 2}, true, false, 5},
      {"arrays beyond the depth limit", "[[[]]]", {.maxDepth = 2}, false, false, 0},
      {"an object at the top", "{}", {.objectRoot = true}, true, false, 2},
      {"an array at the top", "[]", {.objectRoot = true}, false, false, 0},
      {"a string at the top", "\"x\"", {.objectRoot = true}, false, false, 0},
      {"a container at the value depth limit", R"({"a":[]})", {.maxValueDepth = 1}, true, false, 8},
      {"a scalar beyond the value depth limit", R"({"a":[1]})", {.maxValueDepth = 1}, false, false, 0},
      {"a member beyond the value depth limit", R"({"a":{"b":null}})", {.maxValueDepth = 1}, false, false, 0},
  };
  for (const auto& c : cases) {
    const auto read = readTree(c.text, c.rules);
    EXPECT_EQ(read.root.has_value(), c.read) << c.name;
    EXPECT_EQ(read.tooManyValues, c.tooManyValues) << c.name;
    // A fault text is present exactly when there is no root, also when the value limit caused the
    // refusal.
    EXPECT_EQ(read.fault.empty(), c.read) << c.name << ": " << read.fault;
    if (c.read) {
      EXPECT_EQ(read.used, c.used) << c.name;
    }
  }
}

// A value refused for its place must give the same fault text as malformed input, so callers
// cannot tell them apart by message.
TEST(JsonTree, PlacementFaultsAreSyntaxErrors) {
  const auto top = readTree("[]", {.objectRoot = true});
  const auto deep = readTree(R"({"a":[1]})", {.maxValueDepth = 1});
  const auto garbage = readTree("{x}", {});
  EXPECT_EQ(top.fault, garbage.fault);
  EXPECT_EQ(deep.fault, garbage.fault);
}

// Far deeper than any read admits: a destructor that recursed would overflow
// the stack.
TEST(JsonTree, DeepTreesAreDestroyedWithoutRecursion) {
  Node root;
  Node* level = &root;
  for (int i = 0; i < 1000000; ++i) {
    level->kind = Kind::array;
    // Each vector gets a single element, so it never reallocates and the pointer to the new level
    // stays valid.
    level = &level->items.emplace_back();
  }
  Node other;
  other.kind = Kind::object;
  other.members.push_back(Member{"a", std::move(root)});
  other = Node();  // the moved-in tree goes with the assignment
  EXPECT_EQ(other.kind, Kind::null);
}

}  // namespace
}  // namespace orvik::json
