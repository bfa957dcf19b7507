/*
 * Drives the SSE transport end to end over loopback sockets, with a real HTTP server and protocol
 * server behind it. A test opens a stream with GET /sse, takes the session id from its first
 * event, then posts JSON-RPC messages to /message. A request is answered on the POST and again as
 * an event on the stream, so most tests read both sides. Tools that block or wait report through a
 * shared Probe, which lets a test act at a known moment in a call. Expected replies are built as
 * whole strings and compared byte for byte once the date is masked.
 */
#include "mcp/sse_transport.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "http_test_client.hpp"
#include "mcp/http_server.hpp"
#include "mcp/protocol_server.hpp"

namespace orvik::mcp {
namespace {

using testing::HttpTestClient;
using testing::kDeadline;
using testing::postRequest;
using testing::RawResponse;

// What the test tools saw, shared with the test body.
struct Probe {
  // Guards the counters and flags below, which tool threads write while the test thread waits on
  // them.
  std::mutex mu;
  std::condition_variable cv;
  int waitStarted = 0;
  int waitFinished = 0;
  bool waitSawCancel = false;
  int blockStarted = 0;
  bool released = false;

  // Evaluates pred with mu held, so pred may read the fields directly but must not call update or
  // waitUntil, which would lock mu again. Returns false if pred still fails after kDeadline.
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kDeadline, pred);
  }
  // Applies the change under the lock and notifies after releasing it, so that woken waiters can
  // take the mutex at once. An empty fn is useful too: it just makes waiters check their predicate
  // again.
  void update(const std::function<void(Probe&)>& fn) {
    {
      std::lock_guard lock(mu);
      fn(*this);
    }
    cv.notify_all();
  }
};

ToolReply textReply(std::string text) { return ToolReply{ToolResult{{TextItem{"text", std::move(text)}}, false}, {}}; }

// The handlers that report hold their own shared_ptr to the probe, so it stays alive as long as
// they do.
std::vector<ToolEntry> testTools(std::shared_ptr<Probe> probe) {
  std::vector<ToolEntry> tools;
  // Waits for its request's context to end, recording whether it did.
  tools.push_back({ToolDefinition("wait_for_cancel"), [probe](const Context& ctx, const ToolCall&) {
                     probe->update([](Probe& p) { ++p.waitStarted; });
                     // Twice kDeadline, so that if no cancellation comes, the test's own waitUntil
                     // gives up first instead of seeing the tool finish on its own.
                     bool cancelled = ctx.waitFor(2 * kDeadline);
                     // Both fields change in one update, so a test that has seen waitFinished move
                     // can rely on waitSawCancel belonging to the same call.
                     probe->update([&](Probe& p) {
                       ++p.waitFinished;
                       p.waitSawCancel = cancelled;
                     });
                     return textReply("waited");
                   }});
  // Holds its dispatch thread until the test releases it (or the request ends).
  tools.push_back({ToolDefinition("block"), [probe](const Context& ctx, const ToolCall&) {
                     // Cancelling the context does not by itself signal the probe's condition
                     // variable. The empty update wakes the wait below so that it looks at
                     // ctx.cancelled() again.
                     auto wake = ctx.onCancel([probe] { probe->update([](Probe&) {}); });
                     probe->update([](Probe& p) { ++p.blockStarted; });
                     // Also bounded by kDeadline, so a test that never releases the tool does not
                     // hold its thread for ever.
                     probe->waitUntil([&] { return probe->released || ctx.cancelled(); });
                     return textReply("released");
                   }});
  // A result large enough to fill socket buffers with a few events.
  tools.push_back(
      {ToolDefinition("big"), [](const Context&, const ToolCall&) { return textReply(std::string(256 * 1024, 'x')); }});
  return tools;
}

// A real server on an ephemeral loopback port with the real protocol server.
class Harness {
 public:
  // The order matters: tools are registered before a client can call them, and the serving thread
  // starts last because it uses server, which must be set by then. A failed listen throws, and
  // gtest reports that as a failure of the test.
  explicit Harness(SseTransportOptions options = {}) {
    protocol.registerTools(testTools(probe));
    transport = std::make_unique<SseTransport>(protocol, std::move(options));
    auto listening = HttpServer::listen("127.0.0.1:0", *transport);
    if (!listening) throw std::runtime_error(listening.error().message());
    server = std::move(listening.value());
    serving = std::thread([this] { server->serve(); });
  }
  // stop comes first so that serve can return and join can finish; a thread still joinable at its
  // destruction would terminate the process. The server then goes before the transport it was
  // given by reference.
  ~Harness() {
    server->stop();
    serving.join();
    server.reset();
  }

  std::uint16_t port() const { return server->port(); }

  // Member order carries the lifetimes: the transport is built on a reference to protocol, and the
  // server on one to the transport, so each is declared before its user and destroyed after it.
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  ProtocolServer protocol{"Orvik Mcp 🚀", "1.0.0"};
  std::unique_ptr<SseTransport> transport;
  std::unique_ptr<HttpServer> server;
  std::thread serving;
};

struct Stream {
  std::unique_ptr<HttpTestClient> client;
  RawResponse head;
  std::string endpoint;  // the first event
  std::string id;

  // Relies on the server sending each event as exactly one HTTP chunk; an event split over chunks
  // would fail the comparisons.
  std::string nextEvent() { return client->readChunk(); }
};

// Opens a stream and returns once its endpoint event has been read, so the session can be posted
// to straight away. A small receiveBuffer, 4096 in the stall tests, lets the socket fill up early.
Stream openStream(std::uint16_t port, int receiveBuffer = 0) {
  Stream s;
  s.client = std::make_unique<HttpTestClient>(port, receiveBuffer);
  s.client->send("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
  s.head = s.client->readHeadOnly();
  // Throws rather than asserts, since gtest's fatal assertions can be used only in functions that
  // return void.
  if (s.head.status != 200) throw std::runtime_error("stream refused: " + s.head.head);
  s.endpoint = s.client->readChunk();
  auto at = s.endpoint.find("sessionId=");
  if (at == std::string::npos) throw std::runtime_error("no session id in " + s.endpoint);
  // Skips the 10 characters of "sessionId=" and takes the 36 of a UUID, leaving out the line
  // ending.
  s.id = s.endpoint.substr(at + 10, 36);
  return s;
}

// The id is raw JSON, put in unquoted: ping("1") has the number 1 as its id, while a string id
// must bring its own quotes, as in ping(R"("for-a")"). pong and toolsCall follow the same rule.
std::string ping(std::string_view id) { return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})"; }
std::string pong(std::string_view id) { return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{}})"; }
std::string messageEvent(std::string_view json) { return "event: message\ndata: " + std::string(json) + "\n\n"; }
std::string toolsCall(std::string_view id, std::string_view tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":{}}})";
}

// One request on a connection of its own.
RawResponse exchange(std::uint16_t port, const std::string& request) {
  HttpTestClient c(port);
  c.send(request);
  return c.readResponse();
}

// The Date header is the one part of these replies that depends on the clock. The pattern also
// checks its form: a date written differently stays unmasked and fails the comparison.
std::string maskDate(const std::string& raw) {
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(raw, date, "Date: D\r\n");
}

// Builds the full expected reply for a plain-text error. The body gains a line feed that
// Content-Length counts, so "Method not allowed" with its 18 characters is announced as 19.
// connection is either empty or a whole header line including its CRLF.
std::string plainText(std::string_view status, std::string_view text, std::string_view connection = "") {
  std::string body = std::string(text) + "\n";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: D\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(connection) + "\r\n" + body;
}

// The expected 400 for a message refused before dispatch. The error id is null in each of these
// replies, even where the posted body carried an id.
std::string jsonError(int code, std::string_view message) {
  std::string body = R"({"jsonrpc":"2.0","id":null,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
                     std::string(message) + "\"}}\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An empty json stands for the reply to a notification, with neither body nor Content-Type.
// Otherwise a line feed follows the JSON and is counted: pong("7") is 36 characters, so
// Content-Length is 37.
std::string accepted(std::string_view json) {
  if (json.empty()) return "HTTP/1.1 202 Accepted\r\nDate: D\r\nContent-Length: 0\r\n\r\n";
  return "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " +
         std::to_string(json.size() + 1) + "\r\n\r\n" + std::string(json) + "\n";
}

// gtest builds a new fixture for each test, so each starts with its own server, no sessions and a
// zeroed probe.
class SseTransportTest : public ::testing::Test {
 protected:
  Harness h_;
};

TEST_F(SseTransportTest, StreamStartsWithItsHeadersAndTheEndpointEvent) {
  Stream s = openStream(h_.port());
  EXPECT_EQ(maskDate(s.head.head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\nDate: D\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(std::regex_match(s.endpoint, std::regex("event: endpoint\ndata: /message\\?sessionId="
                                                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                      "[0-9a-f]{12}\r\n\r\n")))
      << s.endpoint;
  // The session is already registered by the time the client has read the endpoint event.
  EXPECT_EQ(h_.transport->sessionCount(), 1u);
}

TEST_F(SseTransportTest, RoutingIgnoresTheQueryAndDecodesThePath) {
  HttpTestClient c(h_.port());
  // %73 decodes to "s", so the path is /sse; the query after it must not affect the routing.
  c.send("GET /%73se?foo=bar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.readHeadOnly().status, 200);
  EXPECT_EQ(c.readChunk().rfind("event: endpoint\n", 0), 0u);

  HttpTestClient braces(h_.port());
  braces.send("GET /sse?filter={a}|[b] HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(braces.readHeadOnly().status, 200);
  EXPECT_EQ(braces.readChunk().rfind("event: endpoint\n", 0), 0u);

  Stream s = openStream(h_.port());
  // %6D decodes to "m". The request is written out by hand because it needs an escaped path.
  RawResponse r = exchange(h_.port(), "POST /%6Dessage?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                          std::to_string(ping("1").size()) + "\r\n\r\n" + ping("1"));
  EXPECT_EQ(maskDate(r.head + r.body), accepted(pong("1")));
}

TEST_F(SseTransportTest, SessionsAreIsolated) {
  Stream a = openStream(h_.port());
  Stream b = openStream(h_.port());
  ASSERT_NE(a.id, b.id);

  HttpTestClient poster(h_.port());
  poster.send(postRequest(a.id, ping(R"("for-a")")));
  EXPECT_EQ(poster.readResponse().body, pong(R"("for-a")") + "\n");
  poster.send(postRequest(b.id, ping(R"("for-b")")));
  EXPECT_EQ(poster.readResponse().body, pong(R"("for-b")") + "\n");
  poster.send(postRequest(a.id, ping(R"("for-a-2")")));
  poster.readResponse();

  // Each stream carries the replies to its own session in posting order. The first event on b
  // being "for-b" shows that neither of a's replies went there.
  EXPECT_EQ(a.nextEvent(), messageEvent(pong(R"("for-a")")));
  EXPECT_EQ(a.nextEvent(), messageEvent(pong(R"("for-a-2")")));
  EXPECT_EQ(b.nextEvent(), messageEvent(pong(R"("for-b")")));
}

TEST_F(SseTransportTest, BytesSentOnAStreamAreDroppedAndTheStreamGoesOn) {
  Stream s = openStream(h_.port());
  // The text includes a complete GET request. Were it parsed as a new request, a response would
  // turn up in the stream ahead of the ping's event.
  s.client->send("anything a client may send on its stream\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the server read it first
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("1"))).body, pong("1") + "\n");
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("1")));
}

TEST(SseTransportStackTest, TheDeepestMessageIsAnsweredWhateverTheDefaultThreadStack) {
  // Threads made without a stack size get 1 MiB from here on: less than
  // reading and answering the deepest accepted message needs.
  pthread_attr_t saved;
  pthread_attr_t small;
  // The default attributes are process-wide, so they are saved first and put back at the end for
  // the tests that follow.
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  {
    // Built after the default has changed, so that the threads it starts fall under the small
    // stack size, and destroyed by the inner block before the default is restored.
    Harness h;
    Stream s = openStream(h.port());
    // 9999 nested arrays inside the message object make 10000 levels. They sit in the id because a
    // reply repeats the id, so the same depth has to be read and written back.
    const std::string deepest = std::string(9999, '[') + std::string(9999, ']');
    for (int i = 0; i < 4; ++i) {  // on each I/O thread, whichever takes it
      RawResponse r =
          exchange(h.port(), postRequest(s.id, R"({"jsonrpc":"2.0","method":"ping","id":)" + deepest + "}"));
      EXPECT_EQ(r.body, pong(deepest) + "\n");
    }
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&saved);
}

TEST_F(SseTransportTest, ErrorRepliesAreByteExactAndKeepTheConnection) {
  Stream s = openStream(h_.port());
  struct Case {
    std::string request;
    std::string reply;
  };
  // Starts with the space that ends the request target, so a case can append it directly to a
  // method and path.
  const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string sid = s.id;
  // The form of an error depends on the route: /sse and unknown paths answer in plain text,
  // /message with a JSON-RPC error under status 400. The rows also fix the order of checks on
  // /message: the method first, then the presence of a session id. Paths are matched exactly, with
  // case and trailing slash counting.
  const Case cases[] = {
      {"POST /sse" + host + "Content-Length: 0\r\n\r\n", plainText("405 Method Not Allowed", "Method not allowed")},
      {"PUT /sse" + host + "\r\n", plainText("405 Method Not Allowed", "Method not allowed")},
      {"GET /message" + host + "\r\n", jsonError(-32600, "Method not allowed")},
      {"GET /message?sessionId=" + sid + host + "\r\n", jsonError(-32600, "Method not allowed")},
      {postRequest("", ping("1")), jsonError(-32602, "Missing sessionId")},
      {"POST /message" + host + "Content-Length: 2\r\n\r\n{}", jsonError(-32602, "Missing sessionId")},
      {"POST /message?sessionid=" + sid + host + "Content-Length: 2\r\n\r\n{}", jsonError(-32602, "Missing sessionId")},
      {"POST /message?SessionId=" + sid + host + "Content-Length: 2\r\n\r\n{}", jsonError(-32602, "Missing sessionId")},
      {"POST /message?sessionId=&sessionId=" + sid + host + "Content-Length: 2\r\n\r\n{}",
       jsonError(-32602, "Missing sessionId")},
      {postRequest("00000000-0000-4000-8000-000000000000", ping("1")), jsonError(-32602, "Invalid session ID")},
      {postRequest(sid + "x", ping("1")), jsonError(-32602, "Invalid session ID")},
      {postRequest(sid, ""), jsonError(-32700, "Parse error")},
      {postRequest(sid, "{"), jsonError(-32700, "Parse error")},
      {postRequest(sid, " \n "), jsonError(-32700, "Parse error")},
      {postRequest(sid, "not json"), jsonError(-32700, "Parse error")},
      {"GET /sse/" + host + "\r\n", plainText("404 Not Found", "404 page not found")},
      {"GET /" + host + "\r\n", plainText("404 Not Found", "404 page not found")},
      {"GET /SSE" + host + "\r\n", plainText("404 Not Found", "404 page not found")},
      {"POST /message/?sessionId=" + sid + host + "Content-Length: 2\r\n\r\n{}",
       plainText("404 Not Found", "404 page not found")},
      {"POST /messages?sessionId=" + sid + host + "Content-Length: 2\r\n\r\n{}",
       plainText("404 Not Found", "404 page not found")},
  };
  for (const auto& c : cases) {
    HttpTestClient client(h_.port());
    client.send(c.request);
    RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
    // The connection stays usable.
    client.send(postRequest(sid, ping("2")));
    // A correct answer here also proves that the refused request's body was consumed; left-over
    // bytes would be taken for the start of this one.
    EXPECT_EQ(client.readResponse().body, pong("2") + "\n") << c.request;
  }
  // Nothing of the failed requests reached the stream: only the pings did.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.nextEvent(), messageEvent(pong("2")));

  // A reply to HEAD has its headers only.
  HttpTestClient client(h_.port());
  client.send("HEAD /sse" + host + "\r\n");
  RawResponse head = client.readHeadOnly();
  std::string expected = plainText("405 Method Not Allowed", "Method not allowed");
  // Keeps the reply up to and including the blank line. Content-Length still announces the 19
  // bytes of the body that a GET-style reply would carry, although none follow.
  EXPECT_EQ(maskDate(head.head), expected.substr(0, expected.find("\r\n\r\n") + 4));
  // Had a body been sent after the HEAD reply, its bytes would come before this answer and break
  // it.
  client.send(postRequest(sid, ping("3")));
  EXPECT_EQ(client.readResponse().body, pong("3") + "\n");
}

TEST_F(SseTransportTest, ARequestIsAnsweredOnThePostAndOnTheStream) {
  Stream s = openStream(h_.port());
  RawResponse r = exchange(h_.port(), postRequest(s.id, ping("7")));
  EXPECT_EQ(maskDate(r.head + r.body), accepted(pong("7")));
  // The stream's response carries this header, the reply to a POST does not.
  EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("7")));
}

TEST_F(SseTransportTest, ANotificationGetsAnEmpty202AndNothingOnTheStream) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  c.send(postRequest(s.id, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  RawResponse r = c.readResponse();
  EXPECT_EQ(maskDate(r.head + r.body), accepted(""));
  // Serves as a marker: since its reply is the next event on the stream, the notification before
  // it produced none.
  c.send(postRequest(s.id, ping(R"("after")")));
  c.readResponse();
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("after")")));
}

TEST_F(SseTransportTest, AcceptsIdZeroMembersInAnyOrderAndIgnoresTrailingValues) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  // An id of 0 is a real id: the message must be answered as a request, not taken for a
  // notification.
  c.send(postRequest(s.id, R"({"method":"ping","params":{},"id":0,"jsonrpc":"2.0"})"));
  EXPECT_EQ(c.readResponse().body, pong("0") + "\n");
  // Two messages and loose text in one body: just the first value is dispatched, so the answer is
  // the one to id 1.
  c.send(postRequest(s.id, ping("1") + ping("2") + "trailing"));
  EXPECT_EQ(c.readResponse().body, pong("1") + "\n");
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("0")));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("1")));
}

TEST_F(SseTransportTest, InitializeAndNotificationsReachOnlyInitializedSessions) {
  Stream s = openStream(h_.port());
  Stream other = openStream(h_.port());
  const std::string result =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
      R"("serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}}})";
  RawResponse r =
      exchange(h_.port(), postRequest(s.id, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_EQ(r.body, result + "\n");
  EXPECT_EQ(s.nextEvent(), messageEvent(result));

  // Both streams are open, but s alone has sent initialize. The next event on other is the reply
  // to its own ping, which shows that the broadcast passed it by.
  h_.protocol.notifyAllSessions("notifications/message", {{"level", "info"}});
  EXPECT_EQ(s.nextEvent(),
            messageEvent(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})"));
  exchange(h_.port(), postRequest(other.id, ping(R"("other")")));
  EXPECT_EQ(other.nextEvent(), messageEvent(pong(R"("other")")));
}

TEST_F(SseTransportTest, AClosedStreamForgetsItsSession) {
  // Covers both ways a client can leave: a connection reset and an orderly close.
  for (bool reset : {true, false}) {
    Stream s = openStream(h_.port());
    if (reset) {
      s.client->abort();
    } else {
      s.client.reset();  // orderly close
    }
    RawResponse r;
    // The server notices the closed stream in its own time, and until then a POST may still be
    // accepted. Polling every 20 ms allows about five seconds before the check below fails.
    for (int i = 0; i < 250; ++i) {
      r = exchange(h_.port(), postRequest(s.id, ping("1")));
      if (r.status == 400) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Invalid session ID")) << "reset " << reset;
    EXPECT_EQ(h_.transport->sessionCount(), 0u);
  }
}

TEST_F(SseTransportTest, PipelinedPostsAreAnsweredInTurn) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  // All three requests go out in one send, so the server finds the later ones in its buffer while
  // it handles the first. The notification's empty reply in the middle must not upset the framing
  // of the next.
  c.send(postRequest(s.id, ping("1")) + postRequest(s.id, R"({"jsonrpc":"2.0","method":"notifications/initialized"})") +
         postRequest(s.id, ping("2")));
  EXPECT_EQ(c.readResponse().body, pong("1") + "\n");
  RawResponse note = c.readResponse();
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  EXPECT_EQ(c.readResponse().body, pong("2") + "\n");

  // The next request arrives while the first is still being dispatched: its
  // bytes must survive the disconnect watch.
  c.send(postRequest(s.id, toolsCall("3", "block")) + postRequest(s.id, ping("4")));
  // Waits until the tool is running, so that the second request really arrives during a dispatch.
  ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->blockStarted == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the watch read the second request
  h_.probe->update([](Probe& p) { p.released = true; });
  RawResponse third = c.readResponse();
  EXPECT_EQ(third.status, 202);
  EXPECT_NE(third.body.find("released"), std::string::npos);
  EXPECT_EQ(c.readResponse().body, pong("4") + "\n");
}

TEST_F(SseTransportTest, ManyPostsInParallelOnSeparateConnections) {
  Stream s = openStream(h_.port());
  constexpr int kClients = 8;
  constexpr int kEach = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      // An exception leaving a thread function would terminate the whole test program, so it is
      // turned into a failure here.
      try {
        HttpTestClient c(h_.port());
        for (int i = 0; i < kEach; ++i) {
          // Ids such as "3-17" are unique across clients, so a reply delivered to the wrong
          // connection cannot match by chance.
          std::string id = "\"" + std::to_string(t) + "-" + std::to_string(i) + "\"";
          c.send(postRequest(s.id, ping(id)));
          if (c.readResponse().body == pong(id) + "\n") ++ok;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  // Joined before ok is read, so the total is final: 8 clients with 20 pings each give 160.
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), kClients * kEach);
}

TEST_F(SseTransportTest, SlowToolCallsHoldUpNoOtherPost) {
  Stream s = openStream(h_.port());
  // More blocked tool calls than I/O threads and than the dispatch threads
  // started up front (4 by default).
  constexpr int kSlow = 6;
  std::vector<std::unique_ptr<HttpTestClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<HttpTestClient>(h_.port()));
    slow.back()->send(postRequest(s.id, toolsCall(std::to_string(10 + i), "block")));
  }
  // All six calls being in progress at once is the point: with a fixed number of threads below
  // six, the count would stop short and this wait would time out.
  ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->blockStarted == kSlow; }));
  // Both a POST and a new stream must get through while the six calls are still held.
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("1"))).body, pong("1") + "\n");
  Stream late = openStream(h_.port());
  EXPECT_EQ(late.id.size(), 36u);

  h_.probe->update([](Probe& p) { p.released = true; });
  for (auto& c : slow) EXPECT_EQ(c->readResponse().status, 202);
}

TEST_F(SseTransportTest, APostClientThatGoesAwayCancelsItsToolCall) {
  Stream s = openStream(h_.port());
  for (bool reset : {true, false}) {
    // The probe's counters run on across the loop, so the first pass waits for 1 and the second
    // for 2.
    int round = reset ? 1 : 2;
    auto c = std::make_unique<HttpTestClient>(h_.port());
    c->send(postRequest(s.id, toolsCall("1", "wait_for_cancel")));
    // Leaving before the tool has started would test a different path, so the client stays until
    // the call is under way.
    ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitStarted == round; }));
    if (reset) {
      c->abort();
    } else {
      c.reset();
    }
    ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitFinished == round; }));
    EXPECT_TRUE(h_.probe->waitSawCancel) << "reset " << reset;
  }
  // The session is unaffected.
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("2"))).body, pong("2") + "\n");
}

TEST_F(SseTransportTest, AStalledStreamReaderNeverHoldsUpPosts) {
  // The reader stops reading: a small receive buffer and a few large events
  // fill the socket buffers, so the stream's writer blocks; then pings fill
  // the 100-event queue and the rest of them are dropped from the stream.
  Stream s = openStream(h_.port(), 4096);
  HttpTestClient poster(h_.port());
  constexpr int kBig = 48;  // 12 MiB, far beyond the socket buffers
  for (int i = 0; i < kBig; ++i) {
    poster.send(postRequest(s.id, toolsCall(std::to_string(1000 + i), "big")));
    // Each POST gets its 202 although nobody is reading the stream, so the reply cannot depend on
    // the event being written.
    ASSERT_EQ(poster.readResponse().status, 202);
  }
  constexpr int kPings = 150;
  for (int i = 0; i < kPings; ++i) {
    std::string id = "\"p" + std::to_string(i) + "\"";
    poster.send(postRequest(s.id, ping(id)));
    ASSERT_EQ(poster.readResponse().body, pong(id) + "\n");
  }
  // Answered at once although the queue is full.
  poster.send(postRequest(s.id, ping(R"("last")")));
  RawResponse last = poster.readResponse();
  // The POST reply is complete even though the same answer finds no room on the stream.
  EXPECT_EQ(maskDate(last.head + last.body), accepted(pong(R"("last")")));

  // Resume reading: every large event, then a prefix of the pings.
  for (int i = 0; i < kBig; ++i) {
    std::string e = s.nextEvent();
    ASSERT_NE(e.find("\"id\":" + std::to_string(1000 + i)), std::string::npos) << e.substr(0, 80);
  }
  // Posted after the large events have been read, when the queue has room again, so that its event
  // marks the end of what was kept.
  poster.send(postRequest(s.id, ping(R"("marker")")));
  ASSERT_EQ(poster.readResponse().status, 202);
  int pings = 0;
  // The bound keeps the loop from reading on if the marker never arrives: at most 150 pings and
  // the marker can come.
  for (int guard = 0; guard <= kPings; ++guard) {
    std::string e = s.nextEvent();
    if (e == messageEvent(pong(R"("marker")"))) break;
    // The pings must come as p0, p1, p2 and so on without a gap. Events are refused at the tail of
    // the queue, never taken out of its middle. With 40 large events still queued, for example, 60
    // pings would fit and p60 onwards would be dropped.
    ASSERT_EQ(e, messageEvent(pong("\"p" + std::to_string(pings) + "\""))) << "after " << pings << " pings";
    ++pings;
  }
  EXPECT_GT(pings, 0);
  EXPECT_LT(pings, kPings);  // some were dropped, and "last" with them
}

TEST_F(SseTransportTest, ANotificationWaitsForRoomBehindAFullEventQueue) {
  // As above, the stream's writer blocks and its queue fills; a notification
  // offered then is not dropped but follows the queued events once there is room.
  Stream s = openStream(h_.port(), 4096);
  HttpTestClient poster(h_.port());
  // Broadcast notifications go to initialized sessions, so without this step the one below would
  // never reach the stream.
  poster.send(postRequest(s.id, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"));
  ASSERT_EQ(poster.readResponse().status, 202);
  constexpr int kBig = 48;
  for (int i = 0; i < kBig; ++i) {
    poster.send(postRequest(s.id, toolsCall(std::to_string(1000 + i), "big")));
    ASSERT_EQ(poster.readResponse().status, 202);
  }
  constexpr int kPings = 120;  // more than the queue holds
  for (int i = 0; i < kPings; ++i) {
    poster.send(postRequest(s.id, ping("\"p" + std::to_string(i) + "\"")));
    ASSERT_EQ(poster.readResponse().status, 202);
  }
  // The stream is read by this same thread further down, so the call has to return while the queue
  // is still full; if it waited for room itself, the test would hang.
  h_.protocol.notifyAllSessions("notifications/message", {{"level", "info"}});
  const std::string notification =
      messageEvent(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");

  // The reply to initialize was queued first and so leads the large events.
  ASSERT_NE(s.nextEvent().find("\"id\":0"), std::string::npos);
  for (int i = 0; i < kBig; ++i) ASSERT_NE(s.nextEvent().find("\"id\":" + std::to_string(1000 + i)), std::string::npos);
  int pings = 0;
  // Reads the surviving pings in order until the notification turns up. Seeing it after fewer than
  // 120 shows that some pings were dropped while the notification was kept.
  for (std::string e = s.nextEvent(); e != notification; e = s.nextEvent()) {
    ASSERT_EQ(e, messageEvent(pong("\"p" + std::to_string(pings) + "\""))) << "after " << pings << " pings";
    ASSERT_LT(++pings, kPings) << "the notification never came";
  }
  EXPECT_GT(pings, 0);
  // Once the notification is through, the stream takes ordinary replies again, in order.
  poster.send(postRequest(s.id, ping(R"("after")")));
  ASSERT_EQ(poster.readResponse().status, 202);
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("after")")));
}

TEST_F(SseTransportTest, APeerResetMidWriteEndsOnlyThatConnection) {
  // A writer blocked on a full socket meets a reset: the write fails, the
  // process lives on (no SIGPIPE), the session is forgotten.
  Stream s = openStream(h_.port(), 4096);
  HttpTestClient poster(h_.port());
  // 24 events of 256 KiB come to 6 MiB, enough to leave the stream's writer blocked when the reset
  // arrives.
  for (int i = 0; i < 24; ++i) {
    poster.send(postRequest(s.id, toolsCall(std::to_string(i), "big")));
    ASSERT_EQ(poster.readResponse().status, 202);
  }
  s.client->abort();
  // A POST client that resets before reading its large reply.
  for (int i = 0; i < 4; ++i) {
    HttpTestClient quitter(h_.port(), 4096);
    quitter.send(postRequest(s.id, toolsCall("1", "big")));
    quitter.abort();
  }
  RawResponse r;
  // The writer has to meet the failure before the session goes, so the loop polls until the id is
  // unknown.
  for (int i = 0; i < 250; ++i) {
    r = exchange(h_.port(), postRequest(s.id, ping("1")));
    if (r.status == 400) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Invalid session ID"));
}

TEST_F(SseTransportTest, CrossOriginRequestsAreRefusedBeforeAnythingHappens) {
  Stream s = openStream(h_.port());
  const std::string mismatch = "cross-origin request refused: origin does not match Host";
  struct Case {
    std::string request;
    std::string reply;
  };
  // Gives the real port, so the foreign origins are refused by comparison with a well-formed Host.
  const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(h_.port()) + "\r\n";
  // The rows cover both routes and an unknown path. /nowhere gets the 403 instead of a 404, so the
  // origin is checked before routing.
  const Case cases[] = {
      {"GET /sse HTTP/1.1\r\n" + hostLine + "Origin: http://evil.example\r\n\r\n",
       plainText("403 Forbidden", mismatch, "Connection: close\r\n")},
      {postRequest(s.id, toolsCall("1", "big"), "Origin: https://evil.example\r\n"),
       plainText("403 Forbidden", mismatch, "Connection: close\r\n")},
      {postRequest(s.id, ping("1"), "Origin: null\r\n"),
       plainText("403 Forbidden", "cross-origin request refused: opaque origin \"null\"", "Connection: close\r\n")},
      {postRequest(s.id, ping("1"), "Origin: ::garbage::\r\n"),
       plainText("403 Forbidden", "cross-origin request refused: malformed Origin header", "Connection: close\r\n")},
      {"GET /nowhere HTTP/1.1\r\n" + hostLine + "Origin: http://evil.example\r\n\r\n",
       plainText("403 Forbidden", mismatch, "Connection: close\r\n")},
  };
  for (const auto& c : cases) {
    HttpTestClient client(h_.port());
    client.send(c.request);
    RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
    EXPECT_TRUE(client.closedByPeer());
  }
  // The one session is that of s.
  EXPECT_EQ(h_.transport->sessionCount(), 1u);  // no stream was opened
  // Nothing was dispatched: the next event is this ping's.
  exchange(h_.port(), postRequest(s.id, ping(R"("clean")")));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("clean")")));
}

TEST_F(SseTransportTest, SameOriginLoopbackOriginAndNoOriginAreServed) {
  const std::string port = std::to_string(h_.port());
  // In order: no Origin, an origin equal to Host, the same under a name that is not the server's
  // address, and two loopback origins that differ from Host. The server goes by the headers and
  // does not compare Host with its own address.
  const std::string headers[] = {
      "Host: 127.0.0.1:" + port + "\r\n",
      "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
      "Host: box.lan:3000\r\nOrigin: http://box.lan:3000\r\n",
      "Host: box.lan:3000\r\nOrigin: http://localhost:5173\r\n",
      "Host: box.lan:3000\r\nOrigin: http://[::1]:8080\r\n",
  };
  for (const auto& h : headers) {
    HttpTestClient c(h_.port());
    c.send("GET /sse HTTP/1.1\r\n" + h + "\r\n");
    RawResponse head = c.readHeadOnly();
    EXPECT_EQ(head.status, 200) << h;
    EXPECT_EQ(head.header("Access-Control-Allow-Origin"), "*") << h;
    std::string endpoint = c.readChunk();
    std::string id = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
    // The same header lines are used for the POST, so both routes are checked against each
    // combination.
    RawResponse r = exchange(h_.port(), "POST /message?sessionId=" + id + " HTTP/1.1\r\n" + h + "Content-Length: " +
                                            std::to_string(ping("1").size()) + "\r\n\r\n" + ping("1"));
    EXPECT_EQ(r.body, pong("1") + "\n") << h;
    EXPECT_EQ(c.readChunk(), messageEvent(pong("1"))) << h;
  }
}

TEST_F(SseTransportTest, BodiesOverFourMebibytesAreRefused) {
  Stream s = openStream(h_.port());
  const std::string tooLarge =
      plainText("413 Payload Too Large", "request body too large: the limit is 4194304 bytes", "Connection: close\r\n");
  {
    // Known from Content-Length: refused before the body is read.
    HttpTestClient c(h_.port());
    // The declared length is one byte over 4 * 1024 * 1024, but just 64 KiB are sent. A server
    // that waited for the whole body would never reply.
    c.send("POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n" +
           std::string(64 * 1024, ' '));
    RawResponse r = c.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), tooLarge);
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    // Chunked: refused when the limit is passed.
    HttpTestClient c(h_.port());
    std::string chunk = std::string(1024 * 1024, ' ');
    std::string req = "POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 100000 is hexadecimal for 1048576, so each chunk is 1 MiB. Four chunks reach the limit
    // exactly and the fifth passes it.
    for (int i = 0; i < 5; ++i) req += "100000\r\n" + chunk + "\r\n";
    req += "0\r\n\r\n";
    c.send(req);
    RawResponse r = c.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), tooLarge);
  }
  // Exactly at the limit is fine; the padding after the value is ignored.
  std::string body = ping(R"("limit")");
  // Pads the ping with spaces to exactly 4194304 bytes, the largest body still accepted.
  body.resize(4 * 1024 * 1024, ' ');
  RawResponse r = exchange(h_.port(), postRequest(s.id, body));
  EXPECT_EQ(r.body, pong(R"("limit")") + "\n");
  // Nothing of the refused requests was dispatched.
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("limit")")));
}

TEST_F(SseTransportTest, MalformedRequestsGet400AndTheConnectionCloses) {
  const std::string badRequest = plainText("400 Bad Request", "400 Bad Request", "Connection: close\r\n");
  // Each request breaks at a different point: the request line, a header without a colon, the HTTP
  // version, the escape in the path, the value of Content-Length and the size of a chunk. The
  // answer is the same for all, and the connection closes because the start of a next request
  // could not be found reliably.
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /sse HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /sse HTTP/9.9\r\nHost: x\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& req : requests) {
    HttpTestClient c(h_.port());
    c.send(req);
    RawResponse r = c.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), badRequest) << req;
    EXPECT_TRUE(c.closedByPeer()) << req;
  }
}

TEST_F(SseTransportTest, ConnectionCloseAndExpectContinueAreHonoured) {
  Stream s = openStream(h_.port());
  {
    HttpTestClient c(h_.port());
    // The server must still send the full answer before it closes.
    c.send(postRequest(s.id, ping("1"), "Connection: close\r\n"));
    RawResponse r = c.readResponse();
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.body, pong("1") + "\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    HttpTestClient c(h_.port());
    std::string req = postRequest(s.id, ping("2"), "Expect: 100-continue\r\n");
    // Splits after the blank line, so that the headers go out alone and the body is held back
    // until the interim reply has come.
    std::size_t split = req.find("\r\n\r\n") + 4;
    c.send(req.substr(0, split));
    EXPECT_EQ(c.readHeadOnly().head, "HTTP/1.1 100 Continue\r\n\r\n");
    c.send(req.substr(split));
    EXPECT_EQ(c.readResponse().body, pong("2") + "\n");
  }
}

TEST(SseTransportOptionsTest, AFailingRandomSourceAbandonsTheStreamRequest) {
  SseTransportOptions options;
  // The generator runs when a stream is requested, so the exception arises inside request handling
  // and not while the harness is built.
  options.newSessionId = []() -> std::string { throw std::runtime_error("no entropy"); };
  Harness h(std::move(options));
  HttpTestClient c(h.port());
  c.send("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
  // The client gets no session: the connection is closed and nothing stays registered.
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(h.transport->sessionCount(), 0u);
  // The server goes on serving.
  RawResponse r = exchange(h.port(), "POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Missing sessionId"));
}

TEST(SseTransportOptionsTest, ADuplicateSessionIdIsRefusedAndLeavesTheFirstSession) {
  const std::string id = "11111111-1111-4111-8111-111111111111";
  SseTransportOptions options;
  // Hands out the same id for each stream, which forces the collision that random ids would
  // practically never produce.
  options.newSessionId = [id] { return id; };
  Harness h(std::move(options));
  Stream first = openStream(h.port());
  RawResponse r = exchange(h.port(), "GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(r.head + r.body), plainText("500 Internal Server Error", "Session registration failed: session " +
                                                                                  id + " is already registered"));
  // The refused second stream must not have replaced or removed the first session: a ping to the
  // shared id still arrives on the first stream.
  exchange(h.port(), postRequest(id, ping("1")));
  EXPECT_EQ(first.nextEvent(), messageEvent(pong("1")));
}

}  // namespace
}  // namespace orvik::mcp
