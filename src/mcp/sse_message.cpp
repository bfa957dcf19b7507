#include "mcp/sse_message.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace orvik::mcp {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks the syntax and counts the values without building anything.
class ValueCounter {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using ErrorCode = boost::json::error_code;
  using StringView = boost::json::string_view;

  bool on_document_begin(ErrorCode&) { return true; }
  bool on_document_end(ErrorCode&) { return true; }
  bool on_object_begin(ErrorCode& ec) { return count(ec); }
  bool on_object_end(std::size_t, ErrorCode&) { return true; }
  bool on_array_begin(ErrorCode& ec) { return count(ec); }
  bool on_array_end(std::size_t, ErrorCode&) { return true; }
  bool on_key_part(StringView, std::size_t, ErrorCode&) { return true; }
  bool on_key(StringView, std::size_t, ErrorCode&) { return true; }
  bool on_string_part(StringView, std::size_t, ErrorCode&) { return true; }
  bool on_string(StringView, std::size_t, ErrorCode& ec) { return count(ec); }
  bool on_number_part(StringView, ErrorCode&) { return true; }
  bool on_int64(std::int64_t, StringView, ErrorCode& ec) { return count(ec); }
  bool on_uint64(std::uint64_t, StringView, ErrorCode& ec) { return count(ec); }
  bool on_double(double, StringView, ErrorCode& ec) { return count(ec); }
  bool on_bool(bool, ErrorCode& ec) { return count(ec); }
  bool on_null(ErrorCode& ec) { return count(ec); }
  bool on_comment_part(StringView, ErrorCode&) { return true; }
  bool on_comment(StringView, ErrorCode&) { return true; }

  std::size_t values = 0;

 private:
  bool count(ErrorCode& ec) {
    if (++values <= kMaxJsonValues) return true;
    ec = boost::json::error::exception;
    return false;
  }
};

}  // namespace

std::string endpointEvent(std::string_view url) {
  std::string out = "event: endpoint\ndata: ";
  out.append(url).append("\r\n\r\n");
  return out;
}

std::string messageEvent(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 24);
  out.append("event: message\ndata: ").append(json).append("\n\n");
  return out;
}

std::string messageUrl(std::string_view messagePath, std::string_view sessionId) {
  std::string out(messagePath);
  out.append("?sessionId=").append(sessionId);
  return out;
}

std::string newSessionId() {
  // Draws from getrandom(); sets the version and variant bits.
  boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

JsonScan scanFirstJsonValue(std::string_view body) {
  boost::json::parse_options opts;
  opts.max_depth = 10000;          // the parser keeps its own stack; the body limit bounds it
  opts.allow_invalid_utf8 = true;  // not the transport's business; dispatch judges the content
  boost::json::basic_parser<ValueCounter> p(opts);
  boost::system::error_code ec;
  // Not more to come: a bare number at the very end is complete.
  const std::size_t used = p.write_some(false, body.data(), body.size(), ec);
  JsonScan scan;
  scan.values = p.handler().values;
  if (scan.values > kMaxJsonValues) {
    scan.tooManyValues = true;
    return scan;
  }
  if (ec || !p.done()) return scan;
  std::string_view value = body.substr(0, used);
  while (!value.empty() && isJsonSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isJsonSpace(value.back())) value.remove_suffix(1);
  scan.value = value;
  return scan;
}

std::optional<std::string_view> firstJsonValue(std::string_view body) { return scanFirstJsonValue(body).value; }

}  // namespace orvik::mcp
