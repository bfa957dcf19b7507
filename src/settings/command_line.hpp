// The service's command line: no argument serves; --version and --help print
// and exit; anything else is a usage error (exit status 2).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::settings {

enum class Command { Serve, PrintVersion, PrintHelp };

// The error's message is the whole text for standard error, ending in a
// newline, and points at --help.
Result<Command> parseCommandLine(int argc, const char* const* argv);

// "orvik-mcp 1.0.0\n".
std::string versionText();

// Usage, the fixed paths, the environment variables and the systemd unit.
// `logFile` is the log file's path.
std::string helpText(std::string_view logFile);

}  // namespace orvik::settings
