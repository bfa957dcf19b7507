/*
 * Checks that firstJsonValue returns the first complete JSON value of a body as text, dropping
 * whitespace before it and whatever follows it, and gives nullopt when the body does not begin
 * with a complete value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/model/json_reader.hpp"

namespace orvik::mcp {
namespace {

struct JsonCase {
  std::string body;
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
    // ASSERT ends the test at a mismatch of presence, so c.value is dereferenced below only when
    // both sides hold a value.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.body;
    }
  }
}

}  // namespace
}  // namespace orvik::mcp
