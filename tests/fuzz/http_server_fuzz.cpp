// libFuzzer entry point for the HTTP server fed raw bytes in-process. One
// server (SSE transport over a protocol server with tools that answer at
// once) listens on a loopback port for the whole run. Each input is
// written as it is to a fresh connection, which is then shut for writing and
// read until the server closes it. Where the input holds "@SID@", the session
// id of an open stream takes the marker's place, so that messages reach a
// live session; that stream stays open for later inputs (its events are read
// and dropped after each), so a session's initialized state may carry over
// from one input to the next. Invariants:
// - the server closes every connection within 20 s of the client's end of
//   input (it takes milliseconds; its own time limits are longer), with one
//   known exception let through: after answering a tool call during which
//   the client ended its input, it keeps the connection until its idle limit.
//   For inputs holding "tools/call", a connection that has answered and then
//   stays quiet for a moment is reset instead (counted, printed at exit);
// - whatever it answers begins with an HTTP/1.x status line;
// - it keeps serving: every so many inputs a fresh "GET /nope" gets its 404.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fake_tools.hpp"
#include "fuzz_check.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "mcp/transport/streamable/streamable_http_transport.hpp"

namespace {

using namespace orvik::mcp;
using orvik::fuzz::check;
using orvik::fuzz::fail;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSessionMarker = "@SID@";
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr auto kQuietAfterAnswer = std::chrono::milliseconds(250);
constexpr int kLivenessEvery = 100;

// The server and its parts, started once and never torn down: its threads
// keep running until the process exits.
struct Harness {
  ProtocolServer protocol{"fuzz", "0"};
  SseTransport sse{protocol};
  StreamableHttpTransport streamable{protocol};
  Router router{ConnectionRules{}, {&streamable, &sse}};
  std::unique_ptr<HttpServer> server;
};

std::uint16_t serverPort() {
  static const std::uint16_t port = [] {
    auto* h = new Harness;
    h->protocol.registerTools(orvik::fuzz::fakeTools());
    HttpServerOptions options;
    options.stopParticipants = h->router.stopParticipants();
    auto server = HttpServer::listen("127.0.0.1:0", h->router, options);
    if (!server) fail("listen", server.error().message());
    h->server = std::move(*server);
    std::thread([h] {
      if (auto e = h->server->serve()) fail("serve", e.message());
    }).detach();
    return h->server->port();
  }();
  return port;
}

// A blocking loopback connection, closed on destruction.
class Connection {
 public:
  Connection() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) fail("socket", std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(serverPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      fail("connect", std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  // Writes all of `bytes`; false when the server closed the connection first.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!waitFor(POLLOUT)) fail("the server stopped reading for 20 s");
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void endInput() { ::shutdown(fd_, SHUT_WR); }

  // Reads and drops what has arrived; false once the server closed it.
  bool drain() {
    char buf[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  }

  // Reads until `done(received)` holds or the server closes the connection.
  template <class Done>
  std::string readUntil(Done done) {
    std::string received;
    while (!done(received) && readSome(received, kDeadline)) {
    }
    return received;
  }

  std::string readToEnd() {
    return readUntil([](const std::string&) { return false; });
  }

  // Reads until the server closes the connection or, once something has
  // arrived, stays quiet for `quiet`; then resets the connection. Sets
  // `reset` when it did.
  std::string readAnswer(std::chrono::milliseconds quiet, bool& reset) {
    std::string received;
    reset = false;
    while (received.empty() ? readSome(received, kDeadline) : readSome(received, quiet, true)) {
    }
    if (received.empty() || closed_) return received;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    reset = true;
    return received;
  }

 private:
  // Appends what arrives within `limit`; false once closed, or when the
  // limit passed and `mayPass` (otherwise a passed limit is a finding).
  bool readSome(std::string& received, std::chrono::milliseconds limit, bool mayPass = false) {
    if (!waitFor(POLLIN, limit)) {
      if (mayPass) return false;
      fail("the server neither answered nor closed the connection within 20 s of the end of input", received);
    }
    char buf[16 * 1024];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {  // closed, or reset after an error reply
      closed_ = true;
      return false;
    }
    received.append(buf, static_cast<std::size_t>(n));
    return true;
  }

 private:
  bool waitFor(short events, std::chrono::milliseconds limit = kDeadline) {
    const auto until = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) fail("poll", std::strerror(errno));
    }
  }

  int fd_;
  bool closed_ = false;
};

// Opens an event stream and returns its session id, read from the endpoint
// event ("...?sessionId=<id>\r\n").
std::string openStream(Connection& stream) {
  constexpr std::string_view kKey = "sessionId=";
  check(stream.send("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "the stream request was not taken");
  const std::string head = stream.readUntil([&](const std::string& r) {
    const auto at = r.find(kKey);
    return at != std::string::npos && r.find("\r\n", at) != std::string::npos;
  });
  const auto at = head.find(kKey);
  check(at != std::string::npos, "no endpoint event on a new stream", head);
  const auto begin = at + kKey.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

std::string withSession(std::string_view input, const std::string& id) {
  std::string out;
  for (;;) {
    const auto at = input.find(kSessionMarker);
    out.append(input.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(id);
    input.remove_prefix(at + kSessionMarker.size());
  }
}

// An open stream and its session id, opened when first needed and again
// whenever the server has closed it.
struct LiveSession {
  std::unique_ptr<Connection> stream;
  std::string id;

  const std::string& get() {
    if (stream && stream->drain()) return id;
    stream = std::make_unique<Connection>();
    id = openStream(*stream);
    return id;
  }
};

void checkAlive() {
  Connection c;
  check(c.send("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"), "liveness request not taken");
  const std::string reply = c.readToEnd();
  check(reply.starts_with("HTTP/1.1 404 "), "the server stopped serving: GET /nope got no 404", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int runs = 0;
  if (runs++ % kLivenessEvery == 0) checkAlive();

  static LiveSession session;
  const std::string_view raw = orvik::fuzz::asText(data, size);
  const bool marked = raw.find(kSessionMarker) != std::string_view::npos;
  const std::string input = marked ? withSession(raw, session.get()) : std::string(raw);

  Connection c;
  c.send(input);
  c.endInput();
  std::string reply;
  if (raw.find("tools/call") != std::string_view::npos) {
    static std::size_t resets = 0;
    static const int report = std::atexit([] { std::fprintf(stderr, "answered tool calls reset: %zu\n", resets); });
    (void)report;
    bool reset = false;
    reply = c.readAnswer(kQuietAfterAnswer, reset);
    resets += reset ? 1 : 0;
  } else {
    reply = c.readToEnd();
  }
  // A reply cut short by a reset may be shorter than the status line's start.
  constexpr std::string_view kStatusStart = "HTTP/1.";
  const bool http = reply.starts_with(kStatusStart) || kStatusStart.starts_with(reply);
  check(http, "a reply that is not HTTP/1.x", reply.substr(0, 200));
  return 0;
}
