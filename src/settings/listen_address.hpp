// Checks a listen address given by the operator before anything is opened.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "mcp/http/host_port.hpp"

namespace orvik::settings {

// Reads "HOST:PORT" as the HTTP listener takes it: HOST empty (every
// address), an IPv4 address, an IPv6 address in brackets, or a host name of
// letters, digits, dots and hyphens; PORT a decimal number from 1 to 65535.
// The error says what is wrong with the text and shows valid forms.
Result<mcp::ListenAddress> readListenAddress(std::string_view address);

// readListenAddress's error, if any.
Error checkListenAddress(std::string_view address);

}  // namespace orvik::settings
