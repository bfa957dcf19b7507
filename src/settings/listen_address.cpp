#include "settings/listen_address.hpp"

#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <string>

namespace orvik::settings {
namespace {

Error invalid(std::string_view address, std::string_view why) {
  return Error("listen address \"" + std::string(address) + "\": " + std::string(why) +
               "; expected HOST:PORT such as 127.0.0.1:3000, [::1]:3000, localhost:3000 or :3000 (every address)");
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

Error checkListenAddress(std::string_view address) {
  if (address.empty()) return invalid(address, "empty");
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return invalid(address, "missing port");
  const std::string_view host = address.substr(0, colon);
  if (host.find(':') != std::string_view::npos && host.find_first_not_of("0123456789abcdefABCDEF:.") == host.npos) {
    return invalid(address, "an IPv6 address must be in brackets");
  }

  auto authority = boost::urls::parse_authority(address);
  if (!authority) return invalid(address, "not a host and port");
  if (authority->has_userinfo()) return invalid(address, "not a host and port");

  const std::string_view port = authority->port();
  if (port.empty()) return invalid(address, "missing port");
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size() || number > 65535) {
    return invalid(address, "port out of range 1-65535");
  }
  if (number == 0) return invalid(address, "port 0 would pick a different port at each start");

  switch (authority->host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      return {};
    case boost::urls::host_type::name:
      for (char c : std::string_view(authority->encoded_host())) {
        if (!isHostNameChar(c)) return invalid(address, "not a host name or IP address");
      }
      return {};
    default:
      return invalid(address, "not a host name or IP address");
  }
}

}  // namespace orvik::settings
