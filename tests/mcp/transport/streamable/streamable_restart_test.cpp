// /mcp session ids across a restart, byte by byte over real listeners: a
// second server with the same session key stands for the restarted service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "mcp/transport/harness.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::streamable_restart_test {
namespace {

using namespace sse_test;
using namespace std::chrono_literals;

// Checks that a /mcp session id rests on its own characters and the key behind it, not on a record
// inside one server. serviceRun starts a server with a chosen key and a shifted clock, openSession
// takes an id from it, and pingOn or deleteSession shows that id to the same server or another.
// Replies are compared whole once bytes has masked the date. Destroying one server and starting
// the next with the same key plays the restart, so what carries over is that key and the id
// strings the test holds.
constexpr std::string_view kBothForms = "Accept: application/json, text/event-stream\r\n";

SessionKey keyOf(std::uint8_t fill) {
  SessionKey key{};
  key.fill(fill);
  return key;
}

// headers goes in as it stands, so each line in it must end in CRLF, or the Content-Type line
// would run into it.
std::string mcpPost(std::string_view body, std::string_view headers) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string sessionHeaders(std::string_view id, std::string_view revision) {
  return std::string(kBothForms) + "Mcp-Session-Id: " + std::string(id) +
         "\r\nMCP-Protocol-Version: " + std::string(revision) + "\r\n";
}

std::string deleteSession(std::string_view id) {
  return "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nMcp-Session-Id: " + std::string(id) + "\r\n\r\n";
}

std::string initialize(std::string_view revision) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(revision) +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

// "Date: D" is what bytes leaves of the real date. The length is counted from the expected body,
// so a reply with the right text and a wrong Content-Length still fails.
std::string jsonReply(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

const std::string kNotFound =
    jsonReply("404 Not Found", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})");
// The 14 counts the closing newline: "session ended" is 13 bytes.
const std::string kEnded =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: "
    "D\r\nContent-Length: 14\r\n\r\nsession ended\n";

std::string bytes(const RawResponse& r) { return maskDate(r.head + r.body); }

// A server standing for one run of the service: the key it was given, and a
// wall clock `offset` from the real one.
std::unique_ptr<Harness> serviceRun(std::optional<SessionKey> key, std::chrono::seconds offset = 0s) {
  HarnessOptions options;
  // An empty optional leaves the server to draw a key of its own, which no other run shares.
  options.streamable.sessionKey = key;
  // offset is captured by value because the server calls the clock after this function has
  // returned. The clock runs on from the real one, so tests near a time limit need a margin.
  options.streamable.clock = [offset] { return std::chrono::system_clock::now() + offset; };
  return std::make_unique<Harness>(std::move(options));
}

// Checks with EXPECT, since gtest's ASSERT macros need a function returning void. If the header is
// missing the id comes back empty and the caller's own checks fail as well.
std::string openSession(Harness& h, std::string_view revision) {
  RawResponse r = exchange(h.port(), mcpPost(initialize(revision), kBothForms));
  EXPECT_EQ(r.status, 200) << r.head << r.body;
  const std::string id = r.header("Mcp-Session-Id").value_or("");
  // 56 characters of six bits each make 336 bits, exactly 42 bytes, so the id needs no base64
  // padding.
  EXPECT_EQ(id.size(), 56u) << id;
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
      << id;
  return id;
}

RawResponse pingOn(Harness& h, std::string_view id, std::string_view revision = "2025-11-25") {
  return exchange(h.port(), mcpPost(ping("2"), sessionHeaders(id, revision)));
}

TEST(StreamableRestartTest, ARestartedServiceTakesTheIdsItIssuedUnderEveryRevision) {
  auto before = serviceRun(keyOf(1));
  std::vector<std::pair<std::string, std::string>> sessions;
  for (const char* revision : {"2025-11-25", "2025-06-18", "2025-03-26"}) {
    sessions.emplace_back(revision, openSession(*before, revision));
  }
  // The first server is gone before the second starts, so the two never run side by side and the
  // second cannot ask the first about an id.
  before.reset();
  auto after = serviceRun(keyOf(1));
  for (const auto& [revision, id] : sessions) {
    SCOPED_TRACE(revision);
    EXPECT_EQ(bytes(pingOn(*after, id, revision)), jsonReply("200 OK", pong("2"))) << id;
    RawResponse call = exchange(after->port(), mcpPost(toolsCall("3", "big"), sessionHeaders(id, revision)));
    EXPECT_EQ(call.status, 200);
    // Looks for the start of a result with the call's id: a JSON-RPC error would also come with
    // status 200 but has "error" in that place.
    EXPECT_NE(call.body.find(R"("id":3,"result")"), std::string::npos);
  }
  // Under 2025-03-26 a batch goes on too.
  const auto& [revision, id] = sessions.back();
  // sessions.back() is the 2025-03-26 session because the loop above opens that one last;
  // reordering its list would send this batch under a revision that refuses it.
  RawResponse batch =
      exchange(after->port(), mcpPost("[" + ping("4") + "," + ping("5") + "]", sessionHeaders(id, revision)));
  EXPECT_EQ(batch.body, "[" + pong("4") + "," + pong("5") + "]");
}

TEST(StreamableRestartTest, IdsThatAreNotTheKeysOwnAreNotFound) {
  auto service = serviceRun(keyOf(1));
  const std::string id = openSession(*service, "2025-11-25");
  auto otherKey = serviceRun(keyOf(2));
  auto noKey = serviceRun(std::nullopt);
  // Changes one character to a different one in any case: an 'A' becomes 'B', anything else
  // becomes 'A'. The result stays within the id alphabet and keeps its length, so the refusal is
  // not owed to a stray character or a wrong size.
  auto flip = [&](std::size_t at) {
    std::string altered = id;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    return altered;
  };
  // The servers are held by reference, so all three must outlive the table. The first two rows use
  // the id unaltered and change the server instead.
  const struct {
    const char* what;
    Harness& server;
    std::string id;
  } cases[] = {
      {"under another key", *otherKey, id},
      {"under a key drawn by that process", *noKey, id},
      {"altered in its version", *service, flip(0)},
      {"altered in its issue time", *service, flip(5)},
      {"altered in its revision", *service, flip(14)},
      {"altered in its random bytes", *service, flip(20)},
      {"altered in its MAC", *service, flip(55)},
      {"truncated", *service, id.substr(0, 55)},
      {"lengthened", *service, id + "A"},
      {"forged", *service, "AQAAAABqsTuAGQsZAAECAwQFBgcICQoLDA1kZWZnaGlqa2xtbm9wcXJz"},
      {"a UUID", *service, "00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bytes(pingOn(c.server, c.id)), kNotFound) << c.id;
    // Ending is held to the same rule as using: an id that is not taken gets the 404 here too, not
    // the "session ended" reply.
    EXPECT_EQ(bytes(exchange(c.server.port(), deleteSession(c.id))), kNotFound) << c.id;
  }
  // The genuine id still works, so none of the deletes above, its near copies and the other
  // servers included, ended it.
  EXPECT_EQ(bytes(pingOn(*service, id)), jsonReply("200 OK", pong("2")));
}

TEST(StreamableRestartTest, AnIdExpiresThirtyDaysAfterItsIssueHoweverItIsUsed) {
  auto service = serviceRun(keyOf(1));
  const std::string id = openSession(*service, "2025-06-18");
  // 29 days ahead is one day short of the limit, and the id is still taken.
  auto laterByADay = serviceRun(keyOf(1), std::chrono::days(29));
  EXPECT_EQ(bytes(pingOn(*laterByADay, id, "2025-06-18")), jsonReply("200 OK", pong("2")));
  // The extra minute keeps the check clear of the exact boundary. The ping at day 29 has not moved
  // the limit, which counts from the issue.
  auto laterByThirty = serviceRun(keyOf(1), std::chrono::days(30) + 1min);
  EXPECT_EQ(bytes(pingOn(*laterByThirty, id, "2025-06-18")), kNotFound);
  EXPECT_EQ(bytes(exchange(laterByThirty->port(), deleteSession(id))), kNotFound);
  // Issued far ahead of the reader's clock.
  auto setBack = serviceRun(keyOf(1), -std::chrono::days(2));
  // This server's clock is two days behind, so the id seems to be issued two days in its future
  // and is refused, though it is far from expiry.
  EXPECT_EQ(bytes(pingOn(*setBack, id, "2025-06-18")), kNotFound);
}

TEST(StreamableRestartTest, DeleteEndsASessionForTheLifeOfTheProcess) {
  auto service = serviceRun(keyOf(1));
  const std::string id = openSession(*service, "2025-11-25");
  const std::string kept = openSession(*service, "2025-11-25");
  EXPECT_EQ(bytes(exchange(service->port(), deleteSession(id))), kEnded);
  EXPECT_EQ(bytes(pingOn(*service, id)), kNotFound);
  // Ending twice is not repeated success: the second delete finds an id that is already refused.
  EXPECT_EQ(bytes(exchange(service->port(), deleteSession(id))), kNotFound);
  EXPECT_EQ(bytes(pingOn(*service, kept)), jsonReply("200 OK", pong("2")));
  // Still one: the refused second delete adds no entry.
  EXPECT_EQ(service->streamable->endedSessionCount(), 1u);

  // A restarted service does not know it was ended: taken until it expires.
  service.reset();
  auto restarted = serviceRun(keyOf(1));
  EXPECT_EQ(bytes(pingOn(*restarted, id)), jsonReply("200 OK", pong("2")));
  // The new process can end the id for itself, and from then on refuses it as the first one did.
  EXPECT_EQ(bytes(exchange(restarted->port(), deleteSession(id))), kEnded);
  EXPECT_EQ(bytes(pingOn(*restarted, id)), kNotFound);
}

}  // namespace
}  // namespace orvik::mcp::streamable_restart_test
