// The stand-in's command line: what the scripts and the test fixtures pass,
// and the reasons it refuses others.
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::boxsim {
namespace {

// The options as one line of text, faults in method order:
// "unix:///s tls a b c led=on streams=3 ready=r | Shutdown=14:busy+0ms".
std::string describe(const SimOptions& o) {
  // Empty fields still leave their separators, so an insecure line without certificate paths has
  // four spaces between insecure and led=.
  std::string text = o.listen + (o.insecure ? " insecure " : " tls ") + o.cert + " " + o.key + " " + o.ca +
                     " led=" + (o.powerLed ? "on" : "off") + " streams=" + std::to_string(o.streamCount) +
                     " ready=" + o.readyFile + " |";
  // The expected strings list faults by method name, whatever the flag order: BoxService/QueryInfo
  // comes before Shutdown although it was given last.
  for (const auto& [method, fault] : o.faults) {
    text += " " + method + "=";
    // A fault may hold just a delay. It then prints nothing between = and +, as in
    // FindNewStream=+0ms, which also shows that a zero delay is still recorded.
    if (fault.failure) text += std::to_string(fault.failure->error_code()) + ":" + fault.failure->error_message();
    text += "+" + std::to_string(fault.delay.count()) + "ms";
  }
  return text;
}

TEST(SimOptionsTest, TheCommandLinesOfTheScriptsAndFixturesRead) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The first case fixes the defaults: led on, 3 streams, no ready file. A failure splits at the
  // first = and then at the first colon, so QueryInfo=2:a=b:c means code 2 with the text a=b:c.
  // Codes may be names or numbers, a missing text becomes "injected failure", and --fail and
  // --delay for one method merge into one entry.
  const std::vector<Case> cases = {
      {{"--listen", "unix:///qivapp/run/sys/qiv-apis.socket", "--cert", "g.crt", "--key", "g.key", "--ca", "box.crt"},
       "unix:///qivapp/run/sys/qiv-apis.socket tls g.crt g.key box.crt led=on streams=3 ready= |"},
      {{"--ready-file", "/tmp/r", "--listen", "127.0.0.1:0", "--insecure"},
       "127.0.0.1:0 insecure    led=on streams=3 ready=/tmp/r |"},
      {{"--listen", "h:1", "--insecure", "--power-led", "off", "--stream-count", "1000"},
       "h:1 insecure    led=off streams=1000 ready= |"},
      {{"--listen", "h:1", "--insecure", "--fail", "Shutdown=Unavailable:appliance busy", "--fail",
        "FindNewStream=7:not for you", "--fail", "BoxService/QueryInfo=Internal"},
       "h:1 insecure    led=on streams=3 ready= | BoxService/QueryInfo=13:injected failure+0ms "
       "FindNewStream=7:not for you+0ms Shutdown=14:appliance busy+0ms"},
      {{"--listen", "h:1", "--insecure", "--delay", "QueryInfo=20000", "--fail", "QueryInfo=2:a=b:c", "--delay",
        "FindNewStream=0"},
       "h:1 insecure    led=on streams=3 ready= | FindNewStream=+0ms QueryInfo=2:a=b:c+20000ms"},
      // A later flag overrides an earlier one, a later fault of a method too.
      {{"--listen", "h:1", "--listen", "h:2", "--insecure", "--insecure", "--power-led", "off", "--power-led", "on",
        "--delay", "Shutdown=5", "--delay", "Shutdown=6"},
       "h:2 insecure    led=on streams=3 ready= | Shutdown=+6ms"},
  };
  for (const Case& c : cases) {
    auto opts = parseOptions(c.args);
    // A failed ASSERT leaves the whole test, which keeps *opts below from being read when it holds
    // an error.
    ASSERT_TRUE(opts) << ::testing::PrintToString(c.args) << ": " << opts.error().message();
    EXPECT_EQ(describe(*opts), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(SimOptionsTest, ABadCommandLineIsRefusedWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // A bad flag is reported ahead of a missing required one. That is why --power-led dim gets its
  // own reason although neither --insecure nor certificates are given, and why the last case names
  // --delay although --listen is absent. Status codes 0 and 17 lie just outside gRPC's failure
  // codes 1 to 16.
  const std::vector<Case> cases = {
      {{}, "--listen is required"},
      {{"--listen", "unix:///s", "--cert", "c", "--key", "k"}, "--cert, --key and --ca are required unless --insecure"},
      {{"--listen", "h:1", "--insecure", "--listen"}, "missing value after --listen"},
      {{"--listen", "h:1", "--insecure", "--fial", "Shutdown=1"}, "unknown option --fial"},
      {{"--listen", "h:1", "--insecure", "--ready", "/tmp/r"}, "unknown option --ready"},  // not --ready-file
      {{"--listen", "h:1", "--insecure", "extra"}, "unknown option extra"},
      {{"--listen", "h:1", "--power-led", "dim"}, "--power-led takes on or off"},
      {{"--listen", "h:1", "--stream-count", "-1"}, "--stream-count takes a number"},
      {{"--listen", "h:1", "--fail", "Shutdown"}, "--fail takes METHOD=CODE[:TEXT]"},
      {{"--listen", "h:1", "--fail", "=14"}, "--fail takes METHOD=CODE[:TEXT]"},
      {{"--listen", "h:1", "--fail", "Shutdown=0"}, "--fail: unknown status code in Shutdown=0"},
      {{"--listen", "h:1", "--fail", "Shutdown=17"}, "--fail: unknown status code in Shutdown=17"},
      {{"--listen", "h:1", "--fail", "Shutdown=Busy:x"}, "--fail: unknown status code in Shutdown=Busy:x"},
      {{"--listen", "h:1", "--delay", "Shutdown=soon"}, "--delay takes METHOD=MILLISECONDS"},
      {{"--delay", "Shutdown=soon", "--fail", "Shutdown"}, "--delay takes METHOD=MILLISECONDS"},  // the first fault
  };
  for (const Case& c : cases) {
    auto opts = parseOptions(c.args);
    // error() may be read only when parsing failed, so an accepted command line has to stop the
    // test here.
    ASSERT_FALSE(opts) << ::testing::PrintToString(c.args);
    // Reasons are compared whole, including the echoed argument, so rewording a message in the
    // parser means changing this table too.
    EXPECT_EQ(opts.error().message(), c.reason) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace orvik::boxsim
