/*
 * Decides from the arguments whether to serve or to print something, and composes the texts for
 * the latter. Nothing here prints or exits: parseCommandLine() returns a command or a usage error,
 * and versionText() and helpText() return strings that end in a newline. The help text mixes names
 * and paths taken from constants with facts typed in as prose, and the prose has to be kept in
 * step by hand.
 */
#include "settings/command_line.hpp"

#include "apisdk/settings.hpp"
#include "settings/service_settings.hpp"
#include "settings/session_key_file.hpp"
#include "settings/version.hpp"

namespace orvik::settings {
namespace {

// The message holds the program's name, the reason and the usage line, with a final newline, so it
// can be printed as it stands.
Error usageError(std::string_view why) {
  return Error(std::string(kProgramName) + ": " + std::string(why) + "\nUsage: " + kProgramName +
               " [--help | --version]\n");
}

}  // namespace

Result<Command> parseCommandLine(int argc, const char* const* argv) {
  // argc counts the program's own name, so 1 means no arguments; 0, which a caller of exec can
  // bring about, is treated the same.
  if (argc <= 1) return Command::Serve;
  // "--help --version" makes argc 3 and is refused rather than having one of the two win. Past
  // this line argc is exactly 2, so argv[1] exists.
  if (argc > 2) return usageError("takes at most one argument");
  const std::string_view arg = argv[1];
  if (arg == "--version") return Command::PrintVersion;
  if (arg == "--help") return Command::PrintHelp;
  // Arguments are matched whole and by case, so "-h", "--Help" and an empty argument all end here.
  return usageError("unknown argument \"" + std::string(arg) + "\"");
}

std::string versionText() { return std::string(kProgramName) + " " + kVersion + "\n"; }

// The log file is a parameter because, unlike the other paths shown, it is not read from a
// constant here.
std::string helpText(std::string_view logFile) {
  std::string socket = apisdk::RuntimeSocketPath;
  if (socket.starts_with("unix://")) socket.erase(0, 7);
  std::string text;
  text += "Usage: " + std::string(kProgramName) + " [--help | --version]\n";
  // The port and the protocol revisions are plain text here; changing kDefaultListenAddress does
  // not change the port named in this paragraph.
  text +=
      "\n"
      "Serves the orvik_power tool to MCP clients over HTTP, by default on port 3000 of\n"
      "every address: Streamable HTTP at /mcp (revisions 2025-03-26 to 2026-07-28) and\n"
      "the older SSE form (GET /sse, POST /message?sessionId=...).\n"
      "Without arguments it serves until stopped (SIGTERM or SIGINT).\n"
      "\n"
      "Fixed paths:\n";
  // Starting with a std::string makes the + signs join text; two plain character pointers cannot
  // be added.
  text += "  " + std::string(apisdk::APPCertPath) + ", " + apisdk::APPKeyPath + "\n";
  text += "      this application's certificate and key for the device API (mutual TLS)\n";
  text += "  " + std::string(apisdk::CAPath) + "\n      the device API gateway's CA\n";
  text += "  " + socket + "\n      the device API gateway (gRPC)\n";
  text += "  " + std::string(logFile) + "\n      the log file (rotated, gzip); records go to standard output too\n";
  text += "\nEnvironment (all optional):\n";
  // Variable names come from the constants, so renaming one there carries over to the help.
  text += "  " + std::string(kListenEnv) + "=HOST:PORT\n";
  text += "      listen address instead of \"" + std::string(kDefaultListenAddress) +
          "\" (all addresses),\n"
          "      e.g. 127.0.0.1:3000 (local clients or a reverse proxy only) or [::1]:3000\n";
  text += "  " + std::string(kTokenFileEnv) + "=PATH\n";
  text +=
      "      every request must carry \"Authorization: Bearer <token>\", the token being\n"
      "      the file's content (one trailing newline dropped); the file must be owned by\n"
      "      the service's user with no group or other permissions (0600 or 0400)\n";
  text += "  " + std::string(kAllowedOperationsEnv) + "=NAME,NAME,...\n";
  // The operation names are written out here, while readAllowedOperations() takes the list in its
  // errors from kit::operationNameList(). A new operation therefore needs this text changed too,
  // including the "all five".
  text +=
      "      the only operations the orvik_power tool may perform (default: all five):\n"
      "      power-off, reboot, query-led-status, led-off, led-on; others are refused\n"
      "      without a device call and left out of the tool's schema, e.g.\n"
      "      query-led-status,led-off,led-on (the LED only, never the power)\n";
  text += "  " + std::string(kConfirmOperationsEnv) + "=NAME,NAME,...\n";
  text +=
      "      operations that need a person's confirmation before the tool performs them,\n"
      "      e.g. power-off,reboot (default: none); each must be one the service may perform.\n"
      "      The client asks the person (MCP elicitation on /mcp, revisions 2025-06-18 on);\n"
      "      declined, cancelled or unanswered: not performed. Clients that cannot ask\n"
      "      (the SSE form, 2025-03-26, no elicitation declared) are refused\n";
  text += "  " + std::string(kConfirmTimeoutEnv) + "=SECONDS\n";
  // The range and the default are typed in, so a change to either has to be repeated here.
  text += "      how long a confirmation is awaited, 1 to 3600 (default 50)\n";
  text += "  " + std::string(kConfirmUnaskableEnv) + "=refuse|allow\n";
  text +=
      "      allow: clients that cannot ask a person have those operations performed\n"
      "      unconfirmed (headless automation you trust); refuse (the default)\n";
  text += "  " + std::string(kMetricsEnv) + "=on|off\n";
  text +=
      "      on: GET /metrics answers Prometheus metrics (text format 0.0.4): MCP operations,\n"
      "      tool and device calls, HTTP requests and refusals, open connections and streams,\n"
      "      buffered bytes, dropped log records, the process; it needs the access token\n"
      "      when one is set. Off (the default): there is no /metrics and nothing is counted\n";
  text += "  " + std::string(kStateDirectoryEnv) + "=DIR (the unit's StateDirectory=, /var/lib/orvik-mcp)\n";
  // The file's name comes from its constant, but the mode and the effect on sessions are prose to
  // be kept true by hand.
  text += "      DIR/" + std::string(kSessionKeyFileName) +
          " (made on the first start, 0600) authenticates the /mcp session ids,\n"
          "      so that sessions outlive a restart; unset, they end with the process\n";
  text += "  " + std::string(apisdk::kGatewayAddressEnv) + "=ADDRESS\n";
  text += "      a plain-text gRPC address of the device API instead of the socket (development)\n";
  // The unit name and exit statuses are what administrators and scripts go by; a change to either
  // belongs here as well.
  text +=
      "\n"
      "systemd unit: orvik-mcp.service\n"
      "  systemctl enable --now orvik-mcp; journalctl -u orvik-mcp\n"
      "  settings go in a drop-in: systemctl edit orvik-mcp\n"
      "\n"
      "Exit status: 0 after a stop by SIGTERM or SIGINT; 2 on a usage or settings error,\n"
      "or when listening or serving fails.\n";
  return text;
}

}  // namespace orvik::settings
