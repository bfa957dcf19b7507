/*
 * Feeds request targets to parseTarget and compares the decoded path and the session id found in
 * the query. A bad path makes the whole parse fail, while a bad query pair does not.
 */
#include "mcp/http/http_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvik::mcp {
namespace {

// A path of nullopt means that the target must be refused; sessionId is then not compared.
struct TargetCase {
  const char* target;
  std::optional<std::string> path;
  std::string sessionId;
};

TEST(SseMessageTest, ParsesRequestTargets) {
  // The first sessionId pair that decodes wins, even an empty one: "sessionId=&sessionId=def"
  // gives "", but "sessionId=%zz&sessionId=abc" gives "abc". Keys are decoded, then matched by
  // case.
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
    // Stops on a mismatch, so *c.path is read only when it holds a value.
    ASSERT_EQ(got.has_value(), c.path.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->path, *c.path) << c.target;
    EXPECT_EQ(got->sessionId, c.sessionId) << c.target;
  }
}

}  // namespace
}  // namespace orvik::mcp
