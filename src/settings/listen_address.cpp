/*
 * Checks an operator's HOST:PORT text and splits it into the parts the listener needs. Two slips,
 * a missing port and an IPv6 address without brackets, are looked for by hand; the shared grammar
 * then parses the text, and the port and the kind of host are judged in turn.
 */
#include "settings/listen_address.hpp"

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

Result<mcp::ListenAddress> readListenAddress(std::string_view address) {
  if (address.empty()) return invalid(address, "empty");
  // These come first: the grammar alone would call both "not a host and port".
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return invalid(address, "missing port");
  const std::string_view host = address.substr(0, colon);
  // For "::1" the last colon leaves the host ":", all address characters, so it is refused here.
  // The bracket in "[::1]:3000" fails the character test and the text goes on to the parser.
  if (host.find(':') != std::string_view::npos && host.find_first_not_of("0123456789abcdefABCDEF:.") == host.npos) {
    return invalid(address, "an IPv6 address must be in brackets");
  }

  const auto authority = mcp::parseHostAndPort(address);
  if (!authority) return invalid(address, "not a host and port");
  const mcp::AuthorityPort port = mcp::portOf(*authority);
  switch (port.form) {
    // "[::1]" has colons inside its brackets, so the search for a colon above does not notice that
    // its port is missing.
    case mcp::AuthorityPort::Form::absent:
    case mcp::AuthorityPort::Form::empty:
      return invalid(address, "missing port");
    case mcp::AuthorityPort::Form::outOfRange:
      return invalid(address, "port out of range 1-65535");
    case mcp::AuthorityPort::Form::number:
      break;
  }
  if (port.number == 0) return invalid(address, "port 0 would pick a different port at each start");

  switch (authority->host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      break;
    // An empty host, as in ":3000", gives the loop nothing to refuse.
    case boost::urls::host_type::name:
      // Percent escapes are refused too: the listener resolves the name as
      // written.
      for (char c : std::string_view(authority->encoded_host())) {
        if (!isHostNameChar(c)) return invalid(address, "not a host name or IP address");
      }
      break;
    default:
      return invalid(address, "not a host name or IP address");
  }
  // encoded_host_address leaves out the brackets of an IPv6 host, so "[::1]:3000" yields ::1 and
  // 3000.
  return mcp::ListenAddress{std::string(address), std::string(authority->encoded_host_address()), port.number};
}

Error checkListenAddress(std::string_view address) {
  auto parsed = readListenAddress(address);
  return parsed ? Error() : parsed.error();
}

}  // namespace orvik::settings
