/*
 * Checks the text functions under the SSE transport without a server or socket: event framing,
 * session id generation, cutting the first JSON value out of a body, and splitting a request
 * target into path and session id. The framing and id tests call the functions directly. The other
 * two walk tables whose rows pair an input with the expected result, where std::nullopt stands for
 * input that must be refused.
 */
#include "mcp/sse_message.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mcp/http_target.hpp"

namespace orvik::mcp {
namespace {

TEST(SseMessageTest, FramesEvents) {
  // The two event kinds end differently: the endpoint event closes with CRLF CRLF, a message event
  // with two bare line feeds. The comparison is byte for byte, so making the endings uniform would
  // fail here and in the stream tests.
  EXPECT_EQ(endpointEvent("/message?sessionId=abc"), "event: endpoint\ndata: /message?sessionId=abc\r\n\r\n");
  EXPECT_EQ(messageEvent(R"({"jsonrpc":"2.0","id":1,"result":{}})"),
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
  EXPECT_EQ(messageUrl("/message", "0b1e"), "/message?sessionId=0b1e");
}

TEST(SseMessageTest, SessionIdsAreLowerCaseVersion4Uuids) {
  // The literal 4 that opens the third group is the UUID version, and [89ab] at the start of the
  // fourth is the variant. Upper-case hex does not match.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A repeated id would collapse into one entry, so fifty draws must leave fifty elements.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = newSessionId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

struct JsonCase {
  std::string body;
  // Empty when the body holds no complete JSON value at its start.
  std::optional<std::string> value;
};

TEST(SseMessageTest, TakesTheFirstJsonValueOfABody) {
  const JsonCase cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {" \r\n\t{\"a\":1}  \n", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {"[1,2]x", "[1,2]"},
      {"null", "null"},
      {"12", "12"},
      {"12 34", "12"},
      {"\"s\"", "\"s\""},
      {"{\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}",
       "{\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{", std::nullopt},
      {R"({"a":})", std::nullopt},
      {"tru", std::nullopt},
      {"}", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = firstJsonValue(c.body);
    // Fatal on purpose: past this point both optionals are filled or both are empty, so the
    // dereference of c.value below needs no check of its own.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.body;
    }
  }
}

struct TargetCase {
  const char* target;
  // Empty when the target as a whole must be refused, as for a path with a broken escape.
  std::optional<std::string> path;
  // Empty both for a missing parameter and for one without a value. In "sessionId=&sessionId=def"
  // the first pair counts and gives "", while in "sessionId=%zz&sessionId=abc" the undecodable
  // pair is skipped and "abc" is taken.
  std::string sessionId;
};

TEST(SseMessageTest, ParsesRequestTargets) {
  const TargetCase cases[] = {
      {"/sse", "/sse", ""},
      {"/sse?x=1", "/sse", ""},
      {"/%73se", "/sse", ""},
      {"/sse/", "/sse/", ""},
      {"/message?sessionId=abc", "/message", "abc"},
      {"/message?sessionId=abc&sessionId=def", "/message", "abc"},
      {"/message?sessionId=&sessionId=def", "/message", ""},
      {"/message?sessionid=abc", "/message", ""},
      {"/message?SessionId=abc", "/message", ""},
      {"/message?x=1&sessionId=a%2Db", "/message", "a-b"},
      {"/message?sessionId", "/message", ""},
      {"http://box.lan:3000/message?sessionId=abc", "/message", "abc"},
      // The query takes no part in routing: characters that a strict URL
      // grammar refuses there, and pairs that cannot be decoded, are passed over.
      {"/sse?x={a}|b", "/sse", ""},
      {"/sse?x=%", "/sse", ""},
      {"/message?filter[a]=1&sessionId=abc", "/message", "abc"},
      {"/message?sessionId=%zz&sessionId=abc", "/message", "abc"},
      {"/message?sessionId=a+b%2B", "/message", "a b+"},
      {"/message?session%49d=abc", "/message", "abc"},
      {"http://box.lan:3000/sse?x=^", "/sse", ""},
      {"/%zz", std::nullopt, ""},
      {"*", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parseTarget(c.target);
    ASSERT_EQ(got.has_value(), c.path.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->path, *c.path) << c.target;
    EXPECT_EQ(got->sessionId, c.sessionId) << c.target;
  }
}

}  // namespace
}  // namespace orvik::mcp
