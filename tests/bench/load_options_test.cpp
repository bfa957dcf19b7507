// The load tool's command line: what each flag sets, and the command lines it
// refuses (status 2 and the reason, before any load).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "load/options.hpp"

namespace orvik::load {
namespace {

// Takes the strings by value because argv needs writable characters that stay alive during the
// call. The program name goes in before any pointer is taken, since inserting moves the strings.
// It also counts towards argc: two arguments give an argc of 3.
Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mcp_load");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// Each row edits a default Options and compares it with the parsed one as a whole, so an option
// that no flag in the row named is expected to keep its default.
TEST(LoadOptionsTest, EachFlagSetsItsOptionAndALaterOneOverridesAnEarlier) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(Options&)> expect;  // applied to the defaults
  };
  const std::vector<Case> cases = {
      {{}, [](Options&) {}},
      {{"--host",        "10.0.0.2",   "--port",      "3001",      "--sessions",  "0",       "--concurrency", "64",
        "--method",      "tools/call", "--operation", "power-off", "--idle",      "50000",   "--stalled",     "1000",
        "--stall-posts", "1",          "--pid",       "42",        "--busy-poll", "--label", "orvik ping 8"},
       [](Options& o) {
         // Several values sit on the edge of their range: 0 sessions, a concurrency of 64 and 1
         // stall post are accepted here, while 65 and 0 stall posts are refused in the test below.
         o.host = "10.0.0.2";
         o.port = 3001;
         o.sessions = 0;
         o.concurrency = 64;
         o.method = "tools/call";
         o.operation = "power-off";
         o.idle = 50000;
         o.stalled = 1000;
         o.stallPosts = 1;
         o.pid = 42;
         o.busyPoll = true;
         o.label = "orvik ping 8";
       }},
      // As scripts/bench builds it: common flags first, a run's own after.
      {{"--seconds", "3", "--warmup", "1", "--label", "orvik", "--seconds", "1.5", "--warmup", "0.5", "--label",
        "orvik-stalled"},
       [](Options& o) {
         // The second --seconds replaces 3 with 1.5, which also shows that fractions are accepted
         // for times.
         o.seconds = 1.5;
         o.warmup = 0.5;
         o.label = "orvik-stalled";
       }},
      {{"--seconds", "0", "--warmup", "3600", "--busy-poll", "--busy-poll"},
       [](Options& o) {
         // Both ends of the range from 0 to 3600 are allowed, and repeating a switch that takes no
         // value is no error.
         o.seconds = 0;
         o.warmup = 3600;
         o.busyPoll = true;
       }},
      {{"--label", "--port", "--operation", "-"},
       [](Options& o) {
         // The word after a flag that wants a value is taken as it stands, even if it looks like a
         // flag. Here --port becomes the label and the port keeps its default.
         o.label = "--port";
         o.operation = "-";
       }},
      {{"--transport", "streamable"},
       [](Options& o) {
         o.transport = Transport::Streamable;
         // The revision follows from the other flags when none is named: 2025-11-25 with sessions,
         // 2026-07-28 with --stateless as in the next row.
         o.protocolVersion = "2025-11-25";
       }},
      {{"--transport", "streamable", "--stateless", "--path", "/mcp-stateless", "--method", "tools/call"},
       [](Options& o) {
         o.transport = Transport::Streamable;
         o.stateless = true;
         o.path = "/mcp-stateless";
         // The method has to be named here, because the default is ping and the revision that
         // --stateless selects has none. The test below refuses the same line without it.
         o.method = "tools/call";
         o.protocolVersion = "2026-07-28";
       }},
      {{"--transport", "streamable", "--stateless", "--protocol-version", "2025-03-26", "--method", "tools/list"},
       [](Options& o) {
         o.transport = Transport::Streamable;
         o.stateless = true;
         // A revision given by hand wins over the one --stateless would select.
         o.protocolVersion = "2025-03-26";
         o.method = "tools/list";
       }},
      // As scripts/bench loads the machine's HTTP limit.
      {{"--transport", "streamable", "--stateless", "--protocol-version", "2025-11-25", "--fixed-reply", "--method",
        "tools/list"},
       [](Options& o) {
         o.transport = Transport::Streamable;
         o.stateless = true;
         // Accepted only together with --transport streamable and --stateless; the last rows of
         // the test below leave out one or both.
         o.fixedReply = true;
         o.protocolVersion = "2025-11-25";
         o.method = "tools/list";
       }},
  };
  for (const Case& c : cases) {
    Options expected;
    c.expect(expected);
    EXPECT_TRUE(parse(c.args) == expected) << ::testing::PrintToString(c.args);
  }
}

// EXPECT_EXIT runs the parse in a child process, so a command line that is accepted and returns
// fails its row, and the test program survives the exit. The reason need only match part of
// standard error, which is why some rows give just the start of a message.
TEST(LoadOptionsTest, ABadCommandLineEndsWithStatus2AndTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // a regular expression for standard error
  };
  // The rows go from words that cannot be read, through values outside their range, to flags that
  // do not fit together. Numeric rows mostly step just past a bound, such as 20001 where 20000 is
  // the most, so a bound that moves has to be changed here too.
  const std::vector<Case> cases = {
      {{"--port"}, "mcp_load: missing value after --port"},
      {{"--sessions", "8", "--seconds"}, "mcp_load: missing value after --seconds"},
      {{"--prot", "3000"}, "mcp_load: unknown option --prot"},
      {{"--sess", "8"}, "mcp_load: unknown option --sess"},  // not taken for --sessions
      {{"8"}, "mcp_load: unknown option 8"},
      {{"-p", "3000"}, "mcp_load: unknown option -p"},
      {{"--busy-poll=1"}, "mcp_load: .*--busy-poll"},
      {{"--port", "0"}, "mcp_load: --port wants a whole number from 1 to 65535"},
      {{"--port", "3000x"}, "mcp_load: --port wants a whole number from 1 to 65535"},
      {{"--sessions", "20001"}, "mcp_load: --sessions wants a whole number from 0 to 20000"},
      {{"--concurrency", "65"}, "mcp_load: --concurrency wants a whole number from 1 to 64"},
      {{"--stall-posts", "0"}, "mcp_load: --stall-posts wants a whole number from 1 to 100000"},
      {{"--seconds", "3601"}, "mcp_load: --seconds wants seconds from 0 to 3600"},
      {{"--warmup", "-1"}, "mcp_load: --warmup wants seconds from 0 to 3600"},
      {{"--port", "0", "--sessions", "-1"}, "mcp_load: --port wants"},  // the first fault
      {{"--transport", "ws"}, "mcp_load: --transport is sse or streamable"},
      {{"--method", "resources/list"}, "mcp_load: --method is ping, tools/list or tools/call"},
      {{"--stateless"}, "mcp_load: --stateless and --protocol-version need --transport streamable"},
      {{"--transport", "streamable", "--idle", "1"}, "mcp_load: --idle and --stalled need --transport sse"},
      {{"--transport", "streamable", "--path", "mcp"}, "mcp_load: --path must be an absolute path without spaces"},
      {{"--transport", "streamable", "--protocol-version", "2024-11-05"}, "mcp_load: --protocol-version is "},
      {{"--transport", "streamable", "--protocol-version", "2026-07-28"},
       "mcp_load: revision 2026-07-28 has no sessions: add --stateless"},
      {{"--transport", "streamable", "--stateless"}, "mcp_load: revision 2026-07-28 has no ping"},
      {{"--operation", "a\"b"}, "mcp_load: --operation must not hold quotes or backslashes"},
      {{"--fixed-reply"}, "mcp_load: --fixed-reply needs --transport streamable --stateless"},
      {{"--transport", "streamable", "--fixed-reply"},
       "mcp_load: --fixed-reply needs --transport streamable --stateless"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(2), c.reason) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace orvik::load
