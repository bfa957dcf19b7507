// The parser of one request, held to this service's limits on what a client
// can make it keep: a head of at most kHeadFieldLimit fields (and
// kHeaderLimit bytes), a body of at most kBodyLimit bytes that grows only as
// its bytes arrive, and trailer fields read and dropped, so that nothing after
// the body joins the head checked before it.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>

#include "mcp/http/connection_rules.hpp"
#include "mcp/http/http_reply.hpp"

namespace orvik::mcp {

// A head's bytes, from the request line through the blank line.
inline constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// A head's fields. Clients send a dozen or two; the bound keeps what a held
// head costs (each field is a node of its own) near its bytes.
inline constexpr std::size_t kHeadFieldLimit = 100;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // The request read so far: the head once it is done, then the body.
  HttpRequest& get() { return message_; }
  const HttpRequest& get() const { return message_; }
  // A head that passed kHeadFieldLimit (read failing with header_limit).
  bool tooManyFields() const { return tooManyFields_; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  HttpRequest message_;
  std::size_t fields_ = 0;
  bool headDone_ = false;
  bool tooManyFields_ = false;
};

}  // namespace orvik::mcp
