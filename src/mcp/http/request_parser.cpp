/*
 * Builds a request message from the callbacks of Beast's parser, under limits on head size, body
 * size and number of fields. The start line and fields go into the message until the head ends;
 * body bytes are then appended as they arrive, chunked or not.
 */
#include "mcp/http/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace orvik::mcp {

namespace http = boost::beast::http;

RequestParser::RequestParser() {
  header_limit(kHeaderLimit);
  body_limit(kBodyLimit);
}

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                                    error_code& ec) {
  message_.target(target);
  // A method Beast does not know keeps its own text, so a later reply can still be chosen for it.
  if (method != http::verb::unknown) {
    message_.method(method);
  } else {
    message_.method_string(methodText);
  }
  message_.version(static_cast<unsigned>(version));
  ec = {};
}

// Required by the base class; a request parser has no use for a status line, so one is an error.
void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value, error_code& ec) {
  ec = {};
  if (headDone_) {
    // A trailer field: read, never merged into the head.
    return;
  }
  // Counted before the insert: exactly kHeadFieldLimit fields pass and the next one fails. The
  // flag tells this case from a head with too many bytes, which Beast reports with the same error.
  if (++fields_ > kHeadFieldLimit) {
    tooManyFields_ = true;
    ec = http::error::header_limit;
    return;
  }
  message_.insert(name, nameText, value);
}

// From here on, on_field_impl takes fields for trailers and drops them.
void RequestParser::on_header_impl(error_code& ec) {
  headDone_ = true;
  ec = {};
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& /*length*/, error_code& ec) {
  // A declared length is not allocated ahead: a body declared and not sent
  // holds nothing.
  ec = {};
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  message_.body().append(body.data(), body.size());
  ec = {};
  // Reports every byte as consumed, so the parser offers none of them again.
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t /*size*/, string_view /*extensions*/, error_code& ec) {
  ec = {};
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t /*remain*/, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

void RequestParser::on_finish_impl(error_code& ec) { ec = {}; }

}  // namespace orvik::mcp
