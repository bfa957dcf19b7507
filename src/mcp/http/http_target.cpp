#include "mcp/http/http_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvik::mcp {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one name or value of the query, "+" as a space; nullopt
// when an escape is malformed.
std::optional<std::string> decodeQueryPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<RequestTarget> parseTarget(std::string_view target) {
  // Only the path must be well-formed. The query takes no part in routing and
  // is read pair by pair: characters that a strict URL grammar refuses there
  // are kept, and a pair that cannot be decoded is passed over.
  const std::size_t question = target.find('?');
  const std::string_view pathPart = target.substr(0, question);
  auto u = boost::urls::parse_origin_form(pathPart);
  if (!u) u = boost::urls::parse_absolute_uri(pathPart);
  if (!u) return std::nullopt;
  RequestTarget out;
  out.path = u->path();
  if (question == std::string_view::npos) return out;

  std::string_view query = target.substr(question + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const auto name = decodeQueryPart(pair.substr(0, eq));
    if (name && *name == "sessionId") {
      const auto value =
          eq == std::string_view::npos ? std::optional<std::string>("") : decodeQueryPart(pair.substr(eq + 1));
      if (value) {
        out.sessionId = *value;
        break;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace orvik::mcp
