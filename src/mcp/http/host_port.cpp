/*
 * Takes authorities and ports apart: parseHostAndPort() turns text into a view, portOf() sorts
 * such a view's port into a form, and readPort() converts the digits.
 */
#include "mcp/http/host_port.hpp"

#include <boost/url/parse.hpp>
#include <charconv>

namespace orvik::mcp {

AuthorityPort portOf(const boost::urls::authority_view& authority) {
  if (!authority.has_port()) return {};
  const std::string_view digits = authority.port();
  // "host:" ends here: the colon alone makes has_port() true.
  if (digits.empty()) return {.form = AuthorityPort::Form::empty};
  // The grammar admits digits only, so what does not read is out of range.
  const auto number = readPort(digits);
  if (!number) return {.form = AuthorityPort::Form::outOfRange};
  return {.form = AuthorityPort::Form::number, .number = *number};
}

std::optional<std::uint16_t> readPort(std::string_view digits) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "80x" stops before the end, "70000" fits unsigned but not 16 bits, and a number too long for
  // unsigned sets ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<boost::urls::authority_view> parseHostAndPort(std::string_view text) {
  auto authority = boost::urls::parse_authority(text);
  if (!authority || authority->has_userinfo()) return std::nullopt;
  return *authority;
}

}  // namespace orvik::mcp
