#include "mcp/http/http_target.hpp"

#include <algorithm>
#include <boost/url/decode_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

namespace orvik::mcp {

namespace {

// One name or value of the query, percent-decoded with "+" as a space;
// nullopt when an escape is malformed. Refers to `s`.
std::optional<boost::urls::decode_view> decodeQueryPart(std::string_view s) {
  const auto encoded = boost::urls::make_pct_string_view(s);
  if (!encoded) return std::nullopt;
  boost::urls::encoding_opts plusAsSpace;
  plusAsSpace.space_as_plus = true;
  return boost::urls::decode_view(*encoded, plusAsSpace);
}

bool decodesTo(const boost::urls::decode_view& part, std::string_view text) {
  return std::equal(part.begin(), part.end(), text.begin(), text.end());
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
    if (name && decodesTo(*name, "sessionId")) {
      const auto value = decodeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (value) {
        out.sessionId.assign(value->begin(), value->end());
        break;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace orvik::mcp
