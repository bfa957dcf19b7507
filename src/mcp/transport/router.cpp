#include "mcp/transport/router.hpp"

#include <utility>

namespace orvik::mcp {

Router::Router(ConnectionRules rules, std::vector<Transport*> transports)
    : rules_(std::move(rules)), requestBudget_(rules_.limits.requestBytes), transports_(std::move(transports)) {}

boost::asio::awaitable<void> Router::serveConnection(boost::asio::ip::tcp::socket socket,
                                                     ConnectionLimiter::Slot slot) {
  HttpConnection conn{std::move(socket), std::move(slot), rules_, requestBudget_};
  co_await conn.run(*this);
}

boost::asio::awaitable<bool> Router::serveRequest(HttpConnection& conn, const HttpRequest& req,
                                                  const RequestTarget& target, ReplyShape shape) {
  for (Transport* t : transports_) {
    if (t->serves(target.path)) co_return co_await t->serveRequest(conn, req, target, shape);
  }
  co_return co_await conn.write(plainTextReply(boost::beast::http::status::not_found, "404 page not found", shape));
}

void Router::cancelCalls() {
  for (Transport* t : transports_) t->cancelCalls();
}

void Router::finishStreams() {
  for (Transport* t : transports_) t->finishStreams();
}

std::size_t Router::callsInFlight() const {
  std::size_t n = 0;
  for (const Transport* t : transports_) n += t->callsInFlight();
  return n;
}

std::size_t Router::openStreams() const {
  std::size_t n = 0;
  for (const Transport* t : transports_) n += t->openStreams();
  return n;
}

}  // namespace orvik::mcp
