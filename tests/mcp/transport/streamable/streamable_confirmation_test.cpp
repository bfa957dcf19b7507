// Asking a person on /mcp, through the real endpoint and a tool that asks
// the request's Confirmer: the prompt on the call's event stream and its
// answer in a POST of its own; the bounds on prompts waiting; and, without
// the option, every reply as before.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mcp/protocol/confirmation.hpp"
#include "mcp/transport/harness.hpp"
#include "support/wait_for.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::streamable_confirmation_test {
namespace {

using namespace sse_test;
using namespace std::chrono_literals;

constexpr std::string_view kBothForms = "Accept: application/json, text/event-stream\r\n";

std::string mcpPost(std::string_view body, std::string_view headers) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string sessionHeaders(std::string_view id, std::string_view accept = kBothForms) {
  return std::string(accept) + "Mcp-Session-Id: " + std::string(id) + "\r\nMCP-Protocol-Version: 2025-11-25\r\n";
}

constexpr std::string_view kAskCall =
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"ask","arguments":{}}})";

std::string answer(std::string_view id, std::string_view result) {
  return R"({"jsonrpc":"2.0","id":")" + std::string(id) + R"(","result":)" + std::string(result) + "}";
}

// A tool that asks the request's confirmer and answers with the outcome's name.
ToolEntry askingTool() {
  return {ToolDefinition("ask"), [](const Context& ctx, const ToolCall& call) -> boost::asio::awaitable<ToolReply> {
            auto confirmer = ctx.value<Confirmer>();
            if (!confirmer) co_return textReply("no confirmer");
            const ConfirmationPrompt prompt{"Go on?", "ask", call};
            const Confirmation decided = co_await confirmer->confirm(ctx, prompt);
            co_return textReply(std::string(confirmationOutcomeName(decided.outcome)));
          }};
}

HarnessOptions withConfirmation(ConfirmationBounds bounds) {
  HarnessOptions options;
  options.streamable.confirmation = bounds;
  return options;
}

class StreamableConfirmationTest : public ::testing::Test {
 protected:
  explicit StreamableConfirmationTest(HarnessOptions options = withConfirmation({.wait = 5s, .perSession = 1}))
      : h_(std::move(options)) {
    h_.protocol.registerTools({askingTool()});
  }

  std::string openSession(std::string_view capabilities) {
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":)" +
        std::string(capabilities) + R"(,"clientInfo":{"name":"t","version":"1"}}})";
    RawResponse r = exchange(h_.port(), mcpPost(body, kBothForms));
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    return r.header("Mcp-Session-Id").value_or("");
  }

  // Starts the asking call on `client`; the prompt's id from its first event.
  std::string startAsking(HttpTestClient& client, const std::string& session) {
    client.send(mcpPost(kAskCall, sessionHeaders(session)));
    const RawResponse head = client.readHeadOnly();
    EXPECT_EQ(head.status, 200) << head.head;
    EXPECT_EQ(head.header("Content-Type").value_or(""), "text/event-stream");
    const std::string event = client.readChunk();
    const auto request = boost::json::parse(event.substr(event.find("data: ") + 6));
    EXPECT_EQ(request.at("method"), "elicitation/create") << event;
    return std::string(request.at("id").as_string());
  }

  static std::string resultText(const std::string& event) {
    const auto response = boost::json::parse(event.substr(event.find("data: ") + 6));
    return std::string(response.at("result").at("content").at(0).at("text").as_string());
  }

  Harness h_;
};

// Each answer the client may give, as the tool sees it; the stream ends
// with the call's response and the connection stays open for the next.
TEST_F(StreamableConfirmationTest, TheAnswerReachesTheToolThatAsked) {
  const std::string session = openSession(R"({"elicitation":{}})");
  const struct {
    const char* result;  // null: an error response
    const char* seen;
  } cases[] = {
      {R"({"action":"accept","content":{"confirm":true}})", "confirmed"},
      {R"({"action":"accept","content":{"confirm":false}})", "declined"},
      {R"({"action":"decline"})", "declined"},
      {R"({"action":"cancel"})", "cancelled"},
      {R"({"action":"accept","content":{}})", "invalid"},
      {nullptr, "cancelled"},
  };
  HttpTestClient call(h_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    const std::string id = startAsking(call, session);
    const std::string body = c.result != nullptr ? answer(id, c.result)
                                                 : R"({"jsonrpc":"2.0","id":")" + id +
                                                       R"(","error":{"code":-32603,"message":"no form here"}})";
    EXPECT_EQ(exchange(h_.port(), mcpPost(body, sessionHeaders(session))).status, 202);
    EXPECT_EQ(resultText(call.readChunk()), c.seen);
    EXPECT_EQ(call.readChunk(), "");
  }
  EXPECT_EQ(h_.streamable->pendingConfirmations(), 0u);
}

// Clients that cannot ask get no confirmer: no capability declared, or a POST
// that takes JSON alone.
TEST_F(StreamableConfirmationTest, ClientsThatCannotAskGetNoConfirmer) {
  const std::string silent = openSession("{}");
  auto reply = exchange(h_.port(), mcpPost(kAskCall, sessionHeaders(silent)));
  EXPECT_EQ(reply.header("Content-Type").value_or(""), "application/json");
  EXPECT_NE(reply.body.find("no confirmer"), std::string::npos) << reply.body;
  const std::string urlOnly = openSession(R"({"elicitation":{"url":{}}})");
  reply = exchange(h_.port(), mcpPost(kAskCall, sessionHeaders(urlOnly)));
  EXPECT_NE(reply.body.find("no confirmer"), std::string::npos) << reply.body;
  const std::string asking = openSession(R"({"elicitation":{"form":{}}})");
  reply = exchange(h_.port(), mcpPost(kAskCall, sessionHeaders(asking, "Accept: application/json\r\n")));
  EXPECT_NE(reply.body.find("no confirmer"), std::string::npos) << reply.body;
}

// One prompt per session here: a second call of the same session is told
// at once that too many wait, and another session is still asked. A client
// that goes away frees its prompt.
TEST_F(StreamableConfirmationTest, PromptsWaitingAreBoundedAndFreedWithTheirCall) {
  const std::string session = openSession(R"({"elicitation":{}})");
  const std::string other = openSession(R"({"elicitation":{}})");
  auto first = std::make_unique<HttpTestClient>(h_.port());
  const std::string id = startAsking(*first, session);
  auto busy = exchange(h_.port(), mcpPost(kAskCall, sessionHeaders(session)));
  EXPECT_EQ(busy.header("Content-Type").value_or(""), "application/json");
  EXPECT_NE(busy.body.find(R"("text":"busy")"), std::string::npos) << busy.body;
  HttpTestClient second(h_.port());
  startAsking(second, other);
  EXPECT_EQ(h_.streamable->pendingConfirmations(), 2u);
  first->abort();
  EXPECT_TRUE(testsupport::waitFor([&] { return h_.streamable->pendingConfirmations() == 1u; }));
  // Its prompt is gone: a late answer is refused.
  const auto late = exchange(h_.port(), mcpPost(answer(id, R"({"action":"decline"})"), sessionHeaders(session)));
  EXPECT_EQ(late.status, 400) << late.body;
}

class StreamableConfirmationTimeoutTest : public StreamableConfirmationTest {
 protected:
  StreamableConfirmationTimeoutTest() : StreamableConfirmationTest(withConfirmation({.wait = 200ms})) {}
};

TEST_F(StreamableConfirmationTimeoutTest, AnUnansweredPromptEndsAtItsBound) {
  const std::string session = openSession(R"({"elicitation":{}})");
  HttpTestClient call(h_.port());
  const std::string id = startAsking(call, session);
  EXPECT_EQ(resultText(call.readChunk()), "timed out");
  EXPECT_EQ(h_.streamable->pendingConfirmations(), 0u);
  const auto late = exchange(h_.port(), mcpPost(answer(id, R"({"action":"decline"})"), sessionHeaders(session)));
  EXPECT_EQ(late.status, 400);
}

class StreamableWithoutConfirmationTest : public StreamableConfirmationTest {
 protected:
  StreamableWithoutConfirmationTest() : StreamableConfirmationTest(HarnessOptions{}) {}
};

// Without the option nothing asks: ids of format 1 whatever the client
// declared, no confirmer, and a client's response taken with 202 as before.
TEST_F(StreamableWithoutConfirmationTest, NothingAsksAndRepliesAreAsBefore) {
  const std::string session = openSession(R"({"elicitation":{}})");
  EXPECT_TRUE(session.starts_with("AQ")) << session;
  const auto reply = exchange(h_.port(), mcpPost(kAskCall, sessionHeaders(session)));
  EXPECT_NE(reply.body.find("no confirmer"), std::string::npos) << reply.body;
  const auto response =
      exchange(h_.port(), mcpPost(answer("confirm-00", R"({"action":"accept"})"), sessionHeaders(session)));
  EXPECT_EQ(response.status, 202);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace orvik::mcp::streamable_confirmation_test
