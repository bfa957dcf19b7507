// Answering one message on a client connection, the same for every transport
// form: the request's context (its origin and revision, cancelled when
// answered or when the client goes away), the work deferred until the answer
// is on its way, and a tool call awaited on the connection's event loop, counted
// for shutdown and watched for its client leaving.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/context.hpp"
#include "mcp/http/byte_budget.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/protocol/request_context.hpp"
#include "mcp/transport/call_tracker.hpp"

namespace orvik::mcp {

// Bytes of pipelined requests read while watching a POST's connection during
// a tool call; beyond this the watch stops (a disconnect then goes unnoticed).
inline constexpr std::size_t kPipelineLimit = 64 * 1024;

// One message (or batch) being answered. Ending it runs the deferred work,
// then stops counting the tool calls it ran, so that a shutdown waits for
// both. Lives in the request's coroutine frame.
class Answering {
 public:
  Answering(ProtocolServer& server, CallTracker& calls, RequestOrigin origin,
            std::shared_ptr<RequestRevision> revision = nullptr);
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;
  ~Answering();

  // Answers `message`, whose tree is consumed before anything is awaited; a
  // tool call that reaches its tool is awaited here, on the connection's
  // event loop, and cancelled when the client goes away.
  boost::asio::awaitable<Response> answer(HttpConnection& conn, JsonNode&& message);

  // Ends the request's context: the answer has been written.
  void finish() { cancel_(); }

  // Puts `value` on the request's context (found as T); before answer().
  template <class T>
  void carry(std::shared_ptr<T> value) {
    ctx_ = ctx_.withValue(std::move(value));
  }

 private:
  ProtocolServer& server_;
  CallTracker& calls_;
  CancelFn cancel_;
  std::shared_ptr<AfterAnswer> afterAnswer_ = std::make_shared<AfterAnswer>();
  Context ctx_ = Context::background();
  std::uint64_t tracked_ = 0;  // its tool calls, while they count for shutdown
};

// What reading a POST's message and answering it may take beyond its body:
// each value becomes a node of a parsed tree (about a hundred bytes, and the
// message is read more than once), and an error reply may echo text with
// every byte escaped to six. Held until answered; nullopt when the request
// budget has no room.
std::optional<ByteBudget::Reservation> reserveAnswer(ByteBudget& budget, const FirstJsonValue& message);

// 413 for a body with more values than a parsed tree may hold; closes the
// connection and returns false.
boost::asio::awaitable<bool> refuseTooManyValues(HttpConnection& conn, ReplyShape shape);

}  // namespace orvik::mcp
