/*
 * Decides whether a request's Origin may use this server, and supplies the machine names that
 * decision can rest on. Origin and Host are both reduced by hostPort to a comparable host and
 * port; the checks then run from the origin alone, to its match with Host, to whether the matched
 * name belongs to this machine. An empty result means allowed, a string is the reason for refusal.
 */
#include "mcp/http/origin_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <climits>
#include <cstdint>

#include "base/ascii.hpp"
#include "mcp/http/host_port.hpp"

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

// Both sides of the comparison pass through here, so differing spellings of one address or name
// compare equal. Returns nullopt for a host or port that cannot be compared.
std::optional<HostPort> hostPort(const urls::authority_view& v, std::uint16_t defaultPort) {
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
      hp.host = ascii::lower(v.host_name());
      hp.loopback = hp.host == "localhost";
      break;
    default:  // ipvfuture, none
      return std::nullopt;
  }
  if (hp.host.empty()) return std::nullopt;
  // An empty or out-of-range port is not a usable origin.
  const AuthorityPort port = portOf(v);
  if (port.form == AuthorityPort::Form::absent) {
    hp.port = defaultPort;
  } else if (port.form == AuthorityPort::Form::number) {
    hp.port = port.number;
  } else {
    return std::nullopt;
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
  auto from = hostPort(u->authority(), defaultPort(ascii::lower(u->scheme())));
  if (!from) return std::string(kMalformed);
  if (from->loopback) return std::nullopt;

  auto a = parseHostAndPort(host);
  if (!a) return std::string("cross-origin request refused: origin does not match Host");
  auto to = hostPort(*a, 80);
  if (!to || to->host != from->host || to->port != from->port) {
    return std::string("cross-origin request refused: origin does not match Host");
  }
  // An address typed as such involves no name lookup, so it cannot have been rebound; names go on
  // to the check against ownNames.
  if (to->ipLiteral) return std::nullopt;
  const bool own =
      std::any_of(ownNames.begin(), ownNames.end(), [&](const std::string& n) { return ascii::lower(n) == to->host; });
  if (!own) return std::string("cross-origin request refused: Host names a host other than this machine");
  return std::nullopt;
}

std::vector<std::string> machineHostNames() {
  // The array is zeroed and one byte longer than the size passed on, so the name stays terminated
  // even if gethostname fills all it was given.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  std::string host = ascii::lower(name);
  return {host, host + ".local"};
}

}  // namespace orvik::mcp
