#include "load/http_decoder.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace orvik::load {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Past this an incomplete head, chunk-size line or trailer is not HTTP.
constexpr std::size_t kHeadLimit = 64 * 1024;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// A body that is not kept: each piece goes to the handler held in the
// message's body as it is parsed.
struct HandlerBody {
  using value_type = ResponseHandler*;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& handler) : handler_(handler) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    std::size_t put(boost::asio::const_buffer piece, beast::error_code& ec) {
      ec = {};
      if (piece.size() > 0) handler_->onBody({static_cast<const char*>(piece.data()), piece.size()});
      return piece.size();
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& handler_;
  };
};

}  // namespace

class ResponseDecoder::Response {
 public:
  Response() {
    parser_.header_limit(kHeadLimit);
    parser_.body_limit(boost::none);  // an event stream's body runs as long as the connection
    // Not eager: put() returns once the head is parsed, before any body,
    // so that the head is reported first.
    parser_.eager(false);
  }

  http::response_parser<HandlerBody>& parser() { return parser_; }

  // Reports the status line and headers once they are parsed.
  void reportHead(ResponseHandler& handler) {
    if (headReported_ || !parser_.is_header_done()) return;
    headReported_ = true;
    const auto& head = parser_.get();
    handler.onHead(static_cast<int>(head.result_int()));
    for (const auto& field : head) handler.onHeader(view(field.name_string()), view(field.value()));
  }

 private:
  http::response_parser<HandlerBody> parser_;
  bool headReported_ = false;
};

bool headerNameIs(std::string_view name, std::string_view lowerName) {
  return beast::iequals(beast::string_view(name.data(), name.size()),
                        beast::string_view(lowerName.data(), lowerName.size()));
}

ResponseDecoder::ResponseDecoder() = default;
ResponseDecoder::~ResponseDecoder() = default;

bool ResponseDecoder::feed(std::string_view bytes, ResponseHandler& handler) {
  if (failed_) return false;
  if (pending_.empty()) {
    pending_.assign(parse(bytes, handler));
  } else {
    pending_.append(bytes);
    const std::size_t rest = parse(pending_, handler).size();
    pending_.erase(0, pending_.size() - rest);
  }
  if (pending_.size() > kHeadLimit) failed_ = true;
  return !failed_;
}

std::string_view ResponseDecoder::parse(std::string_view bytes, ResponseHandler& handler) {
  while (!bytes.empty()) {
    if (!response_) response_ = std::make_unique<Response>();
    auto& parser = response_->parser();
    parser.get().body() = &handler;
    beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec && ec != http::error::need_more) {
      failed_ = true;
      return {};
    }
    response_->reportHead(handler);
    if (parser.is_done()) {
      response_.reset();
      handler.onEnd();
      continue;
    }
    if (ec || used == 0) return bytes;  // the rest is incomplete
  }
  return bytes;
}

}  // namespace orvik::load
