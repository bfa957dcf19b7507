/*
 * Checks the command line from both ends: what parseCommandLine makes of the arguments, and what
 * versionText and helpText print. Parsing yields either a Command or a usage error whose full text
 * is compared. The help text is searched for fragments instead, so its wording may change as long
 * as the paths, variables and unit stay named.
 */
#include "settings/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/version.hpp"

namespace orvik::settings {
namespace {

// argv starts with the program name, as in main, so the first real argument is argv[1].
struct ArgumentsCase {
  std::vector<const char*> argv;
  std::optional<Command> command;  // nothing: a usage error
  std::string error;               // the usage error's first line
};

TEST(CommandLineTest, OnlyNoArgumentVersionAndHelpAreTaken) {
  const ArgumentsCase cases[] = {
      {{"orvik-mcp"}, Command::Serve, ""},
      {{"orvik-mcp", "--version"}, Command::PrintVersion, ""},
      {{"orvik-mcp", "--help"}, Command::PrintHelp, ""},
      {{"orvik-mcp", "--verbose"}, std::nullopt, R"(orvik-mcp: unknown argument "--verbose")"},
      {{"orvik-mcp", "-h"}, std::nullopt, R"(orvik-mcp: unknown argument "-h")"},
      {{"orvik-mcp", "--Version"}, std::nullopt, R"(orvik-mcp: unknown argument "--Version")"},
      {{"orvik-mcp", "--version=1"}, std::nullopt, R"(orvik-mcp: unknown argument "--version=1")"},
      {{"orvik-mcp", ""}, std::nullopt, R"(orvik-mcp: unknown argument "")"},
      {{"orvik-mcp", "serve"}, std::nullopt, R"(orvik-mcp: unknown argument "serve")"},
      {{"orvik-mcp", "--help", "--version"}, std::nullopt, "orvik-mcp: takes at most one argument"},
      {{"orvik-mcp", "--version", "x"}, std::nullopt, "orvik-mcp: takes at most one argument"},
  };
  for (const auto& c : cases) {
    // The vector has no null pointer after its last element, unlike main's argv, so the parser has
    // to go by the count alone.
    const auto command = parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    // A label for failures only. The size check keeps the case with just a program name from
    // reading past the vector, and a case with two arguments is labelled by its first.
    const std::string args = c.argv.size() > 1 ? c.argv[1] : "(none)";
    if (c.command) {
      ASSERT_TRUE(command) << args << ": " << command.error().message();
      EXPECT_EQ(*command, *c.command) << args;
      continue;
    }
    ASSERT_FALSE(command) << args;
    // The usage line is the same for each refusal, so it is added here and the table holds only
    // what differs.
    EXPECT_EQ(command.error().message(), c.error + "\nUsage: orvik-mcp [--help | --version]\n") << args;
  }
}

// A count of zero comes with a null vector here, so the parser may not read even argv[0] before
// checking the count.
TEST(CommandLineTest, NoArgumentVectorAtAllServes) {
  const auto command = parseCommandLine(0, nullptr);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, Command::Serve);
}

TEST(CommandLineTest, VersionNamesTheProgramAndTheProjectVersion) {
  EXPECT_EQ(versionText(), std::string("orvik-mcp ") + kVersion + "\n");
  // An empty version would still satisfy the comparison above, as "orvik-mcp \n", so it is ruled
  // out separately.
  EXPECT_STRNE(kVersion, "");
}

// The log path is handed in and must turn up in the text. The socket's entry ends in a newline, so
// nothing may follow that path on its line.
TEST(CommandLineTest, HelpNamesThePathsTheVariablesAndTheUnit) {
  const std::string help = helpText("/qivapp/var/logs/mcp-app.log");
  for (const char* expected :
       {"Usage: orvik-mcp [--help | --version]\n", "/qivapp/run/certs/app.crt", "/qivapp/run/certs/app.key",
        "/qivapp/run/certs/box.crt", "/qivapp/run/sys/qiv-apis.socket\n", "/qivapp/var/logs/mcp-app.log",
        "ORVIK_MCP_LISTEN=HOST:PORT", "ORVIK_MCP_TOKEN_FILE=PATH", "Authorization: Bearer <token>",
        "QIVAPP_API_GATEWAY_ADDRESS=ADDRESS", "orvik-mcp.service", "journalctl -u orvik-mcp", "STATE_DIRECTORY=DIR",
        "ORVIK_MCP_METRICS=on|off", "/metrics", "DIR/session-key"}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected << " missing from:\n" << help;
  }
  // Paths are to be shown bare, without a URL scheme in front.
  EXPECT_EQ(help.find("unix://"), std::string::npos) << help;
  EXPECT_TRUE(help.ends_with("\n"));
}

}  // namespace
}  // namespace orvik::settings
