/*
 * Checks how HTTP replies are counted: by path class and status class in one family, and by exact
 * status for refusals in another. Some tests call HttpMetrics directly, to classify targets and to
 * read the text it writes through the registry. Others run a server that is given a pointer to the
 * metrics and compare the counts around real requests. The numeric indexes used here must keep the
 * order in which the families number their labels.
 */
#include "mcp/http/http_metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mcp/http/http_target.hpp"
#include "mcp/http/request_parser.hpp"
#include "mcp/http_test_client.hpp"
#include "test_server.hpp"

namespace orvik::mcp {
namespace {

using testing::HttpTestClient;

// The classes of the table below, in the order the family numbers them.
enum PathClassIndex : std::size_t { kNone, kMcp, kSse, kMessage, kOAuth, kOther };

// The order matters: these three get the numbers kMcp to kMessage. The classes for no path, OAuth
// and other are not listed here but added by HttpMetrics.
std::vector<HttpMetrics::PathClass> paths() { return {{"/mcp", "mcp"}, {"/sse", "sse"}, {"/message", "message"}}; }

// Every count of both families, in series order.
std::vector<std::uint64_t> counts(const HttpMetrics& m) {
  // Six path classes of five status classes fill places 0 to 29, and the eleven refusal statuses
  // fill 30 to 40. The tests compute places from this layout.
  std::vector<std::uint64_t> out;
  for (std::size_t path = kNone; path <= kOther; ++path) {
    for (std::size_t status = 0; status < 5; ++status) out.push_back(m.requests().value({path, status}));
  }
  for (std::size_t refusal = 0; refusal < 11; ++refusal) out.push_back(m.refusals().value({refusal}));
  return out;
}

// The place of a status in the refusal family, whose order this list must repeat. A status that is
// not in the list, such as 200, gives 11, one past the end.
std::size_t refusalIndex(int status) {
  const int statuses[] = {400, 401, 403, 404, 405, 406, 408, 413, 415, 431, 503};
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    if (statuses[i] == status) return i;
  }
  return std::size(statuses);
}

// Matching is exact on the decoded path: "/%6dcp" is "/mcp", and a query or an authority is
// ignored, but a trailing slash or other case makes it another path. The last target holds a quote
// and a newline; it becomes a fixed class, so its text cannot end up in a label.
TEST(HttpMetricsTest, ClassifiesTargetsByTheTableAndNothingElse) {
  metrics::Registry registry;
  HttpMetrics m(registry, paths());
  const struct {
    std::string target;
    std::size_t pathClass;
  } cases[] = {
      {"/mcp", kMcp},
      {"/%6dcp", kMcp},
      {"/sse?sessionId=x", kSse},
      {"/message?sessionId=abc&x=1", kMessage},
      {"http://box:3000/mcp", kMcp},
      {"/.well-known/oauth-protected-resource/mcp", kOAuth},
      {"/.well-known/oauth-authorization-server", kOAuth},
      {"/mcp/", kOther},
      {"/MCP", kOther},
      {"/", kOther},
      {"*", kOther},
      {"/\"} 1\nforged_total 9", kOther},
  };
  // As the connection does: the target parsed, then its path classified.
  for (const auto& c : cases) {
    // A target that does not parse is passed as nullptr, which classify() must accept.
    const auto target = parseTarget(c.target);
    EXPECT_EQ(m.classify(target ? &target->path : nullptr), c.pathClass) << c.target;
  }
}

TEST(HttpMetricsTest, EachReplyIsCountedUnderItsPathClassAndStatusClassAndEachRefusalUnderItsStatus) {
  metrics::Registry registry;
  HttpMetrics m(registry, paths());
  ConnectionRules rules;
  rules.accessToken = AccessToken("s3cr3t");
  // Short, so that the case whose head never ends gets its 408 soon.
  rules.limits.head = std::chrono::milliseconds(300);
  rules.httpMetrics = &m;
  // Declared after the metrics and so destroyed before them, as its rules hold a pointer to them.
  http_test::TestServer server(std::move(rules));

  const std::string token = "Authorization: Bearer s3cr3t\r\n";
  std::string manyFields;
  // The loop runs to the limit inclusive, which makes one field too many even before Host is
  // counted.
  for (std::size_t i = 0; i <= kHeadFieldLimit; ++i) manyFields += "X-F" + std::to_string(i) + ": 1\r\n";
  const struct {
    std::string request;
    int status;
    std::size_t pathClass;
  } cases[] = {
      {"GET /mcp HTTP/1.1\r\nHost: localhost\r\n" + token + "\r\n", 200, kMcp},
      {"HEAD /%73se HTTP/1.1\r\nHost: localhost\r\n" + token + "\r\n", 200, kSse},
      {"GET /nowhere HTTP/1.1\r\nHost: localhost\r\n" + token + "\r\n", 200, kOther},
      {"GET /mcp HTTP/1.1\r\nHost: localhost\r\n\r\n", 401, kMcp},
      {"GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, kOAuth},
      {"GET /mcp HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n" + token + "\r\n", 403, kMcp},
      {"POST /message HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n" + token + "\r\n", 400, kMessage},
      {"GET /mcp HTTP/1.1\r\n\r\n", 400, kMcp},  // no Host
      // A declared body past the limit fails the reading of the head.
      {"POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 70000\r\n" + token + "\r\n", 413, kNone},
      {"GET /mcp HTTP/1.1\r\nHost: localhost\r\n" + manyFields + "\r\n", 431, kNone},
      {"GARBAGE\r\n\r\n", 400, kNone},
      {"GET /mcp HTTP/1.1\r\nHost: loc", 408, kNone},  // the head never ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    // The counts add up over the cases, so each starts from a snapshot. Comparing the whole list
    // afterwards also catches a count that went up in the wrong place.
    auto expected = counts(m);
    // A 401 on /mcp adds one at 1 * 5 + (4 - 1) = 8, and as a refusal one at 30 + 1 = 31. A 200
    // there adds only the one at 6.
    expected[c.pathClass * 5 + static_cast<std::size_t>(c.status / 100 - 1)] += 1;
    if (refusalIndex(c.status) < 11) expected[30 + refusalIndex(c.status)] += 1;
    HttpTestClient client(server.port());
    client.send(c.request);
    const auto reply = client.readHeadOnly();
    EXPECT_EQ(reply.status, c.status);
    // Read with no wait once the head has arrived, so the server must count a reply before the
    // client can see it.
    EXPECT_EQ(counts(m), expected);
  }
}

TEST(HttpMetricsTest, AConnectionOverTheCapsIsCountedAsARefusalOfNoPath) {
  metrics::Registry registry;
  HttpMetrics m(registry, paths());
  ConnectionRules rules;
  rules.httpMetrics = &m;
  HttpServerOptions options;
  options.caps = {.total = 1, .perAddress = 1};
  options.httpMetrics = &m;
  http_test::TestServer server(std::move(rules), std::move(options));

  HttpTestClient first(server.port());
  first.send("GET /mcp HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(first.readResponse().status, 200);
  // The first client is still connected and holds the only place. This one is refused without
  // sending anything, so there is no path to count it under.
  HttpTestClient second(server.port());
  EXPECT_EQ(second.readResponse().status, 503);
  // Status classes are numbered from 1xx at 0, so 4 is 5xx and 1 is 2xx.
  EXPECT_EQ(m.requests().value({kNone, 4}), 1u);
  EXPECT_EQ(m.refusals().value({refusalIndex(503)}), 1u);
  EXPECT_EQ(m.requests().value({kMcp, 1}), 1u);
}

TEST(HttpMetricsTest, EveryRefusalStatusIsWrittenFromTheStartAndRequestsOnceSeen) {
  metrics::Registry registry;
  HttpMetrics m(registry, paths());
  m.countReply(kMcp, 202);
  // 999 would be class 999 / 100 - 1 = 8, outside the five there are, so it must be dropped and
  // not written past them.
  m.countReply(kOther, 999);  // no such status: nothing
  const std::string text = registry.text();
  // Refusal series are present at 0 before the first refusal; the 202 above is a reply but no
  // refusal.
  for (const char* status : {"400", "401", "403", "404", "405", "406", "408", "413", "415", "431", "503"}) {
    const std::string line = std::string("orvik_mcp_http_refusals_total{status=\"") + status + "\"} 0\n";
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_NE(text.find("orvik_mcp_http_requests_total{path_class=\"mcp\",status_class=\"2xx\"} 1\n"), std::string::npos)
      << text;
  // Holds for two reasons: the 999 was not counted, and a request series with no count is left out
  // of the text.
  EXPECT_EQ(text.find("path_class=\"other\""), std::string::npos) << text;
}

}  // namespace
}  // namespace orvik::mcp
