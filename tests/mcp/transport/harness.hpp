// A real server on an ephemeral loopback port, both transports behind the
// router as start-up wires them, with the real protocol server and a few test
// tools; and helpers for byte-exact replies. Compiled once (harness.cpp):
// every transport test includes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/http/http_server.hpp"
#include "mcp/http_test_client.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "mcp/transport/streamable/streamable_http_transport.hpp"

namespace orvik::mcp::sse_test {

using testing::HttpTestClient;
using testing::kDeadline;
using testing::postRequest;
using testing::RawResponse;

// What the test tools saw, shared with the test body.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int waitStarted = 0;
  int waitFinished = 0;
  bool waitSawCancel = false;
  int blockStarted = 0;
  bool released = false;
  std::map<int, std::function<void()>> wakers;  // tools waiting for a change
  int nextWaker = 0;

  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kDeadline, pred);
  }
  void update(const std::function<void(Probe&)>& fn) {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(mu);
      fn(*this);
      for (auto& [id, w] : wakers) wake.push_back(w);
    }
    cv.notify_all();
    for (auto& w : wake) w();
  }
  template <class Pred>
  bool check(Pred pred) {
    std::lock_guard lock(mu);
    return pred(*this);
  }
};

ToolReply textReply(std::string text);

// What a harness is set up with: the connection rules and each transport's
// options.
struct HarnessOptions {
  ConnectionRules rules;
  SseTransportOptions sse;
  StreamableHttpTransportOptions streamable;
};

// A real server on an ephemeral loopback port with the real protocol server.
class Harness {
 public:
  explicit Harness(HarnessOptions options = {}, HttpServerOptions serverOptions = {});
  ~Harness();

  std::uint16_t port() const { return server->port(); }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  ProtocolServer protocol{"Orvik Mcp 🚀", "1.0.0"};
  std::unique_ptr<SseTransport> transport;
  std::unique_ptr<StreamableHttpTransport> streamable;
  std::unique_ptr<Router> router;
  std::unique_ptr<HttpServer> server;
  std::thread serving;
};

struct Stream {
  std::unique_ptr<HttpTestClient> client;
  RawResponse head;
  std::string endpoint;  // the first event
  std::string id;

  std::string nextEvent() { return client->readChunk(); }
};

// Opens an event stream, from the loopback address `from` when given.
Stream openStream(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr);

std::string ping(std::string_view id);
std::string pong(std::string_view id);
std::string messageEvent(std::string_view json);
std::string toolsCall(std::string_view id, std::string_view tool);

// Waits until everything sent on `client` has reached the server at `port`
// and the server has read it; false when that does not happen within
// kDeadline.
bool serverHasRead(const HttpTestClient& client, std::uint16_t port);

// One request on a connection of its own.
RawResponse exchange(std::uint16_t port, const std::string& request);

std::string maskDate(const std::string& raw);
std::string plainText(std::string_view status, std::string_view text, std::string_view connection = "");
std::string jsonError(int code, std::string_view message);
std::string accepted(std::string_view json);

}  // namespace orvik::mcp::sse_test
