/*
 * Runs a real HTTP server on a loopback port for transport tests and supplies the client side to
 * drive it. The harness registers tools whose calls block or return large results, puts both
 * transports behind one router and serves on its own thread. Tools report progress through a
 * shared probe, which also wakes them when a test changes it. The remaining helpers open streams,
 * build JSON-RPC messages and spell out whole expected responses, whose date line matches only
 * after the actual response has gone through maskDate.
 */
#include "mcp/transport/harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <stdexcept>

#include "support/tcp_probe.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp::sse_test {
namespace {

// Suspends the calling tool until `ready` holds (re-checked whenever the probe
// changes or the request's context ends) or `limit` passes.
template <class Pred>
boost::asio::awaitable<void> waitInTool(std::shared_ptr<Probe> probe, const Context& ctx, Pred ready,
                                        std::chrono::steady_clock::duration limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Shared with the wakers, because a posted cancel may still run after this coroutine has
  // finished.
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, limit);
  const auto deadline = timer->expiry();
  // Posting moves the cancel onto the coroutine's executor, whichever thread triggers the wake.
  auto wake = [timer, ex] { boost::asio::post(ex, [timer] { timer->cancel(); }); };
  int id = 0;
  {
    // Registered before the first ready() check, so a change made between that check and the wait
    // still finds a waker.
    std::lock_guard lock(probe->mu);
    id = probe->nextWaker++;
    probe->wakers.emplace(id, wake);
  }
  auto onCancel = ctx.onCancel(wake);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    // as_tuple returns the error as a value, so a cancelled wait goes round the loop again instead
    // of throwing.
    co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    timer->expires_at(deadline);
  }
  std::lock_guard lock(probe->mu);
  // Drops the probe's reference to the timer; the id taken above removes this call's waker and
  // leaves those of concurrent calls.
  probe->wakers.erase(id);
}

std::vector<ToolEntry> testTools(std::shared_ptr<Probe> probe) {
  using Reply = boost::asio::awaitable<ToolReply>;
  std::vector<ToolEntry> tools;
  // Waits for its request's context to end, recording whether it did.
  tools.push_back({ToolDefinition("wait_for_cancel"), [probe](const Context& ctx, const ToolCall&) -> Reply {
                     probe->update([](Probe& p) { ++p.waitStarted; });
                     co_await waitInTool(
                         probe, ctx, [&ctx] { return ctx.cancelled(); }, 2 * kDeadline);
                     // waitInTool doesn't say why it returned, so the context is asked again;
                     // after a timeout this is false.
                     const bool cancelled = ctx.cancelled();
                     probe->update([&](Probe& p) {
                       ++p.waitFinished;
                       p.waitSawCancel = cancelled;
                     });
                     co_return textReply("waited");
                   }});
  // Holds its request until the test releases it (or the request ends).
  tools.push_back({ToolDefinition("block"), [probe](const Context& ctx, const ToolCall&) -> Reply {
                     probe->update([](Probe& p) { ++p.blockStarted; });
                     co_await waitInTool(
                         probe, ctx,
                         [&] { return probe->check([](Probe& p) { return p.released; }) || ctx.cancelled(); },
                         2 * kDeadline);
                     // The reply is the same after a release, a cancel or a timeout, so it alone
                     // doesn't show which one ended the wait.
                     co_return textReply("released");
                   }});
  // A result large enough to fill socket buffers with a few events.
  tools.push_back({ToolDefinition("big"), [](const Context&, const ToolCall&) -> Reply {
                     co_return textReply(std::string(256 * 1024, 'x'));
                   }});
  return tools;
}

}  // namespace

ToolReply textReply(std::string text) { return ToolReply{ToolResult{{TextItem{"text", std::move(text)}}, false}, {}}; }

// The order matters: tools are registered and the router is built before listening, and the thread
// starts last because it uses server. Port 0 lets the system pick a free port. A failed listen
// throws before any thread exists.
Harness::Harness(HarnessOptions options, HttpServerOptions serverOptions) {
  protocol.registerTools(testTools(probe));
  transport = std::make_unique<SseTransport>(protocol, std::move(options.sse));
  streamable = std::make_unique<StreamableHttpTransport>(protocol, std::move(options.streamable));
  router =
      std::make_unique<Router>(std::move(options.rules), std::vector<Transport*>{streamable.get(), transport.get()});
  serverOptions.stopParticipants = router->stopParticipants();
  auto listening = HttpServer::listen("127.0.0.1:0", *router, serverOptions);
  if (!listening) throw std::runtime_error(listening.error().message());
  server = std::move(listening.value());
  serving = std::thread([this] { server->serve(); });
}
// Joining before the reset keeps serve() from running on a destroyed server.
Harness::~Harness() {
  server->stop();
  serving.join();
  server.reset();
}

// Opens an event stream, from the loopback address `from` when given.
Stream openStream(std::uint16_t port, int receiveBuffer, const char* from) {
  Stream s;
  s.client = std::make_unique<HttpTestClient>(port, receiveBuffer, from);
  s.client->send("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
  // Reads the head alone, since an event stream's body has no end to wait for.
  s.head = s.client->readHeadOnly();
  if (s.head.status != 200) throw std::runtime_error("stream refused: " + s.head.head);
  s.endpoint = s.client->readChunk();
  auto at = s.endpoint.find("sessionId=");
  if (at == std::string::npos) throw std::runtime_error("no session id in " + s.endpoint);
  // Skips the 10 characters of "sessionId=" and takes the next 36, leaving out the line ending
  // after the id.
  s.id = s.endpoint.substr(at + 10, 36);
  return s;
}

// The id is pasted in as raw JSON: 1 gives a number, while a string id must bring its own quotes.
std::string ping(std::string_view id) { return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"ping"})"; }
std::string pong(std::string_view id) { return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{}})"; }
std::string messageEvent(std::string_view json) { return "event: message\ndata: " + std::string(json) + "\n\n"; }
std::string toolsCall(std::string_view id, std::string_view tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":{}}})";
}

// Waits until everything sent on `client` has reached the server at `port`
// and the server has read it; false when that does not happen within
// kDeadline.
bool serverHasRead(const HttpTestClient& client, std::uint16_t port) {
  // The two waits look at the same connection from opposite ends, hence the swapped ports. A
  // missing queue reading counts as not ready yet, and each wait has its own kDeadline.
  const std::uint16_t clientPort = client.localPort();
  // Acknowledged first: bytes still on their way show in neither end's
  // unread count.
  return testsupport::waitFor(
             [&] {
               const auto sent = testsupport::tcpQueues(clientPort, port);
               return sent && sent->unacknowledged == 0;
             },
             kDeadline, std::chrono::milliseconds(2)) &&
         testsupport::waitFor(
             [&] {
               const auto received = testsupport::tcpQueues(port, clientPort);
               return received && received->unread == 0;
             },
             kDeadline, std::chrono::milliseconds(2));
}

// One request on a connection of its own.
RawResponse exchange(std::uint16_t port, const std::string& request) {
  HttpTestClient c(port);
  c.send(request);
  return c.readResponse();
}

std::string maskDate(const std::string& raw) {
  // A date in any other shape is left as it is, so a comparison with "Date: D" then fails.
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(raw, date, "Date: D\r\n");
}

// `connection` is either empty or a complete header line with its own CRLF, because only the blank
// line follows it. The length includes the added newline: "no" gives 3.
std::string plainText(std::string_view status, std::string_view text, std::string_view connection) {
  std::string body = std::string(text) + "\n";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: D\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(connection) + "\r\n" + body;
}

std::string jsonError(int code, std::string_view message) {
  // The message goes in unescaped, so it must already be valid inside a JSON string.
  std::string body = R"({"jsonrpc":"2.0","id":null,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
                     std::string(message) + "\"}}\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string accepted(std::string_view json) {
  // An empty body has no Content-Type and no trailing newline; otherwise the newline counts, so {}
  // gives a length of 3.
  if (json.empty()) return "HTTP/1.1 202 Accepted\r\nDate: D\r\nContent-Length: 0\r\n\r\n";
  return "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " +
         std::to_string(json.size() + 1) + "\r\n\r\n" + std::string(json) + "\n";
}

}  // namespace orvik::mcp::sse_test
