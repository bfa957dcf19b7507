/*
 * Drives many client sessions against one server from a single epoll loop, over SSE or Streamable
 * HTTP, and prints one JSON line of results. pollOnce() sends queued bytes or feeds received ones
 * to the connection's decoder, which calls back into Conn; Conn passes the result to Load, which
 * moves the session's phase on and sends the next request. A connection therefore carries one POST
 * at a time. run() opens the sessions, warms up, records, drains, rereads stalled streams and
 * sends DELETEs. Epoll holds raw Conn pointers, so sessions and connections keep their addresses
 * until Load is destroyed.
 */
#include "load/load.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "load/http_decoder.hpp"
#include "load/jsonrpc.hpp"
#include "load/measure.hpp"
#include "load/sse_reader.hpp"
#include "load/streamable_wire.hpp"

namespace orvik::load {
namespace {

using Clock = std::chrono::steady_clock;

// Over SSE, an Idle session only holds its stream open, a Stalled one stops reading its stream
// while it keeps posting, and a Measured one supplies the latencies.
enum class Role { Measured, Idle, Stalled };
// Over SSE a measured session goes Connecting, Opening, Initializing, Ready; an idle one goes from
// Opening straight to Held, and a stalled one reaches Held through Stalling. Streamable HTTP
// starts at Opening, and a stateless session skips Initializing.
enum class Phase { Connecting, Opening, Initializing, Ready, Stalling, Held, Dead, Closing, Closed };
// The number of Phase values: run() indexes an array of this size by phase and prints its first
// seven entries by position, so a new or moved phase must be matched there.
constexpr int kPhases = 9;

struct Session;
class Load;

// One socket: a session's SSE stream, or one of its POST connections.
struct Conn final : ResponseHandler {
  Load* load = nullptr;
  Session* session = nullptr;
  int index = -1;  // -1 for the stream, else the POST connection's number
  // -1 while there is no socket; closeConn() and pollOnce() both rely on that.
  int fd = -1;
  bool connected = false;
  // Cleared for a stalled session's stream, which takes EPOLLIN out of its epoll mask in watch().
  bool reading = true;
  std::string out;
  // Bytes of `out` from this offset on are still to be sent; equal to out.size() when nothing
  // waits.
  std::size_t outSent = 0;
  ResponseDecoder decoder;
  int status = 0;

  // Streamable HTTP: each response's body and the headers the tool reads.
  bool keepBody = false;
  std::string body;
  std::string contentType;
  std::string sessionId;

  // The POST in flight on this connection.
  long long inFlight = -1;
  // Taken when the request is queued, so a wait for the connection or for socket buffer space
  // counts as latency.
  Clock::time_point sentAt;
  bool accepted = false;  // its HTTP response came
  bool answered = false;  // its response event came (or none is due)
  // Used over SSE only: false for a notification, so that an event without an id (-1) is not
  // matched to it.
  bool expectEvent = false;

  void onHead(int s) override;
  void onHeader(std::string_view name, std::string_view value) override;
  void onBody(std::string_view bytes) override;
  void onEnd() override;
};

struct Session {
  Role role = Role::Measured;
  Phase phase = Phase::Connecting;
  Conn stream;
  std::vector<std::unique_ptr<Conn>> posts;
  std::string postHead;   // SSE: request line and headers up to Content-Length
  std::string sessionId;  // Streamable HTTP with a session
  SseReader sse;
  long long nextId = 1;
  // POSTs still to be accepted before the session becomes Held.
  int stallLeft = 0;
  bool streamOpen = false;  // its endpoint event came
};

class Load {
 public:
  explicit Load(Options o) : o_(std::move(o)) {}
  int run(std::FILE* out);

  // Called by connections.
  void streamBody(Session& s, std::string_view bytes);
  void postAnswered(Conn& c);
  void streamableAnswered(Conn& c);
  bool streamable() const { return o_.transport == Transport::Streamable; }

 private:
  void openSession(Session& s);
  bool connectConn(Conn& c);
  void watch(Conn& c, bool add);
  void closeConn(Conn& c);
  void fail(Session& s, const char* why);
  void queueWrite(Conn& c, std::string bytes);
  void flush(Conn& c);
  void onReadable(Conn& c);
  void pollOnce(int timeoutMs);
  void onEvent(Session& s, std::string_view type, std::string_view data);
  void sendRequest(Conn& c, std::string_view method, std::string_view params, bool notification);
  void nextRequest(Conn& c);
  void startMeasured(Session& s);
  void settle(Session& s, Phase p);
  void openStreamable(Session& s);
  void sendStreamable(Conn& c, std::string_view method, std::string_view params, bool notification);
  void closeSessions();

  Options o_;
  StreamableForm form_;
  sockaddr_in addr_{};
  int ep_ = -1;
  std::vector<std::unique_ptr<Session>> all_;
  std::size_t nextToOpen_ = 0;
  // Sessions in Connecting or Opening; run() opens more while this is under its cap.
  int opening_ = 0;
  int settled_ = 0;  // sessions that finished setting up or failed
  int failed_ = 0;
  int openStreams_ = 0;
  // Checked when a reply arrives, not when its request is sent: a request from the warm-up that is
  // answered inside the window is counted.
  bool recording_ = false;
  bool stopping_ = false;  // no new requests
  std::vector<std::uint32_t> latenciesUs_;
  long long errors_ = 0;
  // Replies that match no request in flight.
  long long unexpected_ = 0;
  std::string firstFailure_;
  std::vector<epoll_event> events_ = std::vector<epoll_event>(1024);
  long long stalledEvents_ = 0;  // message events read from stalled streams at the end
  int closedSessions_ = 0;       // Streamable HTTP sessions ended by a DELETE
  std::string scratch_;
};

// A connection is reused, so what the previous response left behind is cleared when the next one
// begins.
void Conn::onHead(int s) {
  status = s;
  if (!keepBody) return;
  body.clear();
  contentType.clear();
  sessionId.clear();
}

void Conn::onHeader(std::string_view name, std::string_view value) {
  if (!keepBody) return;
  if (headerNameIs(name, "content-type")) {
    contentType.assign(value);
  } else if (headerNameIs(name, "mcp-session-id")) {
    sessionId.assign(value);
  }
}

// The body of a POST response over SSE falls through both branches and is dropped, since the real
// reply comes as an event on the stream.
void Conn::onBody(std::string_view bytes) {
  if (keepBody) {
    body.append(bytes);
  } else if (index < 0 && session->phase != Phase::Dead) {
    load->streamBody(*session, bytes);  // the stream's event bytes
  }
}

// Over Streamable HTTP the HTTP response is the reply itself, so it sets both flags. Over SSE it
// sets only `accepted`; the event sets `answered`, and the two may come in either order.
void Conn::onEnd() {
  if (index < 0) return;
  accepted = true;
  if (keepBody) {
    answered = true;
    load->streamableAnswered(*this);
  } else {
    load->postAnswered(*this);
  }
}

void Load::watch(Conn& c, bool add) {
  epoll_event ev{};
  // Epoll is level-triggered here, so EPOLLOUT is asked for only while connecting or with bytes
  // left to send; otherwise each wait would return at once.
  ev.events = (c.reading ? EPOLLIN : 0u) | ((!c.connected || c.outSent < c.out.size()) ? EPOLLOUT : 0u);
  ev.data.ptr = &c;
  epoll_ctl(ep_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
}

// Starts a non-blocking connect. EINPROGRESS is the normal outcome, and pollOnce() learns the
// result later; a connect that succeeds at once takes the same path, because `connected` stays
// false here.
bool Load::connectConn(Conn& c) {
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return false;
  int one = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (c.index < 0 && c.session->role == Role::Stalled) {
    // A small window, so that unread events back up into the server's queue.
    int small = 4096;
    // Set before connect(), because TCP agrees on window scaling during the handshake.
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0 && errno != EINPROGRESS) {
    ::close(c.fd);
    c.fd = -1;
    return false;
  }
  watch(c, true);
  return true;
}

void Load::closeConn(Conn& c) {
  if (c.fd < 0) return;
  epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  // Makes a second close harmless and lets pollOnce() skip events for this connection that were
  // fetched in the same batch before it was closed.
  c.fd = -1;
}

// Moves a session to phase `p` and keeps opening_ and settled_ in step. Steps that touch neither
// counter, such as Connecting to Opening, assign s.phase directly.
void Load::settle(Session& s, Phase p) {
  bool wasOpening = s.phase == Phase::Connecting || s.phase == Phase::Opening;
  bool wasSettled = s.phase == Phase::Ready || s.phase == Phase::Held || s.phase == Phase::Dead;
  s.phase = p;
  if (wasOpening) --opening_;
  if (!wasSettled && (p == Phase::Ready || p == Phase::Held || p == Phase::Dead)) ++settled_;
}

// Ends a session on its first fault; later calls for it return at once, so one broken session
// counts once in failed_. The sockets are closed but no Conn is freed, because the call may come
// from inside that connection's decoder or from a loop over s.posts.
void Load::fail(Session& s, const char* why) {
  if (s.phase == Phase::Dead || s.phase == Phase::Closed) return;
  if (s.phase == Phase::Closing) {  // its DELETE went unanswered: not counted as closed
    s.phase = Phase::Closed;
    for (auto& p : s.posts) closeConn(*p);
    return;
  }
  if (s.phase == Phase::Ready || s.phase == Phase::Held) --settled_;  // settle() counts it again
  if (firstFailure_.empty()) firstFailure_ = why;
  ++failed_;
  if (s.streamOpen) --openStreams_;
  settle(s, Phase::Dead);
  closeConn(s.stream);
  for (auto& p : s.posts) closeConn(*p);
}

void Load::openSession(Session& s) {
  s.stream.load = this;
  s.stream.session = &s;
  ++opening_;
  if (streamable()) {
    openStreamable(s);
    return;
  }
  if (!connectConn(s.stream)) fail(s, "connect failed");
}

// Opens all the POST connections at once and has no stream. initialize is queued on the first one
// before it is connected; pollOnce() flushes it when the connect completes.
void Load::openStreamable(Session& s) {
  s.phase = Phase::Opening;
  for (int i = 0; i < o_.concurrency; ++i) {
    auto c = std::make_unique<Conn>();
    c->load = this;
    c->session = &s;
    c->index = i;
    c->keepBody = true;
    if (!connectConn(*c)) {
      fail(s, "connect failed");
      return;
    }
    s.posts.push_back(std::move(c));
  }
  if (o_.stateless) {
    startMeasured(s);  // the requests wait in each connection until it is up
    return;
  }
  const std::string params = R"({"protocolVersion":")" + o_.protocolVersion +
                             R"(","capabilities":{},"clientInfo":{"name":"mcp_load","version":"1.0.0"}})";
  sendStreamable(*s.posts[0], "initialize", params, false);
}

void Load::sendStreamable(Conn& c, std::string_view method, std::string_view params, bool notification) {
  Session& s = *c.session;
  // Ids count up from 1 within a session, and -1 makes the message a notification. `answered`
  // still starts false for a notification, since its HTTP response is awaited too.
  const long long id = notification ? -1 : s.nextId++;
  c.inFlight = id;
  c.accepted = false;
  c.answered = false;
  c.sentAt = Clock::now();
  queueWrite(c, postRequest(form_, s.sessionId, id, method, params, method == "tools/call" ? "orvik_power" : ""));
}

// Acts on a complete HTTP response according to the session's phase: initialize is followed by the
// initialized notification, its 202 starts the measured requests, and from then on each reply
// triggers the next request on the same connection.
void Load::streamableAnswered(Conn& c) {
  Session& s = *c.session;
  const ResponseFacts f = readResponse(responseMessage(c.contentType, c.body, scratch_));
  switch (s.phase) {
    case Phase::Opening:
      if (c.status != 200 || f.error || c.sessionId.empty()) {
        fail(s,
             c.sessionId.empty() && c.status == 200 ? "initialize gave no Mcp-Session-Id" : "initialize was refused");
        return;
      }
      s.sessionId = c.sessionId;
      // The phase changes before the send: a failed send marks the session Dead, and a settle()
      // after it would overwrite that.
      settle(s, Phase::Initializing);
      sendStreamable(c, "notifications/initialized", {}, true);
      return;
    case Phase::Initializing:
      if (c.status != 202) {
        fail(s, "notifications/initialized was not accepted with 202");
        return;
      }
      startMeasured(s);
      return;
    case Phase::Ready:
      if (recording_) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sentAt).count();
        // Capped to fit 32 bits, about 71 minutes in microseconds. Error replies are recorded here
        // as well, so they count as round trips.
        latenciesUs_.push_back(static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX)));
        if (c.status != 200 || f.error) {
          // With fixedReply set, a reply whose id differs from the request's is not counted as
          // unexpected.
          ++errors_;
        } else if (f.id != c.inFlight && !o_.fixedReply) {
          ++unexpected_;
        }
      }
      nextRequest(c);
      return;
    case Phase::Closing:
      // Any other status still closes the session but leaves it out of closed_sessions.
      if (c.status == 200) ++closedSessions_;
      s.phase = Phase::Closed;
      return;
    default:
      return;
  }
}

// Ends each session with a DELETE on its first connection once that is idle,
// so that the servers' session tables are empty again for the next run.
void Load::closeSessions() {
  if (!streamable() || o_.stateless) return;
  int closing = 0;
  for (auto& sp : all_) {
    Session& s = *sp;
    if (s.phase != Phase::Ready || s.sessionId.empty() || s.posts.empty()) continue;
    Conn& c = *s.posts[0];
    if (c.inFlight >= 0 && !c.answered) continue;  // still waiting for a response
    s.phase = Phase::Closing;
    c.inFlight = 0;
    c.answered = false;
    queueWrite(c, deleteRequest(form_, s.sessionId));
    ++closing;
  }
  // Waits at most two seconds for the DELETE responses; each one, or a failure of its connection,
  // takes its session out of Closing.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (closing > 0 && Clock::now() < until) {
    pollOnce(10);
    closing = static_cast<int>(
        std::count_if(all_.begin(), all_.end(), [](const auto& sp) { return sp->phase == Phase::Closing; }));
  }
}

// Adds to the unsent bytes, or replaces the buffer once all of it has gone out. Before the
// connection is up the bytes just wait; pollOnce() flushes them once it is.
void Load::queueWrite(Conn& c, std::string bytes) {
  if (c.outSent == c.out.size()) {
    c.out = std::move(bytes);
    c.outSent = 0;
  } else {
    c.out += bytes;
  }
  if (c.connected) flush(c);
}

void Load::flush(Conn& c) {
  while (c.outSent < c.out.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; without it SIGPIPE would
    // end the whole tool.
    ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      fail(*c.session, "send failed");
      return;
    }
    c.outSent += static_cast<std::size_t>(n);
  }
  // Asks for EPOLLOUT if the socket took only part of the bytes and drops it if all are gone.
  watch(c, false);
}

void Load::sendRequest(Conn& c, std::string_view method, std::string_view params, bool notification) {
  Session& s = *c.session;
  long long id = notification ? -1 : s.nextId++;
  std::string body = requestBody(id, method, params);
  // postHead ends with "Content-Length: ", so the body's length and the blank line complete the
  // head.
  std::string req = s.postHead;
  req += std::to_string(body.size());
  req += "\r\n\r\n";
  req += body;
  c.inFlight = id;
  c.accepted = false;
  // No event follows a notification, so its HTTP response alone completes it.
  c.answered = notification;
  c.expectEvent = !notification;
  c.sentAt = Clock::now();
  queueWrite(c, std::move(req));
}

// Keeps one request in flight per connection until the run stops. Setting inFlight to -1 tells
// run() that this connection has nothing left to drain.
void Load::nextRequest(Conn& c) {
  if (stopping_ || c.session->phase != Phase::Ready) {
    c.inFlight = -1;
    return;
  }
  const std::string params =
      o_.method == "tools/call" ? R"({"name":"orvik_power","arguments":{"operation":")" + o_.operation + "\"}}" : "";
  if (streamable()) {
    sendStreamable(c, o_.method, params, false);
  } else {
    sendRequest(c, o_.method, params, false);
  }
}

void Load::startMeasured(Session& s) {
  // Must come first, as nextRequest() sends only in Ready. If a send fails partway through the
  // loop, the session is Dead and the remaining connections send nothing.
  settle(s, Phase::Ready);
  for (auto& p : s.posts) nextRequest(*p);
}

// Runs when a POST's HTTP response ends and again when its event arrives; whichever comes second
// finds both done and takes the next step. A refused POST has no event to wait for and goes on at
// once.
void Load::postAnswered(Conn& c) {
  Session& s = *c.session;
  if (c.status != 202 && c.status != 200) {
    if (s.phase != Phase::Ready) {
      fail(s, "a setup POST was refused");
      return;
    }
    if (recording_) ++errors_;
    c.answered = true;  // no event follows a refused POST
  }
  if (!c.answered) return;
  switch (s.phase) {
    case Phase::Initializing:
      // An id in flight means initialize was just answered; -1 means the initialized notification
      // was accepted, which completes the handshake.
      if (c.inFlight >= 0) {
        sendRequest(c, "notifications/initialized", {}, true);
      } else if (s.role == Role::Stalled) {
        // Stop reading the stream, then fill its queue.
        s.stream.reading = false;
        watch(s.stream, false);
        s.phase = Phase::Stalling;
        s.stallLeft = o_.stallPosts;
        sendRequest(c, "tools/list", {}, false);
        c.answered = true;  // its event is never read
      } else {
        startMeasured(s);
      }
      return;
    case Phase::Stalling:
      // One POST went out on entering Stalling. With stallPosts 3, the first two acceptances each
      // send another and the third brings the count to 0, so three were posted.
      if (--s.stallLeft > 0) {
        sendRequest(c, "tools/list", {}, false);
        c.answered = true;
      } else {
        c.inFlight = -1;
        settle(s, Phase::Held);
      }
      return;
    case Phase::Ready:
      nextRequest(c);
      return;
    default:
      return;
  }
}

void Load::onEvent(Session& s, std::string_view type, std::string_view data) {
  if (type == "endpoint") {
    // A repeated endpoint event is ignored, so the POST connections are opened once.
    if (s.phase != Phase::Opening) return;
    ++openStreams_;
    s.streamOpen = true;
    std::string path(data);
    if (path.starts_with("http://") || path.starts_with("https://")) {
      auto slash = path.find('/', path.find("//") + 2);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    s.postHead = "POST " + path + " HTTP/1.1\r\nHost: " + o_.host + ":" + std::to_string(o_.port) +
                 "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                 "Content-Length: ";
    if (s.role == Role::Idle) {
      settle(s, Phase::Held);
      return;
    }
    settle(s, Phase::Initializing);
    // A stalled session posts one request after another, so a single connection is enough.
    int posts = s.role == Role::Measured ? o_.concurrency : 1;
    for (int i = 0; i < posts; ++i) {
      auto c = std::make_unique<Conn>();
      c->load = this;
      c->session = &s;
      c->index = i;
      if (!connectConn(*c)) {
        fail(s, "connect failed");
        return;
      }
      s.posts.push_back(std::move(c));
    }
    sendRequest(
        *s.posts[0], "initialize",
        R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"mcp_load","version":"1.0.0"}})",
        false);
    return;
  }
  if (type != "message") return;
  // A stalled session's events are not matched to requests; they are counted once it is Held,
  // which is how run() sees what the server had kept for it.
  if (s.role == Role::Stalled && (s.phase == Phase::Stalling || s.phase == Phase::Held)) {
    if (s.phase == Phase::Held) ++stalledEvents_;
    return;
  }
  // Finds the POST waiting for this id. Ids are unique within a session, so at most one connection
  // matches, whatever order the replies come in.
  ResponseFacts f = readResponse(data);
  for (auto& p : s.posts) {
    Conn& c = *p;
    if (c.inFlight != f.id || c.answered || !c.expectEvent) continue;
    c.answered = true;
    if (s.phase == Phase::Initializing && f.error) {
      fail(s, "initialize was refused");
      return;
    }
    if (s.phase == Phase::Ready && recording_) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sentAt).count();
      latenciesUs_.push_back(static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX)));
      if (f.error) ++errors_;
    }
    // If the HTTP response is still to come, onEnd() will call postAnswered() instead.
    if (c.accepted) postAnswered(c);
    return;
  }
  if (s.phase == Phase::Ready && recording_) ++unexpected_;
}

void Load::streamBody(Session& s, std::string_view bytes) {
  s.sse.feed(bytes, [&](std::string_view type, std::string_view data) {
    // One read can hold several events, and an earlier one may have failed the session, so the
    // phase is checked before each.
    if (s.phase != Phase::Dead) onEvent(s, type, data);
  });
}

// Reads once per wake-up; level-triggered epoll reports the socket again if more is left. There is
// no reconnect, so a server that closes a connection ends the session as failed.
void Load::onReadable(Conn& c) {
  char buf[64 * 1024];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && errno == EAGAIN) return;
  if (n <= 0) {
    fail(*c.session, n == 0 ? "the server closed a connection" : "recv failed");
    return;
  }
  Session& s = *c.session;
  if (!c.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), c)) {
    fail(s, "the server's reply is not HTTP");
    return;
  }
  // Status 0 means the head has not been parsed yet.
  if (c.index < 0 && c.status != 0 && c.status != 200) fail(s, "GET /sse was refused");
}

void Load::pollOnce(int timeoutMs) {
  int n = epoll_wait(ep_, events_.data(), static_cast<int>(events_.size()), timeoutMs);
  for (int i = 0; i < n; ++i) {
    Conn& c = *static_cast<Conn*>(events_[i].data.ptr);
    // An earlier event in this batch may have failed the session and closed this connection.
    if (c.fd < 0 || c.session->phase == Phase::Dead) continue;
    if (!c.connected && (events_[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      socklen_t len = sizeof err;
      // Writability only says that the connect has finished; SO_ERROR says whether it succeeded.
      getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        fail(*c.session, "connect failed");
        continue;
      }
      c.connected = true;
      if (c.index < 0) {
        c.session->phase = Phase::Opening;
        queueWrite(c, "GET /sse HTTP/1.1\r\nHost: " + o_.host + ":" + std::to_string(o_.port) +
                          "\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n\r\n");
      } else {
        // Needed even with nothing queued: it ends in watch(), which drops the EPOLLOUT that was
        // asked for while connecting.
        flush(c);
      }
      continue;
    }
    if (events_[i].events & EPOLLOUT) flush(c);
    // Checked again because flush() may have failed the session. EPOLLHUP and EPOLLERR are
    // reported even when not asked for, and the recv turns them into an end or an error.
    if (c.fd >= 0 && c.session->phase != Phase::Dead && (events_[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
      onReadable(c);
    }
  }
}

int Load::run(std::FILE* out) {
  raiseFileLimit();
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(static_cast<std::uint16_t>(o_.port));
  if (inet_pton(AF_INET, o_.host.c_str(), &addr_.sin_addr) != 1) usage("--host must be an IPv4 address");
  ep_ = epoll_create1(EPOLL_CLOEXEC);
  form_ = StreamableForm{o_.host + ":" + std::to_string(o_.port), o_.path, o_.protocolVersion, o_.stateless};

  // Held streams first, then stalled sessions, then the measured ones.
  auto add = [&](Role role, int n) {
    for (int i = 0; i < n; ++i) {
      all_.push_back(std::make_unique<Session>());
      all_.back()->role = role;
    }
  };
  add(Role::Idle, o_.idle);
  add(Role::Stalled, o_.stalled);
  add(Role::Measured, o_.sessions);

  constexpr int kOpeningAtOnce = 128;
  // Grows with the number of sessions: 1000 of them get 60 s + 10 s = 70 s.
  const auto setupLimit = Clock::now() + std::chrono::seconds(60) + std::chrono::milliseconds(10) * all_.size();
  // A zero time_point means "not set yet"; recordFrom stays zero until every session has settled.
  Clock::time_point recordFrom{}, recordUntil{}, drainUntil{};
  Clock::time_point measuredFrom{};
  const ProcessStatus atStart = processStatus(o_.pid);
  long rssMax = atStart.rssKb, threadsMax = atStart.threads;
  auto nextRssSample = Clock::now();
  long long missing = 0;

  for (;;) {
    auto now = Clock::now();
    while (opening_ < kOpeningAtOnce && nextToOpen_ < all_.size()) openSession(*all_[nextToOpen_++]);

    const bool setUp = nextToOpen_ == all_.size() && settled_ == static_cast<int>(all_.size());
    if (recordFrom == Clock::time_point{} && setUp) {
      recordFrom = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.warmup));
      recordUntil = recordFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.seconds));
    }
    if (recordFrom == Clock::time_point{} && now > setupLimit) {
      int byPhase[kPhases] = {};
      for (auto& sp : all_) ++byPhase[static_cast<int>(sp->phase)];
      std::fprintf(stderr,
                   "mcp_load: sessions did not set up within the time limit (connecting %d, opening %d, "
                   "initializing %d, ready %d, stalling %d, held %d, failed %d)\n",
                   byPhase[0], byPhase[1], byPhase[2], byPhase[3], byPhase[4], byPhase[5], byPhase[6]);
      break;
    }
    if (recordFrom != Clock::time_point{} && !recording_ && !stopping_ && now >= recordFrom) {
      recording_ = true;
      // The real start, which may be later than recordFrom by one turn of the loop; recordUntil is
      // likewise replaced by the real end, so that the rate is divided by the time actually
      // recorded.
      measuredFrom = now;
    }
    if (recording_ && now >= recordUntil) {
      recording_ = false;
      stopping_ = true;
      recordUntil = now;
      // Gives replies still in flight up to three seconds to arrive. They are no longer recorded,
      // but those that come do not count as missing.
      drainUntil = now + std::chrono::seconds(3);
    }
    if (stopping_) {
      bool pending = false;
      for (auto& s : all_) {
        if (s->role != Role::Measured || s->phase != Phase::Ready) continue;
        for (auto& p : s->posts) pending |= p->inFlight >= 0 && !(p->accepted && p->answered);
      }
      if (!pending || now >= drainUntil) {
        // Missing: over SSE, a POST accepted whose response event never came;
        // over Streamable HTTP, a POST with no response.
        for (auto& s : all_) {
          if (s->role != Role::Measured || s->phase != Phase::Ready) continue;
          for (auto& p : s->posts) missing += p->inFlight >= 0 && (p->accepted || streamable()) && !p->answered;
        }
        break;
      }
    }
    // Sampled at most every 250 ms, so a shorter peak between two samples can go unseen.
    if (now >= nextRssSample) {
      const ProcessStatus sample = processStatus(o_.pid);
      rssMax = std::max(rssMax, sample.rssKb);
      threadsMax = std::max(threadsMax, sample.threads);
      nextRssSample = now + std::chrono::milliseconds(250);
    }

    // Busy polling returns at once and spins; otherwise the wait is at most 10 ms, which limits
    // how late the time checks above can run on a quiet connection.
    pollOnce(o_.busyPoll ? 0 : 10);
  }

  // A stalled stream is read again at the end: fewer events than were posted
  // to it means its queue filled and dropped the rest.
  if (o_.stalled > 0) {
    for (auto& sp : all_) {
      if (sp->role != Role::Stalled || sp->phase == Phase::Dead) continue;
      sp->stream.reading = true;
      watch(sp->stream, false);
    }
    auto quietSince = Clock::now();
    long long seen = -1;
    // Reads until no new event has come for half a second. Starting `seen` at -1 makes the first
    // pass restart that clock.
    while (Clock::now() - quietSince < std::chrono::milliseconds(500)) {
      pollOnce(10);
      if (stalledEvents_ != seen) {
        seen = stalledEvents_;
        quietSince = Clock::now();
      }
    }
  }

  closeSessions();

  // After a setup timeout both times are still zero, so elapsed is 0 and the rate is printed as 0
  // without a division.
  const double elapsed = std::chrono::duration<double>(recordUntil - measuredFrom).count();
  // Taken after the DELETEs, so the end figures show the server once those sessions have been
  // ended.
  const ProcessStatus atEnd = processStatus(o_.pid);
  rssMax = std::max(rssMax, atEnd.rssKb);
  threadsMax = std::max(threadsMax, atEnd.threads);
  const bool viaSse = !streamable();
  Percentiles p = percentiles(latenciesUs_);
  const std::size_t trips = latenciesUs_.size();
  std::fprintf(
      out,
      "{\"label\":\"%s\",\"target\":\"%s:%d\",\"transport\":\"%s\",\"path\":\"%s\",\"stateless\":%s,"
      "\"fixed_reply\":%s,\"protocol_version\":\"%s\",\"method\":\"%s\",\"sessions\":%d,\"concurrency\":%d,\"idle\":%d,"
      "\"stalled\":%d,\"poll\":\"%s\",\"seconds\":%.2f,\"round_trips\":%zu,\"rps\":%.0f,\"p50_us\":%.0f,"
      "\"p90_us\":%.0f,\"p99_us\":%.0f,\"max_us\":%.0f,\"errors\":%lld,\"missing\":%lld,\"unexpected\":%lld,"
      "\"failed_sessions\":%d,\"open_streams\":%d,\"closed_sessions\":%d,\"stalled_posts\":%d,"
      "\"stalled_events_read\":%lld,\"rss_kb_start\":%ld,\"rss_kb_max\":%ld,\"rss_kb_end\":%ld,"
      "\"threads_start\":%ld,\"threads_max\":%ld,\"threads_end\":%ld%s%s%s}\n",
      o_.label.c_str(), o_.host.c_str(), o_.port, viaSse ? "sse" : "streamable", viaSse ? "/sse" : o_.path.c_str(),
      o_.stateless ? "true" : "false", o_.fixedReply ? "true" : "false",
      viaSse ? "2024-11-05" : o_.protocolVersion.c_str(), o_.method.c_str(), o_.sessions, o_.concurrency, o_.idle,
      o_.stalled, o_.busyPoll ? "busy" : "epoll", elapsed, trips,
      elapsed > 0 ? static_cast<double>(trips) / elapsed : 0.0, p.p50, p.p90, p.p99, p.max, errors_, missing,
      unexpected_, failed_, openStreams_, closedSessions_, o_.stalled * o_.stallPosts, stalledEvents_, atStart.rssKb,
      rssMax, atEnd.rssKb, atStart.threads, threadsMax, atEnd.threads,
      firstFailure_.empty() ? "" : ",\"first_failure\":\"", firstFailure_.c_str(), firstFailure_.empty() ? "" : "\"");
  std::fflush(out);
  for (auto& s : all_) {
    closeConn(s->stream);
    for (auto& c : s->posts) closeConn(*c);
  }
  ::close(ep_);
  const bool setupFailed = recordFrom == Clock::time_point{};
  // Errors, missing and unexpected replies show only in the JSON line; the exit status reports
  // failed sessions or an unfinished setup.
  return setupFailed || failed_ > 0 ? 1 : 0;
}

}  // namespace

// Phases and counters are not reset after a run, so each run gets a Load of its own.
int runLoad(Options options, std::FILE* out) {
  Load load(std::move(options));
  return load.run(out);
}

}  // namespace orvik::load
