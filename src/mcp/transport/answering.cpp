#include "mcp/transport/answering.hpp"

#include <string>
#include <utility>
#include <variant>

#include "mcp/http/peer_watch.hpp"

namespace orvik::mcp {
namespace {

constexpr std::size_t kBytesPerJsonValue = 256;
constexpr std::size_t kReplyBytesPerBodyByte = 6;

}  // namespace

Answering::Answering(ProtocolServer& server, CallTracker& calls, RequestOrigin origin,
                     std::shared_ptr<RequestRevision> revision)
    : server_(server), calls_(calls) {
  auto [base, cancelFn] = Context::background().withCancel();
  cancel_ = cancelFn;
  ctx_ = base.withValue(std::make_shared<RequestOrigin>(std::move(origin))).withValue(afterAnswer_);
  if (revision) ctx_ = ctx_.withValue(std::move(revision));
}

Answering::~Answering() {
  // After the answer, also when it could not be written; before the calls
  // stop counting, so that a shutdown waits for it too.
  afterAnswer_->run();
  if (tracked_ != 0) calls_.untrack(tracked_);
}

boost::asio::awaitable<Response> Answering::answer(HttpConnection& conn, JsonNode&& message) {
  Answer answered = server_.answer(ctx_, std::move(message));
  auto* call = std::get_if<PendingToolCall>(&answered);
  if (call == nullptr) {
    co_return std::visit(
        [](auto&& v) -> Response {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, PendingToolCall>) {
            return NoAnswer{};  // not reached
          } else {
            return std::forward<decltype(v)>(v);
          }
        },
        std::move(answered));
  }
  // Counted until its answer is written, so that a shutdown waits for it.
  if (tracked_ == 0) tracked_ = calls_.track(cancel_);
  PeerWatch watch(conn.socket(), &conn.buffer(), kPipelineLimit, cancel_);
  co_return co_await server_.runToolCall(ctx_, *call);
}

std::optional<ByteBudget::Reservation> reserveAnswer(ByteBudget& budget, const FirstJsonValue& message) {
  return budget.tryReserve(message.values * kBytesPerJsonValue + message.used * kReplyBytesPerBodyByte);
}

boost::asio::awaitable<bool> refuseTooManyValues(HttpConnection& conn, ReplyShape shape) {
  shape.keepAlive = false;
  co_return co_await conn.refuse(plainTextReply(boost::beast::http::status::payload_too_large,
                                                "request too large: " + tooManyValuesMessage(), shape));
}

}  // namespace orvik::mcp
