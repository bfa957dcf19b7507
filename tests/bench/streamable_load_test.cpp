// The load tool's Streamable HTTP runs against a scripted server on a real
// loopback listener: what it sends in each form, and how it counts what comes
// back.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "load/load.hpp"
#include "load/options.hpp"

namespace orvik::load {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

// One request as the server read it.
struct Seen {
  // Counts from 0 in the order the connections were accepted.
  int connection = 0;
  std::string verb;
  std::string target;
  std::map<std::string, std::string> headers;  // the MCP ones, by lower-case name; absent when not sent
  std::string method;                          // the JSON-RPC method; empty for a DELETE
  bool hasId = false;
  std::string id;  // as JSON text
  // Stays null when the message has no params, which the ping case relies on.
  json::value params;
};

// How the scripted server answers.
struct Behaviour {
  bool sessionIds = true;         // initialize answers with Mcp-Session-Id
  int initializedStatus = 202;    // the answer to notifications/initialized
  bool eventStreams = false;      // responses as one SSE event instead of a JSON body
  bool refuseMeasured = false;    // methods other than initialize answered 400 with an error
  bool refuseInitialize = false;  // initialize answered 400 with an error
  bool fixedId = false;           // every response carries id 1, as fixed bytes do
};

// Accepts connections on 127.0.0.1 and answers every request on one thread,
// recording what it read. Read `seen` only after stop().
class ScriptedServer {
 public:
  // The acceptor is already listening when this body runs, so port() is valid as soon as the
  // server exists. The accept loop is queued before the thread starts, because run() would return
  // at once if it found no work.
  explicit ScriptedServer(Behaviour behaviour) : behaviour_(behaviour) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // A thread that is still joinable when destroyed ends the program, so the server is stopped here
  // too if a test has not done it.
  ~ScriptedServer() { stop(); }

  int port() const { return acceptor_.local_endpoint().port(); }
  // Stopping makes run() return without waiting for open connections, and the join ensures that
  // nothing writes to seen afterwards. A second call is harmless: runAgainst stops the server and
  // the destructor then finds nothing to join.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Holds the requests of all connections together, in the order the server finished reading them.
  std::vector<Seen> seen;

 private:
  asio::awaitable<void> accept() {
    for (int n = 0;; ++n) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // Each connection gets its own coroutine, so one that is idle does not keep others from
      // being accepted or answered.
      asio::co_spawn(io_, serve(std::move(socket), n), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    // Lives as long as the connection, because a read may take in bytes of the next request, which
    // the following read must find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      // as_tuple hands the error back as a value, so a client that closes its connection ends this
      // coroutine quietly instead of by an exception.
      auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // record returns a reference into seen, which a push_back for another connection could
      // invalidate. No co_await lies between the two calls, so answer is done with it before
      // another coroutine runs.
      auto res = answer(record(req, connection));
      res.keep_alive(true);
      // Sets the content length from the body, which lets the client find the end of the response
      // on a connection that stays open.
      res.prepare_payload();
      auto [wec, w] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  const Seen& record(const http::request<http::string_body>& req, int connection) {
    Seen s;
    s.connection = connection;
    s.verb = std::string(req.method_string());
    s.target = std::string(req.target());
    for (const char* name : {"mcp-session-id", "mcp-protocol-version", "mcp-method", "mcp-name"}) {
      // find ignores case, so the map key is lower case however the client wrote the header. A
      // header that was not sent gets no entry, unlike one sent empty.
      if (auto it = req.find(name); it != req.end()) s.headers[name] = std::string(it->value());
    }
    if (!req.body().empty()) {
      const json::object message = json::parse(req.body()).as_object();
      s.method = json::value_to<std::string>(message.at("method"));
      s.hasId = message.contains("id");
      if (message.contains("params")) s.params = message.at("params");
      // The id is kept as JSON text, so answer can paste it back unchanged whether it is a number
      // or a string.
      if (s.hasId) s.id = json::serialize(message.at("id"));
    }
    seen.push_back(std::move(s));
    return seen.back();
  }

  http::response<http::string_body> answer(const Seen& s) {
    http::response<http::string_body> res{http::status::ok, 11};
    // A DELETE must be answered first: it carries no message, so it has no id and would otherwise
    // pass for a notification.
    if (s.verb == "DELETE") return res;
    if (!s.hasId) {
      // The configured status applies to the initialized notification alone, and neither kind of
      // notification gets a body.
      res.result(s.method == "notifications/initialized" ? behaviour_.initializedStatus : 202);
      return res;
    }
    const std::string id = behaviour_.fixedId ? "1" : s.id;
    std::string message = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
    const bool initialize = s.method == "initialize";
    // Picks the switch that applies to this request. A refusal is still a complete JSON-RPC error
    // with the id, sent with status 400, and a refused initialize gets no session id.
    if (initialize ? behaviour_.refuseInitialize : behaviour_.refuseMeasured) {
      res.result(http::status::bad_request);
      message = R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32602,"message":"no"}})";
    } else if (initialize && behaviour_.sessionIds) {
      // Gives "session-1", "session-2" and so on across all connections. The counter needs no
      // lock, since one thread runs every coroutine.
      res.set("Mcp-Session-Id", "session-" + std::to_string(++sessions_));
    }
    if (behaviour_.eventStreams) {
      res.set(http::field::content_type, "text/event-stream");
      // The empty line at the end completes the event; a reader would otherwise keep waiting for
      // more of it.
      res.body() = "event: message\ndata: " + message + "\n\n";
    } else {
      res.set(http::field::content_type, "application/json");
      res.body() = message;
    }
    return res;
  }

  Behaviour behaviour_;
  asio::io_context io_;
  // Must be declared after io_, which it is built from. Port 0 lets the system choose a free port,
  // which port() then reports.
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread_;
  int sessions_ = 0;
};

struct Outcome {
  int status = -1;
  json::object figures;
};

// One run of the load tool with these options against the server, briefly.
Outcome runAgainst(ScriptedServer& server, std::vector<std::string> args) {
  // The common flags come first, so a test's own arguments can override them: the later of two
  // equal flags wins.
  std::vector<std::string> all = {
      "mcp_load", "--port", std::to_string(server.port()), "--seconds", "0.2", "--warmup", "0", "--transport"};
  all.push_back("streamable");
  all.insert(all.end(), args.begin(), args.end());
  // The pointers are taken only once all is complete, since growing the vector would move the
  // strings.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());

  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  Outcome o;
  o.status = runLoad(parseOptions(static_cast<int>(argv.size()), argv.data()), out);
  // Closing flushes the stream and makes text and size final, so they must not be read earlier.
  // The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  std::string line(text, size);
  std::free(text);
  // The server has to be stopped before returning, because the tests read seen right after this
  // call.
  server.stop();
  // The output has to be exactly one JSON object; parse throws on anything else, and the test
  // fails.
  o.figures = json::parse(line).as_object();
  return o;
}

// at throws for a figure that is absent, so a renamed or dropped one fails the test and does not
// pass for 0.
long long figure(const Outcome& o, const char* name) { return o.figures.at(name).to_number<long long>(); }

std::string header(const Seen& s, const char* name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? "(none)" : it->second;
}

TEST(StreamableLoadTest, EachSessionInitializesThenCarriesItsIdAndEndsWithADelete) {
  ScriptedServer server({});
  const Outcome o = runAgainst(server, {"--sessions", "2", "--concurrency", "2", "--method", "tools/list"});

  EXPECT_EQ(o.status, 0);
  EXPECT_GT(figure(o, "round_trips"), 0);
  for (const char* zero : {"errors", "missing", "unexpected", "failed_sessions"}) EXPECT_EQ(figure(o, zero), 0) << zero;
  EXPECT_EQ(figure(o, "closed_sessions"), 2);

  // Per session id, the order of what came.
  std::map<std::string, std::vector<std::string>> bySession;
  int initializes = 0;
  for (const Seen& s : server.seen) {
    EXPECT_EQ(s.target, "/mcp");
    // An initialize is set aside because its session does not exist yet: it has no session id, and
    // it names the revision in its params instead of a header.
    if (s.method == "initialize") {
      ++initializes;
      EXPECT_EQ(header(s, "mcp-session-id"), "(none)");
      EXPECT_EQ(header(s, "mcp-protocol-version"), "(none)");
      EXPECT_EQ(json::value_to<std::string>(s.params.at("protocolVersion")), "2025-11-25");
      continue;
    }
    EXPECT_EQ(header(s, "mcp-protocol-version"), "2025-11-25") << s.verb << " " << s.method;
    EXPECT_EQ(header(s, "mcp-method"), "(none)");
    // A DELETE has no JSON-RPC method, so its verb stands in for it in the sequence.
    bySession[header(s, "mcp-session-id")].push_back(s.verb == "DELETE" ? "DELETE" : s.method);
  }
  EXPECT_EQ(initializes, 2);
  // A request sent without a session id would be filed under "(none)" and show up as a third
  // entry.
  ASSERT_EQ(bySession.size(), 2u);
  for (const auto& [id, methods] : bySession) {
    // Three is the least a working session can send: the initialized notification, one measured
    // request and the DELETE.
    ASSERT_GE(methods.size(), 3u) << id;
    EXPECT_EQ(methods.front(), "notifications/initialized") << id;
    EXPECT_EQ(methods.back(), "DELETE") << id;
    for (std::size_t i = 1; i + 1 < methods.size(); ++i) EXPECT_EQ(methods[i], "tools/list") << id;
  }
}

TEST(StreamableLoadTest, StatelessRequestsCarryTheirRevisionsFormAndNoSession) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string version;
    // True where the revision wants each request to describe itself, in the mcp-method and
    // mcp-name headers and in the _meta of its params.
    bool perRequest;
  };
  const std::vector<Case> cases = {
      {"the per-request revision", {"--stateless", "--method", "tools/call"}, "/mcp", "2026-07-28", true},
      {"a session revision without sessions",
       {"--stateless", "--protocol-version", "2025-11-25", "--path", "/mcp-stateless", "--method", "ping"},
       "/mcp-stateless",
       "2025-11-25",
       false},
  };
  for (const auto& c : cases) {
    ScriptedServer server({});
    auto args = c.args;
    args.insert(args.end(), {"--sessions", "3"});
    const Outcome o = runAgainst(server, args);
    EXPECT_EQ(o.status, 0) << c.name;
    EXPECT_GT(figure(o, "round_trips"), 0) << c.name;
    EXPECT_EQ(figure(o, "errors"), 0) << c.name;
    // Without sessions there is nothing to end, so no DELETE is sent and none is counted.
    EXPECT_EQ(figure(o, "closed_sessions"), 0) << c.name;
    ASSERT_FALSE(server.seen.empty()) << c.name;
    for (const Seen& s : server.seen) {
      EXPECT_EQ(s.verb, "POST") << c.name;
      EXPECT_EQ(s.target, c.path) << c.name;
      // Every request having an id means that no notification was sent either, just as the later
      // checks leave no room for an initialize.
      EXPECT_TRUE(s.hasId) << c.name << ": " << s.method;
      EXPECT_EQ(header(s, "mcp-session-id"), "(none)") << c.name;
      EXPECT_EQ(header(s, "mcp-protocol-version"), c.version) << c.name;
      if (c.perRequest) {
        EXPECT_EQ(s.method, "tools/call");
        EXPECT_EQ(header(s, "mcp-method"), "tools/call");
        EXPECT_EQ(header(s, "mcp-name"), "orvik_power");
        const json::object& params = s.params.as_object();
        // The arguments and _meta are compared as text, so the order of their members counts too.
        // The operation is the default one, as the row names none.
        EXPECT_EQ(json::serialize(params.at("arguments")), R"({"operation":"query-led-status"})");
        EXPECT_EQ(
            json::serialize(params.at("_meta")),
            R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})");
      } else {
        EXPECT_EQ(s.method, "ping");
        EXPECT_EQ(header(s, "mcp-method"), "(none)");
        EXPECT_TRUE(s.params.is_null()) << json::serialize(s.params);
      }
    }
  }
}

TEST(StreamableLoadTest, ResponsesCountAsRoundTripsWhetherJsonOrOneEventAndRefusalsAsErrors) {
  struct Case {
    std::string name;
    Behaviour server;
    bool allErrors;
  };
  // Designated initializers must keep the order in which Behaviour declares its fields, so a new
  // field has to be placed with these rows in mind.
  const std::vector<Case> cases = {
      {"JSON bodies", {}, false},
      {"one event each", {.eventStreams = true}, false},
      {"refused with 400 and an error", {.refuseMeasured = true}, true},
      {"refused, as events", {.eventStreams = true, .refuseMeasured = true}, true},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.server);
    const Outcome o = runAgainst(server, {"--sessions", "2", "--method", "tools/call"});
    EXPECT_EQ(o.status, 0) << c.name;
    EXPECT_GT(figure(o, "round_trips"), 0) << c.name;
    // A refused request counts twice, as a round trip and as an error, so the two figures must be
    // equal. The run itself still ends with status 0.
    EXPECT_EQ(figure(o, "errors"), c.allErrors ? figure(o, "round_trips") : 0) << c.name;
    EXPECT_EQ(figure(o, "unexpected"), 0) << c.name;
    EXPECT_EQ(figure(o, "failed_sessions"), 0) << c.name;
  }
}

TEST(StreamableLoadTest, AResponseForAnotherIdCountsAsUnexpectedUnlessEveryReplyIsFixedBytes) {
  struct Case {
    std::string name;
    Behaviour server;
    std::vector<std::string> args;
    bool allUnexpected;
  };
  const std::vector<std::string> stateless = {"--stateless", "--protocol-version", "2025-11-25", "--method",
                                              "tools/list"};
  auto with = [&](std::vector<std::string> more) {
    // Puts the shared flags in front, which leaves --fixed-reply last; the check on the
    // fixed_reply figure looks for it there.
    more.insert(more.begin(), stateless.begin(), stateless.end());
    return more;
  };
  const std::vector<Case> cases = {
      {"ids answered", {}, stateless, false},
      {"ids answered, fixed reply", {}, with({"--fixed-reply"}), false},
      {"always id 1", {.fixedId = true}, stateless, true},
      {"always id 1, fixed reply", {.fixedId = true}, with({"--fixed-reply"}), false},
      {"always id 1 in an event, fixed reply", {.eventStreams = true, .fixedId = true}, with({"--fixed-reply"}), false},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.server);
    auto args = c.args;
    args.insert(args.end(), {"--sessions", "2"});
    const Outcome o = runAgainst(server, args);
    EXPECT_EQ(o.status, 0) << c.name;
    const long long trips = figure(o, "round_trips");
    // With two trips or fewer the bound trips - 2 below would hold even if nothing had been
    // counted as unexpected.
    ASSERT_GT(trips, 2) << c.name;
    EXPECT_EQ(figure(o, "errors"), 0) << c.name;
    EXPECT_EQ(figure(o, "missing"), 0) << c.name;
    // Each connection's first request has id 1: with fixed ids, all but
    // those first ones are for another id, unless they are fixed bytes.
    if (c.allUnexpected) {
      // Two connections account for at most two matching replies: of 100 trips, at least 98 must
      // be unexpected.
      EXPECT_GE(figure(o, "unexpected"), trips - 2) << c.name;
    } else {
      EXPECT_EQ(figure(o, "unexpected"), 0) << c.name;
    }
    // Reads c.args and not args, whose last element is by now the session count.
    EXPECT_EQ(o.figures.at("fixed_reply").as_bool(), c.args.back() == "--fixed-reply") << c.name;
  }
}

TEST(StreamableLoadTest, ASessionThatCannotBeSetUpFailsTheRunWithItsReason) {
  struct Case {
    std::string name;
    Behaviour server;
    std::string failure;
  };
  // Each row breaks a different step of the setup. The middle one shows that a success status is
  // not enough: the notification must be answered with exactly 202.
  const std::vector<Case> cases = {
      {"no session id", {.sessionIds = false}, "initialize gave no Mcp-Session-Id"},
      {"initialized answered 200", {.initializedStatus = 200}, "notifications/initialized was not accepted with 202"},
      {"initialize refused", {.refuseInitialize = true}, "initialize was refused"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.server);
    const Outcome o = runAgainst(server, {"--sessions", "2", "--method", "tools/list"});
    EXPECT_EQ(o.status, 1) << c.name;
    // Both sessions meet the same fault, so both are counted as failed, and no measured request
    // may have completed.
    EXPECT_EQ(figure(o, "failed_sessions"), 2) << c.name;
    EXPECT_EQ(figure(o, "round_trips"), 0) << c.name;
    ASSERT_TRUE(o.figures.contains("first_failure")) << c.name;
    EXPECT_EQ(json::value_to<std::string>(o.figures.at("first_failure")), c.failure) << c.name;
  }
}

}  // namespace
}  // namespace orvik::load
