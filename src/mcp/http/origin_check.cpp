#include "mcp/http/origin_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <climits>
#include <cstdint>

namespace orvik::mcp {
namespace {

namespace urls = boost::urls;

constexpr std::string_view kMalformed = "cross-origin request refused: malformed Origin header";

// A host as compared: lower-case name, or the canonical text of an address.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool loopback = false;
  bool ipLiteral = false;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

template <class View>
std::optional<HostPort> hostPort(const View& v, std::uint16_t defaultPort) {
  HostPort hp;
  switch (v.host_type()) {
    case urls::host_type::ipv4: {
      auto a = v.host_ipv4_address();
      hp.host = a.to_string();
      hp.loopback = (a.to_uint() >> 24) == 127;
      hp.ipLiteral = true;
      break;
    }
    case urls::host_type::ipv6: {
      auto a = v.host_ipv6_address();
      hp.host = a.to_string();
      hp.loopback = a.is_loopback();
      hp.ipLiteral = true;
      break;
    }
    case urls::host_type::name:
      hp.host = lower(v.host_name());
      hp.loopback = hp.host == "localhost";
      break;
    default:  // ipvfuture, none
      return std::nullopt;
  }
  if (hp.host.empty()) return std::nullopt;
  if (!v.has_port()) {
    hp.port = defaultPort;
  } else {
    // An empty or out-of-range port is not a usable origin.
    std::string_view text = v.port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    hp.port = static_cast<std::uint16_t>(value);
  }
  return hp;
}

std::uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  return 80;
}

}  // namespace

std::optional<std::string> refuseOrigin(std::string_view origin, std::string_view host,
                                        std::span<const std::string> ownNames) {
  // Sandboxed frames, file pages and redirects send the opaque origin "null".
  if (origin == "null") return std::string("cross-origin request refused: opaque origin \"null\"");

  auto u = urls::parse_absolute_uri(origin);
  if (!u || !u->has_authority() || u->has_userinfo() || u->has_query() || u->has_fragment()) {
    return std::string(kMalformed);
  }
  if (!u->encoded_path().empty() && u->encoded_path() != "/") return std::string(kMalformed);
  auto from = hostPort(*u, defaultPort(lower(std::string(u->scheme()))));
  if (!from) return std::string(kMalformed);
  if (from->loopback) return std::nullopt;

  auto a = urls::parse_authority(host);
  if (!a || a->has_userinfo()) return std::string("cross-origin request refused: origin does not match Host");
  auto to = hostPort(*a, 80);
  if (!to || to->host != from->host || to->port != from->port) {
    return std::string("cross-origin request refused: origin does not match Host");
  }
  if (to->ipLiteral) return std::nullopt;
  const bool own =
      std::any_of(ownNames.begin(), ownNames.end(), [&](const std::string& n) { return lower(n) == to->host; });
  if (!own) return std::string("cross-origin request refused: Host names a host other than this machine");
  return std::nullopt;
}

std::vector<std::string> machineHostNames() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  std::string host = lower(name);
  return {host, host + ".local"};
}

}  // namespace orvik::mcp
