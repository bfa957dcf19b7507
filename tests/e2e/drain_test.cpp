// How the real service ends connections: SIGTERM under keep-alive callers
// (nothing new is dispatched after the signal, nothing dispatched before is
// dropped, the stop takes under 2 s) and a client that half-closes its
// connection after sending (its tool call is cancelled and answered). With
// the appliance stand-in, which logs every device call it receives, in
// private namespaces as ctest runs them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "mcp/http_test_client.hpp"

using namespace std::chrono_literals;

namespace orvik::e2e {
namespace {

using mcp::testing::HttpTestClient;
using mcp::testing::postRequest;
using mcp::testing::RawResponse;

class DrainTest : public ServiceFixture {};

const std::string kCancelled =
    R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"rpc error: code = Canceled desc = context canceled"}})"
    "\n";

std::string toolCall(int id, std::string_view operation) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":")" +
         std::string(operation) + R"("}}})";
}

// How often the stand-in logged a device call of `method`.
std::size_t deviceCalls(const std::string& simOutput, std::string_view method) {
  std::size_t n = 0;
  for (auto at = simOutput.find(method); at != std::string::npos; at = simOutput.find(method, at + 1)) ++n;
  return n;
}

// An SSE session's stream, kept open; its id names the session in POSTs.
struct Stream {
  HttpTestClient client{kPort};
  std::string id;

  Stream() {
    client.send("GET /sse HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
    EXPECT_EQ(client.readHeadOnly().status, 200);
    const std::string endpoint = client.readChunk();
    id = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
  }
};

// The reply to the request just sent, or nullopt when the service closed the
// connection without one.
std::optional<RawResponse> replyOrClose(HttpTestClient& client) {
  try {
    return client.readResponse();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A request sent after the signal: refused with 503 and a closing connection
// (true), or the connection closed unread (false).
bool expectRefusedAfterTheSignal(HttpTestClient& client, const std::string& who) {
  const auto reply = replyOrClose(client);
  if (!reply) return false;
  EXPECT_EQ(reply->status, 503) << who << ": " << reply->head << reply->body;
  EXPECT_EQ(reply->header("Connection"), "close") << who;
  EXPECT_EQ(reply->body, "server busy: shutting down\n") << who;
  return true;
}

TEST_F(DrainTest, AfterSigtermKeepAliveCallersGet503AndTheApplianceSeesNoNewCall) {
  startSim({"--delay", "QueryInfo=10000"});
  startService();
  waitServing();
  Stream stream;
  constexpr int kCallers = 8;
  // Callers whose device call is in flight at the signal, and callers idle on
  // a keep-alive connection after one answer.
  std::vector<std::unique_ptr<HttpTestClient>> calling, idle;
  for (int i = 0; i < kCallers; ++i) {
    idle.push_back(std::make_unique<HttpTestClient>(kPort));
    idle.back()->send(postRequest(stream.id, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    ASSERT_EQ(idle.back()->readResponse().status, 202);
    calling.push_back(std::make_unique<HttpTestClient>(kPort));
    calling.back()->send(postRequest(stream.id, toolCall(7, "query-led-status")));
  }
  ASSERT_TRUE(waitFor([&] { return deviceCalls(sim_->out(), "QueryInfo") == kCallers; }, 10s)) << sim_->out();
  // A readiness prober on a keep-alive connection of its own.
  const std::string readyz = "GET /readyz HTTP/1.1\r\nHost: localhost:3000\r\n\r\n";
  HttpTestClient prober(kPort);
  prober.send(readyz);
  EXPECT_EQ(prober.readResponse().body, "{\"status\":\"ready\"}\n");

  const auto began = std::chrono::steady_clock::now();
  service_->kill(SIGTERM);
  // Each call in flight is answered with its cancellation; the caller's next
  // request on the same connection, sent at once, is not dispatched.
  for (int i = 0; i < kCallers; ++i) {
    const RawResponse r = calling[i]->readResponse();
    EXPECT_EQ(r.status, 202) << "caller " << i;
    EXPECT_EQ(r.body, kCancelled) << "caller " << i;
    calling[i]->send(postRequest(stream.id, toolCall(8, "query-led-status")));
    if (i == 0) prober.send(readyz);
  }
  for (int i = 0; i < kCallers; ++i) {
    idle[i]->send(postRequest(stream.id, toolCall(9, "query-led-status")));
  }
  // The prober, asking once the stop has begun (its first answer is out),
  // learns that the service is stopping, unless it has stopped already.
  const auto probed = replyOrClose(prober);
  if (probed) {
    EXPECT_EQ(probed->status, 503) << probed->head << probed->body;
    EXPECT_EQ(probed->body, "{\"status\":\"unavailable\",\"reason\":\"stopping\"}\n");
    EXPECT_EQ(probed->header("Connection"), "close");
  }
  int refused = 0;
  for (int i = 0; i < kCallers; ++i) {
    refused += expectRefusedAfterTheSignal(*calling[i], "caller " + std::to_string(i));
    refused += expectRefusedAfterTheSignal(*idle[i], "idle caller " + std::to_string(i));
  }
  EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  std::cout << "[ figure   ] " << 2 * kCallers << " requests after the signal: " << refused << " refused with 503, "
            << 2 * kCallers - refused << " closed unread; device calls " << deviceCalls(sim_->out(), "QueryInfo")
            << " (all before the signal); /readyz after the signal: "
            << (probed ? std::to_string(probed->status) : std::string("closed unread")) << "\n";
  EXPECT_EQ(deviceCalls(sim_->out(), "QueryInfo"), static_cast<std::size_t>(kCallers)) << sim_->out();
}

TEST_F(DrainTest, CallersInATightLoopLoseNoAnswerToSigterm) {
  startSim();
  startService();
  waitServing();
  Stream stream;
  constexpr int kCallers = 16;
  struct Tally {
    std::atomic<int> answered{0};  // 202 with a JSON-RPC answer
    std::atomic<int> refused{0};   // 503
    std::atomic<int> closed{0};    // closed without a reply
    std::atomic<int> servedLong{0};
  } tally;
  std::atomic<bool> signalled{false};
  std::atomic<std::chrono::steady_clock::time_point> signalledAt{};
  std::atomic<int> looping{0};  // callers answered once, sending again at once
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      try {
        HttpTestClient client(kPort);
        for (int n = 0;; ++n) {
          client.send(postRequest(stream.id, toolCall(n, n % 2 == 0 ? "led-off" : "led-on")));
          const auto reply = replyOrClose(client);
          if (!reply) {
            ++tally.closed;
            return;
          }
          if (reply->status == 503) {
            ++tally.refused;
            return;
          }
          EXPECT_EQ(reply->status, 202) << "caller " << i << ": " << reply->body;
          ++tally.answered;
          if (n == 0) ++looping;
          if (signalled && std::chrono::steady_clock::now() - signalledAt.load() > 3s) {
            ++tally.servedLong;  // still served seconds after the signal
            return;
          }
        }
      } catch (const std::exception&) {
        ++tally.closed;  // the send found the connection closed
      }
    });
  }
  // Not fatal: the callers only end once the signal has stopped the service.
  EXPECT_TRUE(waitFor([&] { return looping.load() == kCallers; }, 10s))
      << looping.load() << " of " << kCallers << " callers answered before the signal";
  const auto began = std::chrono::steady_clock::now();
  signalledAt = began;
  signalled = true;
  service_->kill(SIGTERM);
  for (auto& t : callers) t.join();
  EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  const std::size_t calls = deviceCalls(sim_->out(), "ChangePowerLed");
  std::cout << "[ figure   ] " << kCallers << " keep-alive callers: " << tally.answered << " answered, "
            << tally.refused << " refused with 503, " << tally.closed << " closed unanswered; " << calls
            << " device calls\n";
  EXPECT_GT(tally.answered, 0);
  EXPECT_EQ(tally.servedLong, 0);
  // Every device call was made for a request that got its answer.
  EXPECT_LE(calls, static_cast<std::size_t>(tally.answered));
}

// A raw connection that sends a request, then shuts its sending side down
// (shutdown(SHUT_WR)), and reads what comes back until the service closes.
std::string sendThenHalfClose(const std::string& request, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "(connect failed)";
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

TEST_F(DrainTest, AClientThatHalfClosesAfterSendingHasItsToolCallCancelled) {
  startSim({"--delay", "QueryInfo=10000"});
  startService();
  waitServing();
  Stream stream;
  const auto began = std::chrono::steady_clock::now();
  const std::string reply = sendThenHalfClose(postRequest(stream.id, toolCall(7, "query-led-status")), 5s);
  // Answered (and the connection closed) long before the device call's 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(reply.substr(0, 21), "HTTP/1.1 202 Accepted") << reply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kCancelled) << reply;
  // The call may be cancelled before it leaves the service.
  EXPECT_LE(deviceCalls(sim_->out(), "QueryInfo"), 1u) << sim_->out();
  // The session goes on: the answer reached its stream too.
  EXPECT_NE(stream.client.readChunk().find(R"("id":7)"), std::string::npos);
}

}  // namespace
}  // namespace orvik::e2e
