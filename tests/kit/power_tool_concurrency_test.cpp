// Many power-tool calls at once against an appliance that holds each device
// call for a while: every call awaits its device call without holding a
// thread, so 64 of them finish side by side on one or two threads, each with
// its own right answer. Driven once through the Manager's coroutine on a bare
// io_context, and once through the real HTTP server's I/O threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appliance.hpp"
#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/harness.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "support/timeout_context.hpp"

namespace orvik::kit {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kCalls = 64;
constexpr auto kDelay = 300ms;  // how long the appliance holds each call
// Far below kCalls * kDelay (what calls one after another would take) and
// far above kDelay: a check that the calls overlap, not a speed goal.
constexpr auto kOverlapBound = kCalls * kDelay / 4;
// Liveness bound for the whole batch.
constexpr auto kLimit = 30s;

// The operations the calls rotate through, and what each must answer. The LED
// is only ever switched on, so every query reads "on" whatever the order.
struct Operation {
  const char* name;
  const char* method;  // the Box method the appliance must see
  const char* text;    // the reply's one text item
};
constexpr Operation kOperations[] = {
    {"query-led-status", "QueryInfo", "led staus:on"},
    {"led-on", "ChangePowerLed", kSuccessText},
    {"reboot", "Shutdown", kSuccessText},
};
const Operation& operationOf(int call) { return kOperations[call % std::size(kOperations)]; }

// A stand-in that holds every call of the three methods for kDelay, and a
// manager over a real mutual-TLS connection to it.
class PowerToolConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ms = std::to_string(kDelay.count());
    std::vector<std::string> args;
    for (const auto& op : kOperations) {
      args.push_back("--delay");
      args.push_back(std::string(op.method) + "=" + ms);
    }
    appliance_.open(args);
  }

  // The appliance saw exactly one call of the right method for each tool call
  // made since it had logged `before` calls.
  void expectOneDeviceCallEach(std::size_t before) const {
    const auto calls = appliance_.sim->calls();
    ASSERT_EQ(calls.size(), before + kCalls);
    for (const auto& op : kOperations) {
      std::size_t want = 0;
      for (int i = 0; i < kCalls; ++i) want += &operationOf(i) == &op;
      std::size_t seen = 0;
      const std::string method = std::string("BoxService/") + op.method + '"';
      for (std::size_t i = before; i < calls.size(); ++i) seen += calls[i].find(method) != std::string::npos;
      EXPECT_EQ(seen, want) << op.method;
    }
  }

  Appliance appliance_;
};

TEST_F(PowerToolConcurrencyTest, ManagerCallsOverlapOnOneOrTwoThreads) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    const auto before = appliance_.sim->calls().size();
    std::vector<mcp::ToolCall> calls(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      calls[i].name = kPowerToolName;
      calls[i].arguments = {{"operation", operationOf(i).name}};
    }
    std::vector<std::optional<mcp::ToolReply>> replies(kCalls);
    testsupport::TimeoutContext ctx(kLimit);
    asio::io_context ioc;

    const auto started = std::chrono::steady_clock::now();
    // Each on a strand of its own, as each connection of the HTTP server is.
    for (int i = 0; i < kCalls; ++i) {
      asio::co_spawn(asio::make_strand(ioc), appliance_.manager->powerKitHandler(ctx.ctx(), calls[i]),
                     [&reply = replies[i]](std::exception_ptr thrown, mcp::ToolReply r) {
                       if (!thrown) reply = std::move(r);
                     });
    }
    {
      std::vector<std::jthread> runners;
      for (int t = 0; t < threads; ++t) runners.emplace_back([&ioc] { ioc.run_for(kLimit); });
    }
    const auto took = std::chrono::steady_clock::now() - started;

    if (!ioc.stopped()) {
      ADD_FAILURE() << "run did not return: a call never completed";
      // Ends the calls, so that nothing completes into a destroyed io_context.
      (void)appliance_.manager->CleanUp();
      ioc.restart();
      ioc.run_for(kLimit);
      return;
    }
    for (int i = 0; i < kCalls; ++i) {
      SCOPED_TRACE("call #" + std::to_string(i) + " " + operationOf(i).name);
      ASSERT_TRUE(replies[i]) << "no reply";
      EXPECT_FALSE(replies[i]->error) << replies[i]->error.message();
      ASSERT_TRUE(replies[i]->result);
      ASSERT_EQ(replies[i]->result->content.size(), 1u);
      EXPECT_EQ(replies[i]->result->content[0].text, operationOf(i).text);
    }
    EXPECT_LT(took, kOverlapBound) << "the calls did not overlap: took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(ctx.expired());
    ASSERT_NO_FATAL_FAILURE(expectOneDeviceCallEach(before));
  }
}

// The text of a tools/call response body, or a marker when it has none.
std::string toolText(const std::string& body, int id) {
  auto doc = boost::json::parse(body).as_object();
  if (doc["id"] != id) return "<another id: " + body + ">";
  const auto* result = doc.if_contains("result");
  if (result == nullptr) return "<no result: " + body + ">";
  const auto& content = result->as_object().at("content").as_array();
  if (content.size() != 1) return "<not one item: " + body + ">";
  return std::string(content[0].as_object().at("text").as_string());
}

TEST_F(PowerToolConcurrencyTest, HttpToolCallsOverlapOnTheServersIoThreads) {
  for (int ioThreads : {1, 2}) {
    SCOPED_TRACE(std::to_string(ioThreads) + " I/O thread(s)");
    const auto before = appliance_.sim->calls().size();
    mcp::ProtocolServer protocol("orvik-mcp", "test");
    protocol.registerTools({appliance_.manager->PowerKit()});
    mcp::SseTransport transport(protocol, {});
    mcp::Router router({}, {&transport});
    mcp::HttpServerOptions options;
    options.ioThreads = ioThreads;
    options.stopParticipants = router.stopParticipants();
    auto listening = mcp::HttpServer::listen("127.0.0.1:0", router, options);
    ASSERT_TRUE(listening) << listening.error().message();
    auto server = std::move(*listening);
    std::jthread serving([&server] { (void)server->serve(); });
    struct StopServer {
      mcp::HttpServer& server;
      ~StopServer() { server.stop(); }
    } stopFirst{*server};  // declared after `serving`: stops before the join

    auto stream = mcp::sse_test::openStream(server->port());
    std::vector<std::unique_ptr<mcp::testing::HttpTestClient>> posts;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                               R"(,"method":"tools/call","params":{"name":")" + kPowerToolName +
                               R"(","arguments":{"operation":")" + operationOf(i).name + R"("}}})";
      posts.push_back(std::make_unique<mcp::testing::HttpTestClient>(server->port()));
      posts.back()->send(mcp::testing::postRequest(stream.id, body));
    }
    // The reply to a POST carries the tool's answer once the tool is done.
    for (int i = 0; i < kCalls; ++i) {
      SCOPED_TRACE("call #" + std::to_string(i) + " " + operationOf(i).name);
      auto reply = posts[i]->readResponse();
      ASSERT_EQ(reply.status, 202) << reply.head << reply.body;
      EXPECT_EQ(toolText(reply.body, i), operationOf(i).text);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, kOverlapBound) << "the calls did not overlap: took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_NO_FATAL_FAILURE(expectOneDeviceCallEach(before));
  }
}

}  // namespace
}  // namespace orvik::kit
