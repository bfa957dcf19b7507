/*
 * Draws fifty session ids and checks that each is a lower-case UUID with version digit 4 and a
 * variant digit from 8 to b, and that none repeats.
 */
#include "mcp/transport/session_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace orvik::mcp {
namespace {

TEST(SseMessageTest, SessionIdsAreLowerCaseVersion4Uuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = newSessionId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace orvik::mcp
