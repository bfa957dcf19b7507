/*
 * Drives the SSE transport through a real port, seen from the client's side. A GET on /sse opens a
 * stream whose first event names a session id; JSON-RPC messages are then posted to /message with
 * that id, and a request's answer comes back both on the POST and as an event on the stream. Most
 * tests follow that path and then read the stream in order, so that the next event shows what was
 * queued and what was not. The session lasts as long as its stream's connection, so a test keeps
 * the `Stream` alive while it posts. The harness's probe tells when a tool call has started and
 * releases blocked ones.
 */
#include "mcp/transport/sse/sse_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "mcp/transport/harness.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using namespace sse_test;
using sse_test::messageEvent;  // not the one the transport writes with

// "box.lan" plays this machine's own name.
HarnessOptions withOwnName() {
  HarnessOptions options;
  // The origin rules take these names for this machine: a request whose Host and Origin both say
  // box.lan is served, while one where both say evil.example is refused.
  options.rules.ownHostNames = {"box.lan", "box.lan.local"};
  return options;
}

class SseTransportTest : public ::testing::Test {
 protected:
  // Built anew for each test, so sessions start from none and a test can expect an exact session
  // count.
  Harness h_{withOwnName()};
};

TEST_F(SseTransportTest, StreamStartsWithItsHeadersAndTheEndpointEvent) {
  Stream s = openStream(h_.port());
  // The date differs from run to run, so it is masked; the rest of the head is compared whole,
  // header order included.
  EXPECT_EQ(maskDate(s.head.head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\nDate: D\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  // The id has the form of a version 4 UUID: the third group starts with 4, the fourth with 8, 9,
  // a or b. The pattern also fixes the line ends, a bare LF after the event name but CRLF twice
  // after the data.
  EXPECT_TRUE(std::regex_match(s.endpoint, std::regex("event: endpoint\ndata: /message\\?sessionId="
                                                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                      "[0-9a-f]{12}\r\n\r\n")))
      << s.endpoint;
  // The session is registered by the time its endpoint event has been read, so a client may post
  // to it at once.
  EXPECT_EQ(h_.transport->sessionCount(), 1u);
}

TEST_F(SseTransportTest, RoutingIgnoresTheQueryAndDecodesThePath) {
  HttpTestClient c(h_.port());
  // %73 is "s", so the path decodes to /sse; the query plays no part in choosing the route.
  c.send("GET /%73se?foo=bar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.readHeadOnly().status, 200);
  EXPECT_EQ(c.readChunk().rfind("event: endpoint\n", 0), 0u);

  HttpTestClient braces(h_.port());
  // Braces, bars and brackets may not stand unescaped in a URI's query, yet such a request is
  // served and not answered with 400.
  braces.send("GET /sse?filter={a}|[b] HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(braces.readHeadOnly().status, 200);
  EXPECT_EQ(braces.readChunk().rfind("event: endpoint\n", 0), 0u);

  Stream s = openStream(h_.port());
  // %6D is "m". The Host is a bare "x" here, which is accepted because the request has no Origin
  // to compare it with.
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
  // A second message for `a` after one for `b`: an answer put on the wrong stream would show up
  // below as an unexpected next event.
  poster.send(postRequest(a.id, ping(R"("for-a-2")")));
  poster.readResponse();

  EXPECT_EQ(a.nextEvent(), messageEvent(pong(R"("for-a")")));
  EXPECT_EQ(a.nextEvent(), messageEvent(pong(R"("for-a-2")")));
  EXPECT_EQ(b.nextEvent(), messageEvent(pong(R"("for-b")")));
}

TEST_F(SseTransportTest, BytesSentOnAStreamAreDroppedAndTheStreamGoesOn) {
  Stream s = openStream(h_.port());
  // The text holds a whole request for "/", which would draw a 404 if it were parsed. The next
  // thing on the stream must be the ping's event instead.
  s.client->send("anything a client may send on its stream\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  // Read (and dropped) before the POST below comes.
  ASSERT_TRUE(serverHasRead(*s.client, h_.port()));
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("1"))).body, pong("1") + "\n");
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("1")));
}

TEST_F(SseTransportTest, ErrorRepliesAreByteExactAndKeepTheConnection) {
  Stream s = openStream(h_.port());
  struct Case {
    std::string request;
    std::string reply;
  };
  // Begins with the space that ends the request target, so a case reads as method and target plus
  // this. Each case then adds its remaining headers and the blank line.
  const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string sid = s.id;
  // Refusals on /sse and on unknown paths are plain text, those on /message are JSON-RPC errors.
  // The parameter's name is case-sensitive, and of two sessionId parameters the first counts:
  // empty, it is reported as missing although the second is valid. Paths match exactly, so a
  // trailing slash, other letter case or /messages gives 404. An empty or blank body is a parse
  // error, not an empty message.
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
    // A new connection for each case: if a reply left the connection out of step, only that case's
    // follow-up ping would suffer.
    HttpTestClient client(h_.port());
    client.send(c.request);
    RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
    // The connection stays usable.
    client.send(postRequest(sid, ping("2")));
    EXPECT_EQ(client.readResponse().body, pong("2") + "\n") << c.request;
  }
  // Nothing of the failed requests reached the stream: only the pings did.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.nextEvent(), messageEvent(pong("2")));

  // A reply to HEAD has its headers only.
  HttpTestClient client(h_.port());
  client.send("HEAD /sse" + host + "\r\n");
  RawResponse head = client.readHeadOnly();
  std::string expected = plainText("405 Method Not Allowed", "Method not allowed");
  // The head must equal that of the full 405 reply. The 4 added keeps the CRLF CRLF that ends the
  // headers, since find() gives the position where it begins.
  EXPECT_EQ(maskDate(head.head), expected.substr(0, expected.find("\r\n\r\n") + 4));
  // Also shows that no body followed the HEAD reply: its bytes would be read as the start of this
  // answer.
  client.send(postRequest(sid, ping("3")));
  EXPECT_EQ(client.readResponse().body, pong("3") + "\n");
}

TEST_F(SseTransportTest, ARequestIsAnsweredOnThePostAndOnTheStream) {
  Stream s = openStream(h_.port());
  RawResponse r = exchange(h_.port(), postRequest(s.id, ping("7")));
  EXPECT_EQ(maskDate(r.head + r.body), accepted(pong("7")));
  // Only the stream's head allows any origin; the reply to a POST does not carry that header.
  EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("7")));
}

TEST_F(SseTransportTest, ANotificationGetsAnEmpty202AndNothingOnTheStream) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  c.send(postRequest(s.id, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  RawResponse r = c.readResponse();
  EXPECT_EQ(maskDate(r.head + r.body), accepted(""));
  // Events keep their order, so if this ping's answer is the next event, the notification put
  // nothing before it. That proves an absence without waiting for a timeout.
  c.send(postRequest(s.id, ping(R"("after")")));
  c.readResponse();
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("after")")));
}

TEST_F(SseTransportTest, AcceptsIdZeroMembersInAnyOrderAndIgnoresTrailingValues) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  // An id of 0 still makes this a request and not a notification, so it must be answered, with the
  // same 0.
  c.send(postRequest(s.id, R"({"method":"ping","params":{},"id":0,"jsonrpc":"2.0"})"));
  EXPECT_EQ(c.readResponse().body, pong("0") + "\n");
  // Three things in one body, of which only the first value is read: the reply holds the answer to
  // ping 1 alone, and the "trailing" at the end, which is not JSON, causes no parse error.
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
  // The initialize request by itself marks the session as initialized; the notification below is
  // expected without a notifications/initialized having been posted.
  RawResponse r =
      exchange(h_.port(), postRequest(s.id, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_EQ(r.body, result + "\n");
  EXPECT_EQ(s.nextEvent(), messageEvent(result));

  h_.protocol.notifyAllSessions("notifications/message", {{"level", "info"}});
  EXPECT_EQ(s.nextEvent(),
            messageEvent(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})"));
  // `other` did not initialize. Had the notification been sent to it, that event would come before
  // this ping's answer.
  exchange(h_.port(), postRequest(other.id, ping(R"("other")")));
  EXPECT_EQ(other.nextEvent(), messageEvent(pong(R"("other")")));
}

TEST_F(SseTransportTest, AClosedStreamForgetsItsSession) {
  // A stream can end in two ways, by a reset and by an orderly close, and both must remove the
  // session.
  for (bool reset : {true, false}) {
    Stream s = openStream(h_.port());
    if (reset) {
      s.client->abort();
    } else {
      s.client.reset();  // orderly close
    }
    // The server notices the close in its own time, after the client's call has returned, so the
    // count is polled. Posting before it reaches 0 could still find the session.
    ASSERT_TRUE(testsupport::waitFor([&] { return h_.transport->sessionCount() == 0; })) << "reset " << reset;
    RawResponse r = exchange(h_.port(), postRequest(s.id, ping("1")));
    EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Invalid session ID")) << "reset " << reset;
    EXPECT_EQ(h_.transport->sessionCount(), 0u);
  }
}

TEST_F(SseTransportTest, PipelinedPostsAreAnsweredInTurn) {
  Stream s = openStream(h_.port());
  HttpTestClient c(h_.port());
  // All three go out in one send, so later requests may already lie in the server's read buffer
  // while it answers the first. The empty 202 must come between the two pongs.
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
  // The call must be running in the tool before the check below, so that the second request is
  // read while the first is still being dispatched.
  ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->blockStarted == 1; }));
  ASSERT_TRUE(serverHasRead(c, h_.port()));  // the second request too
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
      // An exception that leaves a thread's function ends the whole process, so a client's failure
      // is turned into a test failure here.
      try {
        HttpTestClient c(h_.port());
        for (int i = 0; i < kEach; ++i) {
          // Ids such as "3-17" are unique across the threads, so an answer that went to the wrong
          // connection does not match and is not counted.
          std::string id = "\"" + std::to_string(t) + "-" + std::to_string(i) + "\"";
          c.send(postRequest(s.id, ping(id)));
          if (c.readResponse().body == pong(id) + "\n") ++ok;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& c : clients) c.join();
  // 8 clients with 20 pings each: 160 answers, each on the connection that asked. Nobody reads the
  // stream meanwhile.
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
  // All six calls have to be inside the tool at the same time. If they had to share the 4 threads
  // started up front, the count would stop at 4 and this wait would fail.
  ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->blockStarted == kSlow; }));
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("1"))).body, pong("1") + "\n");
  Stream late = openStream(h_.port());
  // A UUID has 36 characters in text form, so a full id came: opening a stream does not wait for
  // the blocked calls either.
  EXPECT_EQ(late.id.size(), 36u);

  h_.probe->update([](Probe& p) { p.released = true; });
  for (auto& c : slow) EXPECT_EQ(c->readResponse().status, 202);
}

TEST_F(SseTransportTest, APostClientThatGoesAwayCancelsItsToolCall) {
  Stream s = openStream(h_.port());
  for (bool reset : {true, false}) {
    // The probe's counters run on through both passes, so the first pass waits for a count of 1
    // and the second for 2.
    int round = reset ? 1 : 2;
    auto c = std::make_unique<HttpTestClient>(h_.port());
    c->send(postRequest(s.id, toolsCall("1", "wait_for_cancel")));
    // The client may leave only once the tool is running; if it left earlier, there might be no
    // call yet to cancel.
    ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitStarted == round; }));
    if (reset) {
      c->abort();
    } else {
      c.reset();
    }
    // The flag below is read only after the tool has finished, since the cancellation reaches it
    // some time after the client has gone.
    ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitFinished == round; }));
    EXPECT_TRUE(h_.probe->waitSawCancel) << "reset " << reset;
  }
  // The session is unaffected.
  EXPECT_EQ(exchange(h_.port(), postRequest(s.id, ping("2"))).body, pong("2") + "\n");
}

TEST_F(SseTransportTest, AStalledStreamReaderNeverHoldsUpPosts) {
  // The reader stops reading: a small receive buffer and a few large events
  // fill the socket buffers, so the stream's writer blocks; then the large
  // events fill the queue's bytes, pings fill its 100 places, and the rest
  // are dropped from the stream.
  Stream s = openStream(h_.port(), 4096);
  HttpTestClient poster(h_.port());
  constexpr int kBig = 48;  // 12 MiB, far beyond the socket buffers and the queue
  for (int i = 0; i < kBig; ++i) {
    poster.send(postRequest(s.id, toolsCall(std::to_string(1000 + i), "big")));
    // Reading each reply before the next post keeps one message under way at a time, so the events
    // are offered to the stream in the order of their ids. The checks below rely on that order.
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
  EXPECT_EQ(maskDate(last.head + last.body), accepted(pong(R"("last")")));

  // Resume reading: the first large events, as many as the socket buffers and
  // the queue's bytes held, then a prefix of the pings.
  int big = 0;
  std::string e = s.nextEvent();
  // Pings have string ids that begin with p and large events have bare numbers, so this pattern
  // finds the first ping. Until then the ids must run 1000, 1001, 1002 without a gap. The loop
  // ends with that first ping in `e`, and the loop over the pings checks it before reading on.
  for (; e.find("\"id\":\"p") == std::string::npos; e = s.nextEvent(), ++big) {
    ASSERT_NE(e.find("\"id\":" + std::to_string(1000 + big)), std::string::npos) << e.substr(0, 80);
  }
  EXPECT_GT(big, 0);
  EXPECT_LT(big, kBig);  // the queue is bounded in bytes too
  // With the backlog partly read there is room in the queue again, so this answer is kept. It
  // marks the end of the pings; without it the loop below would wait for an event that never
  // comes.
  poster.send(postRequest(s.id, ping(R"("marker")")));
  ASSERT_EQ(poster.readResponse().status, 202);
  int pings = 0;
  // At most 151 rounds, for 150 pings and the marker, so the loop ends even if the marker is
  // missing.
  for (int guard = 0; guard <= kPings; ++guard, e = s.nextEvent()) {
    if (e == messageEvent(pong(R"("marker")"))) break;
    // The pings kept are p0, p1, p2 and so on without a gap: a full queue turns away the newest
    // event and does not push out older ones.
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
  // Server notifications go to initialized sessions only, so the handshake has to come first,
  // while the stream still has room for its answer.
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
  // Offered while the queue is full. An answer would be dropped from the stream at this point, but
  // its client has it on the POST; a notification has no other way to arrive.
  h_.protocol.notifyAllSessions("notifications/message", {{"level", "info"}});
  const std::string notification =
      messageEvent(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");

  // The answer to initialize was queued before the reader stalled, so it leads the stream.
  ASSERT_NE(s.nextEvent().find("\"id\":0"), std::string::npos);
  // The large events the socket buffers and the queue's bytes held, then pings.
  std::string e = s.nextEvent();
  for (int i = 0; e.find("\"id\":\"p") == std::string::npos; ++i, e = s.nextEvent()) {
    ASSERT_NE(e.find("\"id\":" + std::to_string(1000 + i)), std::string::npos);
  }
  int pings = 0;
  for (; e != notification; e = s.nextEvent()) {
    ASSERT_EQ(e, messageEvent(pong("\"p" + std::to_string(pings) + "\""))) << "after " << pings << " pings";
    // The count is raised before it is compared, so at most 119 of the 120 pings may come before
    // the notification. If all 120 came, the queue would not have been full and the test would
    // have shown nothing.
    ASSERT_LT(++pings, kPings) << "the notification never came";
  }
  EXPECT_GT(pings, 0);
  // Once the backlog is gone, new answers reach the stream again, behind the notification.
  poster.send(postRequest(s.id, ping(R"("after")")));
  ASSERT_EQ(poster.readResponse().status, 202);
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("after")")));
}

TEST_F(SseTransportTest, APeerResetMidWriteEndsOnlyThatConnection) {
  // A writer blocked on a full socket meets a reset: the write fails, the
  // process lives on (no SIGPIPE), the session is forgotten.
  Stream s = openStream(h_.port(), 4096);
  HttpTestClient poster(h_.port());
  // With 48 such answers making 12 MiB, as above, one is about 256 KiB and these 24 about 6 MiB,
  // far more than the stream's small receive buffer takes.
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
  ASSERT_TRUE(testsupport::waitFor([&] { return h_.transport->sessionCount() == 0; }));
  // That a new connection is answered at all shows that the process outlived the failed writes;
  // the error it gets shows that the session went with its stream.
  RawResponse r = exchange(h_.port(), postRequest(s.id, ping("1")));
  EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Invalid session ID"));
}

TEST_F(SseTransportTest, CrossOriginRequestsAreRefusedBeforeAnythingHappens) {
  Stream s = openStream(h_.port());
  const std::string mismatch = "cross-origin request refused: origin does not match Host";
  const std::string rebound = "cross-origin request refused: Host names a host other than this machine";
  struct Case {
    std::string request;
    std::string reply;
  };
  // Names the address and port really in use, so in the cases built on it the Origin alone is the
  // reason for the refusal.
  const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(h_.port()) + "\r\n";
  // The origin check comes before routing, so /nowhere gets 403 and not 404. Origin must agree
  // with Host, and the Host must then be this machine's. Names are compared whole and without
  // regard to letter case: EVIL.example equals evil.EXAMPLE and is still foreign, and
  // box.lan.evil.example gains nothing from beginning with box.lan. Two Host headers are refused
  // even if the first is an own name.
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
      // A page whose name was rebound to this machine: Origin equals Host,
      // but the name is not this machine's.
      {"GET /sse HTTP/1.1\r\nHost: evil.example:3000\r\nOrigin: http://evil.example:3000\r\n\r\n",
       plainText("403 Forbidden", rebound, "Connection: close\r\n")},
      {"POST /message?sessionId=" + s.id +
           " HTTP/1.1\r\nHost: EVIL.example:3000\r\nOrigin: http://evil.EXAMPLE:3000\r\nContent-Length: " +
           std::to_string(toolsCall("1", "big").size()) + "\r\n\r\n" + toolsCall("1", "big"),
       plainText("403 Forbidden", rebound, "Connection: close\r\n")},
      {"GET /sse HTTP/1.1\r\nHost: box.lan.evil.example\r\nOrigin: http://box.lan.evil.example\r\n\r\n",
       plainText("403 Forbidden", rebound, "Connection: close\r\n")},
      {"GET /sse HTTP/1.1\r\nHost: box.lan:3000\r\nHost: evil.example:3000\r\nOrigin: http://box.lan:3000\r\n\r\n",
       plainText("403 Forbidden", "cross-origin request refused: several Host headers", "Connection: close\r\n")},
  };
  for (const auto& c : cases) {
    HttpTestClient client(h_.port());
    client.send(c.request);
    RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
    // The head announces the close, and the server must then really close, unlike after the errors
    // that keep the connection.
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_EQ(h_.transport->sessionCount(), 1u);  // no stream was opened
  // Nothing was dispatched: the next event is this ping's.
  exchange(h_.port(), postRequest(s.id, ping(R"("clean")")));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("clean")")));
}

TEST_F(SseTransportTest, SameOriginLoopbackOriginAndNoOriginAreServed) {
  const std::string port = std::to_string(h_.port());
  // Served for different reasons: no Origin at all; an Origin equal to a Host that is an own name,
  // in any letter case; one equal to a Host given as an IP address, which need not be listed in
  // ownHostNames; or a loopback Origin, whose host and port may both differ from the Host's.
  const std::string headers[] = {
      "Host: 127.0.0.1:" + port + "\r\n",
      "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
      "Host: box.lan:3000\r\nOrigin: http://box.lan:3000\r\n",
      "Host: BOX.lan.local:3000\r\nOrigin: http://box.LAN.local:3000\r\n",
      "Host: 192.0.2.7:3000\r\nOrigin: http://192.0.2.7:3000\r\n",
      "Host: [2001:db8::7]:3000\r\nOrigin: http://[2001:db8::7]:3000\r\n",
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
    // "sessionId=" is 10 characters long and the id 36, which cuts the id out of the endpoint
    // event.
    std::string id = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
    // The POST repeats the same Host and Origin, so the rules are tried on both endpoints.
    RawResponse r = exchange(h_.port(), "POST /message?sessionId=" + id + " HTTP/1.1\r\n" + h + "Content-Length: " +
                                            std::to_string(ping("1").size()) + "\r\n\r\n" + ping("1"));
    EXPECT_EQ(r.body, pong("1") + "\n") << h;
    EXPECT_EQ(c.readChunk(), messageEvent(pong("1"))) << h;
  }
}

TEST_F(SseTransportTest, BodiesOverTheLimitAreRefused) {
  Stream s = openStream(h_.port());
  const std::string tooLarge =
      plainText("413 Payload Too Large", "request body too large: the limit is 65536 bytes", "Connection: close\r\n");
  {
    // Known from Content-Length: refused before the body is read.
    HttpTestClient c(h_.port());
    // One byte more than the 65536 allowed. Only 16 KiB of the announced body is sent, so a server
    // that wanted to read it all first would wait for the rest and the reply would not come.
    c.send("POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n" +
           std::string(16 * 1024, ' '));
    RawResponse r = c.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), tooLarge);
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    // Chunked: refused when the limit is passed.
    HttpTestClient c(h_.port());
    std::string chunk = std::string(32 * 1024, ' ');
    std::string req = "POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: 8000 is 32768 bytes. Two chunks reach the limit of 65536
    // exactly, and the third passes it. No Content-Length gives the total away beforehand.
    for (int i = 0; i < 3; ++i) req += "8000\r\n" + chunk + "\r\n";
    req += "0\r\n\r\n";
    c.send(req);
    RawResponse r = c.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), tooLarge);
  }
  // Exactly at the limit is fine; the padding after the value is ignored.
  std::string body = ping(R"("limit")");
  body.resize(64 * 1024, ' ');
  RawResponse r = exchange(h_.port(), postRequest(s.id, body));
  EXPECT_EQ(r.body, pong(R"("limit")") + "\n");
  // Nothing of the refused requests was dispatched.
  EXPECT_EQ(s.nextEvent(), messageEvent(pong(R"("limit")")));
}

TEST_F(SseTransportTest, MalformedRequestsGet400AndTheConnectionCloses) {
  const std::string badRequest = plainText("400 Bad Request", "400 Bad Request", "Connection: close\r\n");
  // The faults lie in different places: request line, header line, version, percent escape, length
  // and chunk size. The bad escape gives 400 and not 404, since the path cannot be decoded to be
  // looked up. The last two also lack a sessionId, but the framing error is what gets reported.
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
    // After a framing error nobody can tell where the next request would begin, so the connection
    // cannot be used again.
    EXPECT_TRUE(c.closedByPeer()) << req;
  }
}

TEST_F(SseTransportTest, ConnectionCloseAndExpectContinueAreHonoured) {
  Stream s = openStream(h_.port());
  {
    HttpTestClient c(h_.port());
    c.send(postRequest(s.id, ping("1"), "Connection: close\r\n"));
    RawResponse r = c.readResponse();
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.body, pong("1") + "\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    HttpTestClient c(h_.port());
    std::string req = postRequest(s.id, ping("2"), "Expect: 100-continue\r\n");
    // Splits just behind the blank line that ends the headers. The body is held back until the
    // server asks for it.
    std::size_t split = req.find("\r\n\r\n") + 4;
    c.send(req.substr(0, split));
    // The interim reply is a status line without headers; the final reply follows on the same
    // connection once the body has been sent.
    EXPECT_EQ(c.readHeadOnly().head, "HTTP/1.1 100 Continue\r\n\r\n");
    c.send(req.substr(split));
    EXPECT_EQ(c.readResponse().body, pong("2") + "\n");
  }
}

TEST(HarnessOptionsTest, AFailingRandomSourceAbandonsTheStreamRequest) {
  HarnessOptions options;
  // Takes the place of the id source, so the exception is thrown while the stream is being opened.
  // It must end that one connection and leave no session behind.
  options.sse.newSessionId = []() -> std::string { throw std::runtime_error("no entropy"); };
  Harness h(std::move(options));
  HttpTestClient c(h.port());
  c.send("GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(h.transport->sessionCount(), 0u);
  // The server goes on serving.
  RawResponse r = exchange(h.port(), "POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(maskDate(r.head + r.body), jsonError(-32602, "Missing sessionId"));
}

TEST(HarnessOptionsTest, ADuplicateSessionIdIsRefusedAndLeavesTheFirstSession) {
  const std::string id = "11111111-1111-4111-8111-111111111111";
  HarnessOptions options;
  // Gives every stream the same id, so the second one collides with the first, which is still
  // open.
  options.sse.newSessionId = [id] { return id; };
  Harness h(std::move(options));
  Stream first = openStream(h.port());
  // The refusal is an ordinary 500 in place of the event stream's 200 head, which is possible only
  // because the session is registered before that head is sent.
  RawResponse r = exchange(h.port(), "GET /sse HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(r.head + r.body), plainText("500 Internal Server Error", "Session registration failed: session " +
                                                                                  id + " is already registered"));
  // The ping still arrives on the first stream: the failed attempt neither replaced its session
  // nor removed it.
  exchange(h.port(), postRequest(id, ping("1")));
  EXPECT_EQ(first.nextEvent(), messageEvent(pong("1")));
}

}  // namespace
}  // namespace orvik::mcp
