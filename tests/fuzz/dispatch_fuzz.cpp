// libFuzzer entry point for the protocol server's dispatch. Any bytes are one
// JSON-RPC message for a session; two tools are registered whose handlers
// return at once (an "echo" that answers, fails or throws as its arguments
// say, and a power-like tool with an enum argument). Invariants:
// - every answer is one strict JSON object with "jsonrpc":"2.0", an "id", and
//   exactly one of "result" and "error";
// - a "result" answers only a served method;
// - dispatchInline defers exactly the tool calls that reach a tool, answering
//   nothing for them; its answer, or runToolCall's for a deferred call, is
//   what dispatch answers;
// - dispatchParsed answers the first value of a body (parseFirstJsonValue)
//   as dispatchInline answers that value's bytes.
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
#include "mcp/json_reader.hpp"
#include "mcp/protocol_server.hpp"

namespace {

using namespace orvik::mcp;
using orvik::fuzz::check;

constexpr const char* kSessionId = "00000000-0000-4000-8000-000000000000";

class FuzzSession : public NotificationSink {
 public:
  bool offerNotification(Notification) override { return true; }
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto origin = [] {
    (void)server().openSession(kSessionId, std::make_shared<FuzzSession>());
    return std::make_shared<RequestOrigin>(RequestOrigin{kSessionId, "fuzz", "127.0.0.1"});
  }();
  const std::string_view message = orvik::fuzz::asText(data, size);
  const auto ctx = orvik::Context::background().withValue(origin);

  auto inlineAnswer = server().dispatchInline(ctx, message);
  std::optional<std::string> answer = inlineAnswer.response;
  check(inlineAnswer.deferred == inlineAnswer.toolCall.has_value(), "deferred exactly when a tool call is handed out");
  if (inlineAnswer.deferred) {
    check(!inlineAnswer.response, "a deferred message was answered inline");
    check(methodOf(message) == "tools/call", "a message other than a tool call was deferred");
    answer = orvik::fuzz::runToolCallNow(server(), ctx, *inlineAnswer.toolCall);
  }
  const auto dispatched = orvik::fuzz::dispatchNow(server(), ctx, message);
  check(dispatched == answer, "dispatch answers otherwise than dispatchInline and runToolCall",
        answer.value_or("(none)") + " / " + dispatched.value_or("(none)"));
  if (answer) checkAnswer(*answer, message);

  // The transport's path: the body's first value, parsed once and handed over.
  auto first = parseFirstJsonValue(message);
  if (first.root) {
    const auto parsed = server().dispatchParsed(ctx, std::move(*first.root));
    const auto direct = server().dispatchInline(ctx, message.substr(0, first.used));
    check(parsed.deferred == direct.deferred && parsed.response == direct.response,
          "dispatchParsed answers the first value otherwise than dispatchInline", message.substr(0, first.used));
  }
  return 0;
}
