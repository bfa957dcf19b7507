// The sessions of /mcp without a table: what a process with the same key
// takes, and the bounded memory of ended ids.
#include "mcp/transport/streamable/streamable_sessions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvik::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = StreamableSessions::Clock;

// Drives StreamableSessions directly, with no server: open issues an id, use gives back its
// revision while it is taken, and close ends it. The constructor takes the key, the lifetime and
// the number of ended ids to remember. Each call is handed the time, so the tests step through
// thirty days without waiting. Objects built with the same key stand for restarts of one service;
// the memory of ended ids is the one thing they do not share.
constexpr std::chrono::seconds kLifetime = std::chrono::days(30);
// A fixed instant, so results do not depend on when the tests run.
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::seconds(1'790'000'000);

SessionKey keyOf(std::uint8_t fill) {
  SessionKey key{};
  key.fill(fill);
  return key;
}

TEST(StreamableSessionsTest, AnIdCarriesItsRevisionToEveryProcessWithTheKey) {
  // open and use work on const objects: issuing an id changes nothing in the issuer, which is why
  // a second object can take it.
  const StreamableSessions first(keyOf(1), kLifetime, 16);
  const StreamableSessions restarted(keyOf(1), kLifetime, 16);
  const StreamableSessions otherKey(keyOf(2), kLifetime, 16);
  const StreamableSessions drawnKey(std::nullopt, kLifetime, 16);
  for (const char* revision : {"2025-11-25", "2025-06-18", "2025-03-26"}) {
    SCOPED_TRACE(revision);
    const auto id = first.open(revision, kT0);
    // Stops here if no id came, since the lines below dereference the optional.
    ASSERT_TRUE(id);
    EXPECT_EQ(first.use(*id, kT0 + 1s), revision);
    EXPECT_EQ(restarted.use(*id, kT0 + 7 * 24h), revision);
    EXPECT_FALSE(otherKey.use(*id, kT0));
    EXPECT_FALSE(drawnKey.use(*id, kT0));
    // The end is exclusive: at exactly thirty days the id is already refused.
    EXPECT_FALSE(restarted.use(*id, kT0 + kLifetime));
  }
}

TEST(StreamableSessionsTest, WithoutAKeyIdsEndWithTheirProcess) {
  const StreamableSessions one(std::nullopt, kLifetime, 16);
  // Two objects without a key each draw their own, so neither takes the other's ids.
  const StreamableSessions another(std::nullopt, kLifetime, 16);
  const auto id = one.open("2025-11-25", kT0);
  ASSERT_TRUE(id);
  EXPECT_TRUE(one.use(*id, kT0));
  EXPECT_FALSE(another.use(*id, kT0));
}

TEST(StreamableSessionsTest, AnEndedIdIsRefusedByItsProcessOnly) {
  StreamableSessions sessions(keyOf(1), kLifetime, 16);
  const auto id = sessions.open("2025-11-25", kT0).value();
  const auto kept = sessions.open("2025-11-25", kT0).value();
  EXPECT_TRUE(sessions.close(id, kT0 + 1s));
  EXPECT_FALSE(sessions.use(id, kT0 + 2s));
  // close reports true just for the call that ends the id; a repeat is refused like any id no
  // longer taken.
  EXPECT_FALSE(sessions.close(id, kT0 + 2s));
  EXPECT_TRUE(sessions.use(kept, kT0 + 2s));
  EXPECT_EQ(sessions.endedCount(), 1u);
  // A restarted process has no memory of it: the id is taken until it expires.
  StreamableSessions restarted(keyOf(1), kLifetime, 16);
  EXPECT_TRUE(restarted.use(id, kT0 + 3s));
  EXPECT_TRUE(restarted.close(id, kT0 + 3s));
}

TEST(StreamableSessionsTest, IdsThatAreNotTakenCannotBeEnded) {
  StreamableSessions sessions(keyOf(1), kLifetime, 16);
  const auto other = StreamableSessions(keyOf(2), kLifetime, 16).open("2025-11-25", kT0).value();
  const auto old = sessions.open("2025-11-25", kT0).value();
  // An empty string, a malformed id and a well-formed one from another key are all turned down.
  for (const std::string& id : {std::string(), std::string("nope"), other}) EXPECT_FALSE(sessions.close(id, kT0)) << id;
  EXPECT_FALSE(sessions.close(old, kT0 + kLifetime));
  // Refused ids leave no entry, so junk sent to close cannot push genuine ended ids out of the
  // bounded memory.
  EXPECT_EQ(sessions.endedCount(), 0u);
}

TEST(StreamableSessionsTest, TheMemoryOfEndedIdsIsBounded) {
  StreamableSessions sessions(keyOf(1), kLifetime, 3);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(sessions.open("2025-06-18", kT0).value());
  // Closing succeeds even when the memory is full: with room for 3, the fourth close drops ids[0]
  // and the fifth drops ids[1].
  for (const auto& id : ids) ASSERT_TRUE(sessions.close(id, kT0 + 1s));
  EXPECT_EQ(sessions.endedCount(), 3u);
  // Full: the two ended first were forgotten, and are taken again.
  EXPECT_TRUE(sessions.use(ids[0], kT0 + 2s));
  EXPECT_TRUE(sessions.use(ids[1], kT0 + 2s));
  for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_FALSE(sessions.use(ids[i], kT0 + 2s)) << i;
}

TEST(StreamableSessionsTest, EndedIdsAreForgottenOnceTheyWouldHaveExpired) {
  StreamableSessions sessions(keyOf(1), kLifetime, 16);
  const auto early = sessions.open("2025-11-25", kT0).value();
  ASSERT_TRUE(sessions.close(early, kT0));
  // Issued one second before early expires and closed at the moment it does. That close finds
  // early's entry outdated, so the count below is 1 and not 2.
  const auto late = sessions.open("2025-11-25", kT0 + kLifetime - 1s).value();
  ASSERT_TRUE(sessions.close(late, kT0 + kLifetime));
  EXPECT_EQ(sessions.endedCount(), 1u);
  EXPECT_FALSE(sessions.use(early, kT0 + kLifetime));  // expired all the same
  // late is one second old here, so this refusal comes from the memory of ended ids, not from its
  // age.
  EXPECT_FALSE(sessions.use(late, kT0 + kLifetime));
}

}  // namespace
}  // namespace orvik::mcp
