// The parts of the endpoint that ask for a person's confirmation: session
// ids that carry the client's elicitation capability, the prompts awaited
// and their bounds, the sealed states of the stateless revision, and how a
// client's answer reads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mcp/model/json_reader.hpp"
#include "mcp/transport/streamable/pending_confirmations.hpp"
#include "mcp/transport/streamable/request_states.hpp"
#include "mcp/transport/streamable/session_token.hpp"
#include "mcp/transport/streamable/stateless_confirmer.hpp"
#include "mcp/transport/streamable/streamable_sessions.hpp"
#include "support/run_awaitable.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::confirmation_parts_test {
namespace {

using namespace std::chrono_literals;
using Outcome = ConfirmationOutcome;

const std::chrono::sys_seconds kNow{std::chrono::seconds(1'790'000'000)};

SessionKey keyOf(std::uint8_t fill) {
  SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

// Format 2 carries the capability; format 1, as every id before it, none.
TEST(SessionIdCapabilityTest, AnIdCarriesWhetherItsClientCanAskThroughAForm) {
  const SessionTokens tokens(keyOf(1), std::chrono::days(30), 24h);
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared);
    const auto id = tokens.issue("2025-11-25", kNow, declared);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), kSessionIdLength);
    const auto reading = tokens.read(*id, kNow);
    const auto* claims = std::get_if<SessionClaims>(&reading);
    ASSERT_NE(claims, nullptr);
    EXPECT_EQ(claims->elicitationForm, declared);
    EXPECT_EQ(claims->revision, "2025-11-25");
  }
  // The format byte and the issue time's top byte (zero) make the first two
  // characters: "AQ" for format 1, as before, "Ag" for format 2.
  EXPECT_TRUE(tokens.issue("2025-06-18", kNow, false).value().starts_with("AQ"));
  EXPECT_TRUE(tokens.issue("2025-06-18", kNow, true).value().starts_with("Ag"));

  const StreamableSessions sessions(keyOf(1), std::chrono::days(30), 16);
  const auto asking = sessions.open("2025-11-25", std::chrono::system_clock::now(), true).value();
  const auto silent = sessions.open("2025-11-25", std::chrono::system_clock::now(), false).value();
  EXPECT_TRUE(sessions.useWithCapabilities(asking)->elicitationForm);
  EXPECT_FALSE(sessions.useWithCapabilities(silent)->elicitationForm);
  EXPECT_EQ(sessions.use(asking).value_or(""), "2025-11-25");
}

TEST(RequestStatesTest, AStateIsTakenOnceForTheCallItWasSealedFor) {
  RequestStates states(50s, 16);
  const auto now = RequestStates::Clock::now();
  const auto state = states.issue("power-off call", now).value();
  EXPECT_EQ(state.size(), 82u);
  std::string altered = state;
  altered[40] = altered[40] == 'a' ? 'b' : 'a';
  const struct {
    const char* label;
    std::string state;
    const char* binding;
    RequestStates::Clock::time_point at;
    RequestStates::Taken taken;
  } cases[] = {
      {"another call", state, "reboot call", now, RequestStates::Taken::refused},
      {"altered", altered, "power-off call", now, RequestStates::Taken::refused},
      {"upper-case",
       [&] {
         std::string s = state;
         for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
         return s;
       }(),
       "power-off call", now, RequestStates::Taken::refused},
      {"truncated", state.substr(2), "power-off call", now, RequestStates::Taken::refused},
      {"expired", state, "power-off call", now + 50s, RequestStates::Taken::refused},
      {"as sealed", state, "power-off call", now + 49s, RequestStates::Taken::taken},
      {"again", state, "power-off call", now + 49s, RequestStates::Taken::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(states.take(c.state, c.binding, c.at), c.taken) << c.label;
  // Another process's (another key's) states are refused.
  RequestStates restarted(50s, 16);
  EXPECT_EQ(restarted.take(states.issue("x", now).value(), "x", now), RequestStates::Taken::refused);
}

// The nonces taken are remembered only until their states expire, and at
// most the limit of them: beyond it a retry waits for room rather than
// being taken twice.
TEST(RequestStatesTest, RemembersTheNoncesTakenWithinItsLimit) {
  RequestStates states(10s, 2);
  const auto now = RequestStates::Clock::now();
  const auto a = states.issue("c", now).value();
  const auto b = states.issue("c", now + 1s).value();
  const auto c = states.issue("c", now + 2s).value();
  EXPECT_EQ(states.take(a, "c", now + 3s), RequestStates::Taken::taken);
  EXPECT_EQ(states.take(b, "c", now + 3s), RequestStates::Taken::taken);
  EXPECT_EQ(states.take(c, "c", now + 3s), RequestStates::Taken::full);
  EXPECT_EQ(states.seenCount(), 2u);
  // a's state expires at now + 10 s: its nonce is forgotten, c gets its room.
  EXPECT_EQ(states.take(c, "c", now + 10s), RequestStates::Taken::taken);
  EXPECT_EQ(states.seenCount(), 2u);
  EXPECT_EQ(states.take(b, "c", now + 10s), RequestStates::Taken::refused);
}

TEST(PendingConfirmationsTest, BoundsPerSessionPerClientAndInTotal) {
  boost::asio::io_context ioc;
  PendingConfirmations pending({.wait = 1s, .perSession = 2, .perClient = 3, .total = 4});
  std::vector<std::unique_ptr<PendingConfirmations::Prompt>> held;
  const auto open = [&](const char* session, const char* client) {
    auto prompt = pending.open(session, client, ioc.get_executor());
    const bool opened = prompt != nullptr;
    if (prompt) held.push_back(std::move(prompt));
    return opened;
  };
  EXPECT_TRUE(open("s1", "10.0.0.1"));
  EXPECT_TRUE(open("s1", "10.0.0.1"));
  EXPECT_FALSE(open("s1", "10.0.0.2"));  // the session's two
  EXPECT_TRUE(open("s2", "10.0.0.1"));
  EXPECT_FALSE(open("s3", "10.0.0.1"));  // the client's three
  EXPECT_TRUE(open("s3", "10.0.0.2"));
  EXPECT_FALSE(open("s4", "10.0.0.3"));  // four in total
  EXPECT_EQ(pending.size(), 4u);
  // A prompt given up frees its place in every count.
  held.erase(held.begin());
  EXPECT_EQ(pending.size(), 3u);
  EXPECT_TRUE(open("s1", "10.0.0.1"));
  held.clear();
  EXPECT_EQ(pending.size(), 0u);
}

// An answer reaches only its own session's prompt, once; one that comes
// from another thread wakes the wait.
TEST(PendingConfirmationsTest, AnAnswerIsTakenOnceAndOnlyFromItsSession) {
  boost::asio::io_context ioc;
  PendingConfirmations pending({});
  auto prompt = pending.open("s1", "10.0.0.1", ioc.get_executor());
  ASSERT_NE(prompt, nullptr);
  const std::string id = prompt->id();
  EXPECT_TRUE(id.starts_with("confirm-"));
  EXPECT_EQ(id.size(), 8u + 32u);
  EXPECT_NE(pending.open("s1", "10.0.0.1", ioc.get_executor())->id(), id);
  EXPECT_FALSE(pending.answer(id, "s2", Outcome::confirmed));
  EXPECT_FALSE(pending.answer("confirm-0", "s1", Outcome::confirmed));
  // The wait holds the context by reference: it must outlive the wait.
  const Context background = Context::background();
  auto waited = boost::asio::co_spawn(ioc, prompt->waitUntil(background, std::chrono::steady_clock::now() + 30s),
                                      boost::asio::use_future);
  std::thread answering([&] { EXPECT_TRUE(pending.answer(id, "s1", Outcome::declined)); });
  ioc.run();
  answering.join();
  EXPECT_EQ(waited.get(), Outcome::declined);
  EXPECT_FALSE(pending.answer(id, "s1", Outcome::confirmed));
}

TEST(PendingConfirmationsTest, AWaitEndsAtItsBoundOrWithItsRequest) {
  PendingConfirmations pending({});
  {
    boost::asio::io_context ioc;
    auto prompt = pending.open("s", "c", ioc.get_executor());
    const Context background = Context::background();
    auto waited = boost::asio::co_spawn(ioc, prompt->waitUntil(background, std::chrono::steady_clock::now() + 50ms),
                                        boost::asio::use_future);
    ioc.run();
    EXPECT_EQ(waited.get(), std::nullopt);
  }
  {
    boost::asio::io_context ioc;
    auto prompt = pending.open("s", "c", ioc.get_executor());
    auto [ctx, cancel] = Context::background().withCancel();
    auto waited = boost::asio::co_spawn(ioc, prompt->waitUntil(ctx, std::chrono::steady_clock::now() + 30s),
                                        boost::asio::use_future);
    std::thread ending([cancel = cancel] { cancel(); });
    ioc.run();
    ending.join();
    EXPECT_EQ(waited.get(), Outcome::cancelled);
  }
}

TEST(PromptResponseTest, ReadsTheOutcomeOfEachAnswer) {
  const struct {
    const char* json;
    std::optional<std::string> id;
    Outcome outcome;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"accept","content":{"confirm":true}}})", "p",
       Outcome::confirmed},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"accept","content":{"confirm":false}}})", "p",
       Outcome::declined},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"decline"}})", "p", Outcome::declined},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"cancel"}})", "p", Outcome::cancelled},
      {R"({"jsonrpc":"2.0","id":"p","error":{"code":-32600,"message":"no"}})", "p", Outcome::cancelled},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"accept"}})", "p", Outcome::invalid},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"accept","content":{"confirm":"true"}}})", "p",
       Outcome::invalid},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"accept","content":{"confirm":1}}})", "p", Outcome::invalid},
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"ACCEPT","content":{"confirm":true}}})", "p", Outcome::invalid},
      // A duplicate member is not read as either of its values.
      {R"({"jsonrpc":"2.0","id":"p","result":{"action":"decline","action":"accept","content":{"confirm":true}}})", "p",
       Outcome::invalid},
      {R"({"jsonrpc":"2.0","id":7,"result":{"action":"accept","content":{"confirm":true}}})", std::nullopt,
       Outcome::confirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto node = parseJson(c.json);
    ASSERT_TRUE(node);
    const auto read = readPromptResponse(*node);
    EXPECT_EQ(read.id, c.id);
    EXPECT_EQ(read.outcome, c.outcome);
  }
}

// The stateless confirmer: input requests first, then the retry's answer,
// once; a client without the capability is told what it lacks.
TEST(StatelessConfirmerTest, AsksThenTakesTheAnswerOnce) {
  RequestStates states(50s, 16);
  ToolCall call;
  call.name = "orvik_power";
  call.arguments["operation"] = "power-off";
  const ConfirmationPrompt prompt{"Switch it off?", "power-off", call};
  const auto confirm = [&](bool capable) {
    StatelessConfirmer confirmer(states, capable);
    return orvik::testing::runAwaitable(confirmer.confirm(Context::background(), prompt));
  };
  EXPECT_EQ(confirm(false).missingCapability.value_or(""), R"({"elicitation":{"form":{}}})");
  const auto asked = confirm(true);
  ASSERT_EQ(asked.outcome, Outcome::inputRequired);
  ASSERT_TRUE(asked.inputRequired);
  const auto requests = boost::json::parse(asked.inputRequired->inputRequestsJson);
  EXPECT_EQ(requests.at("confirm").at("method"), "elicitation/create");
  EXPECT_EQ(requests.at("confirm").at("params").at("message"), "Switch it off?");
  EXPECT_EQ(requests.at("confirm").at("params").at("requestedSchema").at("required").at(0), "confirm");

  call.requestState = asked.inputRequired->requestState;
  EXPECT_EQ(confirm(true).outcome, Outcome::invalid);        // no answer: the state is spent all the same
  EXPECT_EQ(confirm(true).outcome, Outcome::replayRefused);  // spent
  call.requestState.reset();
  call.requestState = confirm(true).inputRequired.value().requestState;
  call.inputResponses = boost::json::parse(R"({"confirm":{"action":"accept","content":{"confirm":true}}})").as_object();
  EXPECT_EQ(confirm(true).outcome, Outcome::confirmed);
  EXPECT_EQ(confirm(true).outcome, Outcome::replayRefused);
  // The same answer with a state for other arguments.
  call.arguments["operation"] = "reboot";
  call.requestState = states.issue(callBinding(prompt)).value();
  call.arguments["operation"] = "power-off";
  EXPECT_EQ(confirm(true).outcome, Outcome::replayRefused);
}

}  // namespace
}  // namespace orvik::mcp::confirmation_parts_test
