// The strict reading rules beside the lenient ones: exact member names,
// refused duplicates (also inside values read whole), and request ids read
// exactly or refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/model/json_reader.hpp"
#include "mcp/model/json_writer.hpp"
#include "mcp/model/method_params.hpp"

namespace orvik::mcp {
namespace {

// Reads `name` (any kind) from the object `json` by `rules`: "absent",
// "error: <description>", or the member that counts, written back.
std::string readBy(MessageRules rules, const std::string& json, const std::string& name) {
  auto root = parseJson(json);
  if (!root) return "parse error";
  // The empty path makes messages start with the member's own name, as in "method: duplicate
  // member".
  auto reader = ObjectReader::of(&*root, {}, rules);
  if (!reader) return "error: " + reader.error().message();
  std::optional<boost::json::value> value;
  if (auto e = reader->readAny(name, value)) return "error: " + e.message();
  if (!value) return "absent";
  JsonWriter w;
  w.value(*value);
  // The text is already in w, so the value can be emptied here, before its destructor would have
  // to walk any nesting.
  releaseDeep(*value);
  return w.text();
}

TEST(MessageRulesTest, NamesMatchExactlyAndDuplicatesFailOnlyUnderTheStrictRules) {
  struct Case {
    std::string json;
    std::string name;
    std::string lenient;
    std::string strict;
  };
  // For {"method":"a","Method":"b"} the lenient rules match both members and the last gives b,
  // while the strict rules see one exact match, a, and no duplicate. Under the strict rules a null
  // counts as an occurrence, and equal values are still duplicates. For a repeat inside a value,
  // the message names the member being read and the repeated name, but not the levels between
  // them.
  const Case cases[] = {
      {R"({"method":"a"})", "method", R"("a")", R"("a")"},
      {R"({"method":"a","Method":"b"})", "method", R"("b")", R"("a")"},
      {R"({"Method":"b","method":"a"})", "method", R"("a")", R"("a")"},
      {R"({"METHOD":"b"})", "method", R"("b")", "absent"},
      {"{\"\xE2\x84\xAA"
       "ey\":1}",
       "key", "1", "absent"},
      {R"({"method":"a","method":"b"})", "method", R"("b")", "error: method: duplicate member"},
      {R"({"method":null,"method":"b"})", "method", R"("b")", "error: method: duplicate member"},
      {R"({"method":"a","other":1,"method":"a"})", "method", R"("a")", "error: method: duplicate member"},
      {R"({"method":null})", "method", "absent", "absent"},
      // Inside a value read whole: the last wins, or the read fails.
      {R"({"arguments":{"operation":"led-on","operation":"power-off"}})", "arguments", R"({"operation":"power-off"})",
       "error: arguments: duplicate member 'operation'"},
      {R"({"arguments":{"a":[{"x":1,"y":{"k":1,"k":2}}]}})", "arguments", R"({"a":[{"x":1,"y":{"k":2}}]})",
       "error: arguments: duplicate member 'k'"},
      {R"({"arguments":{"a":{"k":1},"a":{"k":2}}})", "arguments", R"({"a":{"k":2}})",
       "error: arguments: duplicate member 'a'"},
      {R"({"arguments":{"Operation":"a","operation":"b"}})", "arguments", R"({"Operation":"a","operation":"b"})",
       R"({"Operation":"a","operation":"b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readBy(MessageRules::lenient, c.json, c.name), c.lenient) << c.json;
    EXPECT_EQ(readBy(MessageRules::strict, c.json, c.name), c.strict) << c.json;
  }
}

TEST(MessageRulesTest, MemberObjectsKeepTheirReadersRules) {
  auto root = parseJson(R"({"params":{"name":"a","name":"b","Cursor":"c"}})");
  ASSERT_TRUE(root);
  auto envelope = ObjectReader::of(&*root, {}, MessageRules::strict);
  ASSERT_TRUE(envelope);
  std::optional<ObjectReader> params;
  // Fetching params succeeds although name occurs twice in it; a repeated member is reported when
  // that name itself is read.
  ASSERT_FALSE(envelope->readObject("params", params));
  ASSERT_TRUE(params);
  std::string text;
  EXPECT_EQ(params->readString("name", text).message(), "params.name: duplicate member");
  // Cursor is not an exact match for cursor, so under the inherited strict rules the member is
  // absent: no error, and an empty text.
  EXPECT_FALSE(params->readString("cursor", text));
  EXPECT_EQ(text, "");
}

TEST(MessageRulesTest, MemberTellsAnAbsentMemberFromANullOne) {
  auto root = parseJson(R"({"id":null,"x":1,"x":2})");
  ASSERT_TRUE(root);
  for (auto rules : {MessageRules::lenient, MessageRules::strict}) {
    auto reader = ObjectReader::of(&*root, {}, rules);
    ASSERT_TRUE(reader);
    // member() returns a result around a pointer. A member that is present with the value null
    // gives a pointer to a null node, and an absent one gives nullptr without an error. readAny
    // cannot tell these apart, since it leaves the value empty for both.
    auto id = reader->member("id");
    ASSERT_TRUE(id);
    ASSERT_NE(*id, nullptr);
    EXPECT_EQ((*id)->kind, JsonKind::null);
    auto absent = reader->member("params");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, nullptr);
    // The repeated x is an error under the strict rules and acceptable under the lenient ones, so
    // success must agree with the rules in use.
    EXPECT_EQ(reader->member("x").ok(), rules == MessageRules::lenient);
  }
}

TEST(MessageRulesTest, ToolCallsReadByTheStrictRulesTakeOnlyTheExactArguments) {
  struct Case {
    std::string params;
    std::string outcome;  // the arguments written back, or the fault
  };
  // In the second case Arguments is no match for arguments, so the call is read as having none and
  // gets an empty object; power-off does not reach it. Where both spellings occur, the exact one
  // is taken. The remaining cases fail on a repeated name, at the top level or inside a value.
  const Case cases[] = {
      {R"({"name":"t","arguments":{"operation":"query-led-status"},"Arguments":{"operation":"power-off"}})",
       R"({"operation":"query-led-status"})"},
      {R"({"name":"t","Arguments":{"operation":"power-off"}})", "{}"},
      {R"({"name":"t","arguments":{"operation":"query-led-status"},"arguments":{"operation":"power-off"}})",
       "params.arguments: duplicate member"},
      {R"({"name":"t","arguments":{"operation":"query-led-status","operation":"power-off"}})",
       "params.arguments: duplicate member 'operation'"},
      {R"({"name":"t","name":"u","arguments":{}})", "params.name: duplicate member"},
      {R"({"name":"t","_meta":{"progressToken":1},"_meta":{}})", "params._meta: duplicate member"},
      {R"({"name":"t","_meta":{"progressToken":{"a":1,"a":2}}})", "params._meta.progressToken: duplicate member 'a'"},
  };
  for (const auto& c : cases) {
    auto root = parseJson(c.params);
    ASSERT_TRUE(root) << c.params;
    auto call = readToolCall(&*root, MessageRules::strict);
    // One field serves both outcomes: if a call is read where a fault was expected, its arguments
    // are compared with the fault text and the row fails.
    if (!call) {
      EXPECT_EQ(call.error().message(), c.outcome) << c.params;
      continue;
    }
    JsonWriter w;
    w.value(call->arguments);
    EXPECT_EQ(w.text(), c.outcome) << c.params;
  }
}

TEST(MessageRulesTest, RequestIdsAreStringsOrExactIntegers) {
  struct Case {
    std::string id;
    std::optional<std::string> written;  // nullopt: refused
  };
  // The limit is 2^53 - 1. From 2^53 on, neighbouring integers share a double: 9007199254740993
  // would become 9007199254740992 and answer to another id. The spelling counts as well, so 1.0
  // and 1e3 are refused although they are whole numbers. Digits inside a string are text and have
  // no limit.
  const Case cases[] = {
      {"1", "1"},
      {"0", "0"},
      {"-7", "-7"},
      {"9007199254740991", "9007199254740991"},
      {"-9007199254740991", "-9007199254740991"},
      {R"("x")", R"("x")"},
      {R"("")", R"("")"},
      {R"("9007199254740993")", R"("9007199254740993")"},
      {"9007199254740992", std::nullopt},
      {"9007199254740993", std::nullopt},
      {"-9007199254740992", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1e3", std::nullopt},
      {"1E3", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"-0.0", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The refused texts are valid JSON too, so parsing must succeed and the refusal must come from
    // readRequestId.
    auto node = parseJson(c.id);
    ASSERT_TRUE(node) << c.id;
    auto id = readRequestId(*node);
    if (!c.written) {
      ASSERT_FALSE(id) << c.id;
      EXPECT_EQ(id.error().message(), "id must be a string or an integer from -9007199254740991 to 9007199254740991");
      continue;
    }
    ASSERT_TRUE(id) << c.id;
    JsonWriter w;
    w.value(*id);
    EXPECT_EQ(w.text(), *c.written);
  }
}

}  // namespace
}  // namespace orvik::mcp
