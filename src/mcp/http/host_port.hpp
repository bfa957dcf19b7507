// Hosts and ports: the authority of an Origin or a Host header, and the
// address a listener binds to.
#pragma once

#include <boost/url/authority_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::mcp {

// An authority's port as its text reads.
struct AuthorityPort {
  enum class Form { absent, empty, outOfRange, number };
  Form form = Form::absent;
  std::uint16_t number = 0;  // when form is number
};

// The port of an authority Boost.URL parsed. Its own port_number() is not
// used: it wraps some values above 65535 ("99999" reads as 34463).
AuthorityPort portOf(const boost::urls::authority_view& authority);

// A port written in decimal digits (leading zeros allowed), 0 to 65535;
// nullopt for anything else, the empty text included.
std::optional<std::uint16_t> readPort(std::string_view digits);

// "host[:port]" by RFC 3986; nullopt when `text` is not that, also when it
// carries user information ("user@host:port"). Refers to `text`.
std::optional<boost::urls::authority_view> parseHostAndPort(std::string_view text);

// An address to listen on, read once: the listener binds it as it is.
struct ListenAddress {
  std::string text;        // as given; the listener's errors quote it
  std::string host;        // an address or a name, without brackets; empty: every address
  std::uint16_t port = 0;  // 0: a free port

  bool operator==(std::string_view other) const { return text == other; }
};

}  // namespace orvik::mcp
