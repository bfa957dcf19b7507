/*
 * Asks for a confirmation on the tool call's own reply: confirm() registers a prompt, turns the
 * reply into an event stream, sends the request as an event and waits for PendingConfirmations to
 * deliver the answer. startStream() must precede the other writes, since it sends the header and
 * sets chunked_, which picks their framing. A failed write sets broken_, after which writeEvent()
 * returns false without using the socket. finish() sends the last message and tells whether the
 * connection can be kept.
 */
#include "mcp/transport/streamable/stream_confirmer.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "mcp/model/json_writer.hpp"
#include "mcp/model/jsonrpc.hpp"
#include "mcp/transport/event_frame.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The revision that added the form mode's name.
constexpr std::string_view kModesRevision = "2025-11-25";

std::string requestJson(std::string_view id, const ConfirmationPrompt& prompt, bool withMode) {
  JsonWriter w;
  w.beginObject().key("jsonrpc").string(kJsonRpcVersion).key("id").string(id);
  w.key("method").string("elicitation/create");
  w.key("params").written(elicitationParamsJson(prompt, withMode)).endObject();
  return w.text();
}

std::string progressJson(const boost::json::value& token, int progress) {
  JsonWriter w;
  w.beginObject().key("jsonrpc").string(kJsonRpcVersion).key("method").string("notifications/progress");
  w.key("params").beginObject().key("progressToken").value(token).key("progress").integer(progress);
  w.key("message").string("waiting for a person's confirmation 等待用户确认").endObject().endObject();
  return w.text();
}

}  // namespace

std::string elicitationParamsJson(const ConfirmationPrompt& prompt, bool withMode) {
  JsonWriter w;
  w.beginObject();
  if (withMode) w.key("mode").string("form");
  w.key("message").string(prompt.message);
  w.key("requestedSchema").beginObject().key("type").string("object");
  w.key("properties").beginObject().key(kConfirmField).beginObject();
  w.key("type").string("boolean");
  w.key("title").string("Perform " + prompt.subject + " 执行" + prompt.subject);
  w.key("description").string("true performs it; anything else does not 选择true才会执行");
  // A form submitted untouched therefore answers false, which counts as declining.
  w.key("default").boolean(false);
  w.endObject().endObject();
  w.key("required").beginArray().string(kConfirmField).endArray();
  w.endObject().endObject();
  return w.text();
}

StreamConfirmer::StreamConfirmer(HttpConnection& conn, PendingConfirmations& pending, std::string session,
                                 std::string_view revision, ReplyShape shape)
    : conn_(conn), pending_(pending), session_(std::move(session)), revision_(revision), shape_(shape) {}

asio::awaitable<Confirmation> StreamConfirmer::confirm(const Context& ctx, const ConfirmationPrompt& prompt) {
  using Outcome = ConfirmationOutcome;
  // Registered before anything is sent, so even an immediate answer finds its prompt. When a bound
  // is reached, the call returns busy without having started the stream.
  auto pendingPrompt = pending_.open(session_, conn_.peerAddress(), conn_.socket().get_executor());
  if (!pendingPrompt) co_return Confirmation{Outcome::busy};
  // Revisions are ISO dates, so comparing them as text orders them by date: "2025-06-18" sorts
  // before "2025-11-25" and gets no mode.
  const std::string request = requestJson(pendingPrompt->id(), prompt, revision_ >= kModesRevision);
  if (!co_await startStream() || !co_await writeEvent(request)) co_return Confirmation{Outcome::cancelled};
  const auto& bounds = pending_.bounds();
  // Counted from after the request was written, so a slow write does not shorten the time to
  // answer.
  const auto deadline = std::chrono::steady_clock::now() + bounds.wait;
  const auto& token = prompt.call.meta;
  int progress = 0;
  for (;;) {
    auto until = deadline;
    // With a wait of 50 s and an interval of 10 s, the waits end at about 10, 20, 30 and 40 s,
    // each followed by a progress event, and then at the deadline.
    if (token) until = std::min(until, std::chrono::steady_clock::now() + bounds.progressInterval);
    const auto answer = co_await pendingPrompt->waitUntil(ctx, until);
    if (answer) co_return Confirmation{*answer};
    // Without a token the wait runs to the deadline, so an unanswered prompt returns here; this is
    // what allows *token to be dereferenced below.
    if (std::chrono::steady_clock::now() >= deadline) co_return Confirmation{Outcome::timedOut};
    const std::string notification = progressJson(*token, ++progress);
    if (!co_await writeEvent(notification)) co_return Confirmation{Outcome::cancelled};
  }
}

asio::awaitable<bool> StreamConfirmer::startStream() {
  // The header goes out once; a later call only reports whether the stream still works.
  if (streaming_) co_return !broken_;
  streaming_ = true;
  // Beast writes HTTP/1.1 as 11; older versions have no chunked encoding.
  chunked_ = shape_.version >= 11;
  http::response<http::empty_body> res{http::status::ok, shape_.version};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  // Asks a reverse proxy not to hold events back in its buffer, which would delay the prompt.
  res.set("X-Accel-Buffering", "no");
  res.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  // Without chunks the body ends with the connection.
  if (chunked_) {
    res.chunked(true);
    if (!shape_.keepAlive) res.set(http::field::connection, "close");
  } else {
    res.set(http::field::connection, "close");
  }
  conn_.countReply(200);
  http::response_serializer<http::empty_body> sr{res};
  // The write limit is armed for this write alone and disarmed afterwards, so it does not run
  // while confirm() waits for a person.
  conn_.deadline().arm(conn_.limits().write);
  auto [ec, n] = co_await http::async_write_header(conn_.socket(), sr, kUseTuple);
  conn_.deadline().disarm();
  broken_ = static_cast<bool>(ec);
  co_return !broken_;
}

asio::awaitable<bool> StreamConfirmer::writeEvent(std::string_view json) {
  if (broken_) co_return false;
  // Kept in a named local because the buffers below only refer to it and it must live until the
  // write completes.
  const std::string text = messageEvent(json);
  conn_.deadline().arm(conn_.limits().write);
  boost::system::error_code ec;
  if (chunked_) {
    std::tie(ec, std::ignore) =
        co_await asio::async_write(conn_.socket(), http::make_chunk(asio::buffer(text)), kUseTuple);
  } else {
    std::tie(ec, std::ignore) = co_await asio::async_write(conn_.socket(), asio::buffer(text), kUseTuple);
  }
  conn_.deadline().disarm();
  broken_ = static_cast<bool>(ec);
  co_return !broken_;
}

// False means the connection cannot be reused, not necessarily that the message failed: an
// unchunked reply returns false even after a successful write.
asio::awaitable<bool> StreamConfirmer::finish(std::string_view json) {
  if (!co_await writeEvent(json)) co_return false;
  if (!chunked_) co_return false;  // the connection's end ends the body
  conn_.deadline().arm(conn_.limits().write);
  // The empty last chunk marks the end of the body; without it a client on a kept connection would
  // go on waiting for events.
  auto [ec, n] = co_await asio::async_write(conn_.socket(), http::make_chunk_last(), kUseTuple);
  conn_.deadline().disarm();
  broken_ = static_cast<bool>(ec);
  co_return !broken_ && shape_.keepAlive;
}

}  // namespace orvik::mcp
