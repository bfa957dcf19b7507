// libFuzzer entry point for the protocol server's dispatch. Any bytes are one
// JSON-RPC message for a session; two tools are registered whose handlers
// return at once (an "echo" that answers, fails or throws as its arguments
// say, and a power-like tool with an enum argument). Invariants:
// - every answer is one strict JSON object with "jsonrpc":"2.0", an "id", and
//   exactly one of "result" and "error";
// - a "result" answers only a served method;
// - answer() defers exactly the tool calls that reach a tool, answering
//   nothing for them; its answer, or runToolCall's for a deferred call, is
//   what dispatch answers;
// - answer() of a parsed tree answers the first value of a body (parseFirstJsonValue)
//   as answer() answers that value's bytes;
// - read strictly (a revision on the context, as from /mcp), an object without
//   an "id" member gets no answer, and every answer is strict JSON whose id is
//   null, a string or an integer of at most 2^53 - 1 in magnitude.
#include <atomic>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_tools.hpp"
#include "fuzz_check.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/method_params.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/protocol/request_context.hpp"
#include <variant>

namespace {

using namespace orvik::mcp;
using orvik::fuzz::check;

constexpr const char* kSessionId = "00000000-0000-4000-8000-000000000000";

ProtocolServer& server() {
  static ProtocolServer* s = [] {
    auto* p = new ProtocolServer("fuzz", "0");
    p->registerTools(orvik::fuzz::fakeTools());
    return p;
  }();
  return *s;
}

bool servedMethod(std::string_view m) {
  return m == "initialize" || m == "ping" || m == "tools/list" || m == "tools/call";
}

// The "method" of the message by the reading rules; empty when unreadable.
std::string methodOf(std::string_view message) {
  auto root = parseJson(message);
  if (!root) return {};
  auto reader = ObjectReader::of(&*root);
  std::string method;
  if (!reader || reader->readString("method", method)) return {};
  return method;
}

void checkAnswer(const std::string& answer, std::string_view message) {
  boost::json::parse_options strict;
  strict.max_depth = 100000;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(answer, ec, {}, strict);
  check(!ec, "answer is not strict JSON", answer);
  const auto* object = v.if_object();
  check(object != nullptr, "answer is not an object", answer);
  const auto* version = object->if_contains("jsonrpc");
  check(version != nullptr && version->is_string() && version->get_string() == "2.0", "answer lacks jsonrpc 2.0",
        answer);
  check(object->contains("id"), "answer lacks an id", answer);
  const bool hasResult = object->contains("result");
  check(hasResult != object->contains("error"), "answer needs exactly one of result and error", answer);
  if (hasResult) check(servedMethod(methodOf(message)), "result for a method that is not served", answer);
}

// An object with no member named exactly "id": a notification to the strict reading.
bool withoutId(std::string_view message) {
  auto root = parseJson(message);
  if (!root || root->kind != JsonKind::object) return false;
  for (const auto& m : root->members) {
    if (m.name == "id") return false;
  }
  return true;
}

void checkStrictAnswer(const std::optional<std::string>& answer, std::string_view message) {
  if (!answer) return;
  check(!withoutId(message), "a notification was answered under the strict reading", *answer);
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 100000;
  const boost::json::value v = boost::json::parse(*answer, ec, {}, options);
  check(!ec && v.is_object(), "strict answer is not a JSON object", *answer);
  const auto* id = v.get_object().if_contains("id");
  check(id != nullptr, "strict answer lacks an id", *answer);
  const bool exact = id->is_null() || id->is_string() ||
                     (id->is_int64() && id->get_int64() <= kMaxExactInteger && id->get_int64() >= -kMaxExactInteger);
  check(exact, "strict answer's id is neither null, a string nor an exact integer", *answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto origin = std::make_shared<RequestOrigin>(RequestOrigin{kSessionId, "fuzz", "127.0.0.1"});
  const std::string_view message = orvik::fuzz::asText(data, size);
  const auto ctx = orvik::Context::background().withValue(origin);

  auto inlineAnswer = server().answer(ctx, message);
  std::optional<std::string> answer = orvik::fuzz::inlineJson(inlineAnswer);
  if (auto* pending = std::get_if<PendingToolCall>(&inlineAnswer)) {
    check(methodOf(message) == "tools/call", "a message other than a tool call was deferred");
    answer = orvik::fuzz::runToolCallNow(server(), ctx, *pending);
  }
  const auto dispatched = orvik::fuzz::dispatchNow(server(), ctx, message);
  check(dispatched == answer, "dispatch answers otherwise than dispatchInline and runToolCall",
        answer.value_or("(none)") + " / " + dispatched.value_or("(none)"));
  if (answer) checkAnswer(*answer, message);

  // The transport's path: the body's first value, parsed once and handed over.
  auto first = parseFirstJsonValue(message);
  if (first.root) {
    const auto parsed = server().answer(ctx, std::move(*first.root));
    const auto direct = server().answer(ctx, message.substr(0, first.used));
    check(parsed.index() == direct.index() && orvik::fuzz::inlineJson(parsed) == orvik::fuzz::inlineJson(direct),
          "an answer to the parsed first value differs from the answer to its text", message.substr(0, first.used));
  }

  static const auto revision = std::make_shared<RequestRevision>(RequestRevision{true, false});
  const auto strictCtx = ctx.withValue(revision);
  auto strictAnswer = server().answer(strictCtx, message);
  std::optional<std::string> strictJson = orvik::fuzz::inlineJson(strictAnswer);
  if (auto* pending = std::get_if<PendingToolCall>(&strictAnswer)) {
    strictJson = orvik::fuzz::runToolCallNow(server(), strictCtx, *pending);
  }
  checkStrictAnswer(strictJson, message);
  return 0;
}
