/*
 * Checks how JSON log records turn into console lines, first as plain strings and then through a
 * writer on a file descriptor. The formatting tests are tables: a record goes through
 * formatConsoleLine with a fixed working directory, and the result must match to the byte. A line
 * runs time, level, caller with its ">", message, then fields; absent parts are left out, except
 * time and level, which get placeholders. Times come out in the process's time zone, so tables
 * that show them pin it first. The writer tests capture real output and cover the environment
 * switch and failures.
 */
#include "zlog/console_format.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zlog/writer.hpp"

namespace orvik::zlog {
namespace {

using testing::CapturedFd;
using testing::ScopedEnv;
using testing::ScopedTimeZone;

// A bare member without braces or commas, so a case can put it between other members, at the end
// or alone; the joining commas belong to the case.
constexpr char kTime[] = R"("time":"2025-04-20T02:40:37Z")";

// The closing newline makes the text one complete record; the expected lines end in exactly one
// newline too.
std::string record(const std::string& members) { return "{" + members + "}\n"; }

// Covers the uncoloured layout. A caller is shown relative to the working directory: under "/src",
// "/src/zlog/a.cpp:12" becomes "zlog/a.cpp:12" and "/other/x.cpp:3" becomes "../other/x.cpp:3".
// The ">" belongs to the caller, so it stays when the message is empty and is missing when there
// is no caller.
TEST(ConsoleFormat, PlainRendering) {
  // Has to be set before any line is formatted: the expected times are UTC, and
  // "04:40:37.25+02:00" comes out as "02:40:37Z" only in this zone, two hours taken off and the
  // fraction cut.
  ScopedTimeZone tz("UTC0");
  struct Case {
    std::string name, json, expected;
  };
  // A std::string, because two string literals cannot be joined with +; this operand makes the
  // concatenations in the table compile.
  const std::string t = kTime;
  const Case cases[] = {
      {"all parts with error",
       record(R"("level":"info","error":"boom",)" + t + R"(,"caller":"/src/zlog/a.cpp:12","message":"started")"),
       "2025-04-20T02:40:37Z INF zlog/a.cpp:12 > started error=boom\n"},
      {"no message member", record(R"("level":"info",)" + t + R"(,"caller":"/src/a.cpp:1")"),
       "2025-04-20T02:40:37Z INF a.cpp:1 >\n"},
      {"empty message", record(R"("level":"warn",)" + t + R"(,"caller":"/src/a.cpp:1","message":"")"),
       "2025-04-20T02:40:37Z WRN a.cpp:1 >\n"},
      {"fields sorted with error first",
       record(R"("level":"info","zeta":"z","alpha":"a","error":"e",)" + t + R"(,"message":"m")"),
       "2025-04-20T02:40:37Z INF m error=e alpha=a zeta=z\n"},
      {"byte order of field names", record(R"("level":"info","b":1,"B":2,"_":3,"a":4,)" + t),
       "2025-04-20T02:40:37Z INF B=2 _=3 a=4 b=1\n"},
      {"quoted value", record(R"("level":"info","k":"a b","j":"ab",)" + t),
       "2025-04-20T02:40:37Z INF j=ab k=\"a b\"\n"},
      {"error value quoted too", record(R"("level":"error","error":"open x: no such file",)" + t),
       "2025-04-20T02:40:37Z ERR error=\"open x: no such file\"\n"},
      {"numbers as written", record(R"("level":"info","f":1.50,"e":1e+21,"n":-0,)" + t),
       "2025-04-20T02:40:37Z INF e=1e+21 f=1.50 n=-0\n"},
      {"literals and compound values",
       record(R"("level":"info","t":true,"z":null,"o":{"b":1,"a":[1,"x y",{"d":"<&>","c":false}]},)" + t),
       "2025-04-20T02:40:37Z INF o={\"a\":[1,\"x y\",{\"c\":false,\"d\":\"<&>\"}],\"b\":1} t=true z=null\n"},
      {"empty string value", record(R"("level":"info","k":"",)" + t), "2025-04-20T02:40:37Z INF k=\n"},
      {"missing time", record(R"("level":"info","message":"m")"), "<nil> INF m\n"},
      {"unparsable time kept", record(R"("level":"info","time":"yesterday")"), "yesterday INF\n"},
      {"time rewritten in local zone", record(R"("level":"info","time":"2025-04-20T04:40:37.25+02:00")"),
       "2025-04-20T02:40:37Z INF\n"},
      {"missing level", record(t), "2025-04-20T02:40:37Z ???\n"},
      {"level matched without case", record(R"("level":"WARN",)" + t), "2025-04-20T02:40:37Z WRN\n"},
      {"unknown level", record(R"("level":"verbose",)" + t), "2025-04-20T02:40:37Z VER\n"},
      {"short unknown level", record(R"("level":"x",)" + t), "2025-04-20T02:40:37Z X\n"},
      {"each level", record(R"("level":"trace",)" + t), "2025-04-20T02:40:37Z TRC\n"},
      {"debug", record(R"("level":"debug",)" + t), "2025-04-20T02:40:37Z DBG\n"},
      {"fatal", record(R"("level":"fatal",)" + t), "2025-04-20T02:40:37Z FTL\n"},
      {"panic", record(R"("level":"panic",)" + t), "2025-04-20T02:40:37Z PNC\n"},
      {"caller outside cwd", record(R"("level":"info",)" + t + R"(,"caller":"/other/x.cpp:3")"),
       "2025-04-20T02:40:37Z INF ../other/x.cpp:3 >\n"},
      {"relative caller unchanged", record(R"("level":"info",)" + t + R"(,"caller":"x.cpp:3")"),
       "2025-04-20T02:40:37Z INF x.cpp:3 >\n"},
      {"escaped message decoded", record(R"("level":"info",)" + t + R"(,"message":"a\"b\u00e9")"),
       "2025-04-20T02:40:37Z INF a\"bé\n"},
      {"escaped surrogate pair decoded", record(R"("level":"info",)" + t + R"(,"message":"\ud83d\ude80")"),
       "2025-04-20T02:40:37Z INF \xf0\x9f\x9a\x80\n"},
      {"duplicate member, later wins", record(R"("level":"info","k":1,"k":2,)" + t), "2025-04-20T02:40:37Z INF k=2\n"},
      {"white space around members", "{ \"level\" : \"info\" , \"time\" : \"2025-04-20T02:40:37Z\" }\n",
       "2025-04-20T02:40:37Z INF\n"},
  };
  for (const auto& c : cases) {
    auto line = formatConsoleLine(c.json, {.colour = false, .cwd = "/src"});
    // Must stop the test rather than carry on, since a refused record leaves no line to
    // dereference below.
    ASSERT_TRUE(line.ok()) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
}

// Colours depend on the level in two separate ways: the level tag has its own colour, and the
// message is bold for info and warn but plain for trace, debug and unknown levels. The tag lookup
// ignores case and the bold rule does not, so "INFO" gives a green INF with a plain message.
TEST(ConsoleFormat, Colours) {
  ScopedTimeZone tz("UTC0");
  const std::string grey = "\x1b[90m2025-04-20T02:40:37Z\x1b[0m";
  struct Case {
    std::string name, json, expected;
  };
  // Escape sequences are compared literally, so nesting order matters: an error value is bold
  // inside red and therefore ends in two resets, whereas an ordinary field colours only its name
  // and "=".
  const Case cases[] = {
      {"info with caller, message and fields",
       record(R"("level":"info","k":"v","error":"e",)" + std::string(kTime) +
              R"(,"caller":"/src/a.cpp:1","message":"m")"),
       grey + " \x1b[32mINF\x1b[0m \x1b[1ma.cpp:1\x1b[0m\x1b[36m >\x1b[0m \x1b[1mm\x1b[0m \x1b[36merror=\x1b[0m"
              "\x1b[31m\x1b[1me\x1b[0m\x1b[0m \x1b[36mk=\x1b[0mv\n"},
      {"trace is blue, message plain", record(R"("level":"trace",)" + std::string(kTime) + R"(,"message":"m")"),
       grey + " \x1b[34mTRC\x1b[0m m\n"},
      {"debug has no colour", record(R"("level":"debug",)" + std::string(kTime) + R"(,"message":"m")"),
       grey + " DBG m\n"},
      {"warn is yellow", record(R"("level":"warn",)" + std::string(kTime) + R"(,"message":"m")"),
       grey + " \x1b[33mWRN\x1b[0m \x1b[1mm\x1b[0m\n"},
      {"error, fatal, panic are red", record(R"("level":"panic",)" + std::string(kTime)),
       grey + " \x1b[31mPNC\x1b[0m\n"},
      {"unknown level uncoloured, message plain",
       record(R"("level":"notice",)" + std::string(kTime) + R"(,"message":"m")"), grey + " NOT m\n"},
      {"upper-case level is matched but its message not bold",
       record(R"("level":"INFO",)" + std::string(kTime) + R"(,"message":"m")"), grey + " \x1b[32mINF\x1b[0m m\n"},
      {"missing time is grey", record(R"("level":"fatal")"), "\x1b[90m<nil>\x1b[0m \x1b[31mFTL\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    auto line = formatConsoleLine(c.json, {.colour = true, .cwd = "/src"});
    ASSERT_TRUE(line.ok()) << c.name;
    EXPECT_EQ(*line, c.expected) << c.name;
  }
}

TEST(ConsoleFormat, Quoting) {
  struct Case {
    std::string input, expected;
  };
  // Some inputs are split into adjacent literals because a hex escape takes in every hex digit
  // after it: "\x8bb" would be read as one oversized character.
  const Case cases[] = {
      {"ab", "ab"},
      {"", ""},
      {"a=b,c;d!~", "a=b,c;d!~"},
      {"a b", R"("a b")"},
      {"say\"hi\"", R"("say\"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1b\x7f", R"("\x01\x1b\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable non-ASCII stays, but quoted
      {"\xff"
       "x",
       R"("\xffx")"},               // invalid UTF-8 byte
      {"\xc2\x85", R"("\u0085")"},  // C1 control
      {"a\xe2\x80\x8b"
       "b",
       R"("a\u200bb")"},                             // zero-width space
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // tag character
      {"\xf0\x9f\x9a\x80", "\"\xf0\x9f\x9a\x80\""},  // emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(quoteIfNeeded(c.input), c.expected) << c.input;
}

// Each input breaks a different rule: nothing at all, no JSON, an array at the top, a missing
// value, an unclosed object, text after the object, and a number with a leading zero.
TEST(ConsoleFormat, RejectsNonObject) {
  for (std::string bad : {"", "not json", "[1,2]", "{\"a\":}", "{\"a\":1", "{\"a\":1} x", "{\"a\":01}"}) {
    EXPECT_FALSE(formatConsoleLine(bad, {}).ok()) << bad;
  }
}

// Values may nest 64 levels below the record object; deeper records are refused.
TEST(ConsoleFormat, NestingLimit) {
  for (const std::size_t levels : {1, 63, 64, 65, 200}) {
    // Two levels give {"k":[[]]}: the record object itself is not counted, so 64 brackets pass and
    // 65 do not.
    const std::string json = R"({"k":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    EXPECT_EQ(formatConsoleLine(json, {}).ok(), levels <= 64) << levels;
  }
}

// NO_COLOR is read at every record: only a non-empty value turns colours off.
TEST(ConsoleWriter, NoColorReadAtEachRecord) {
  struct Step {
    std::optional<std::string> noColor;
    bool expectEsc;
  };
  // Going back and forth on a single writer would expose a value remembered from an earlier
  // record. "false" still turns colours off, since only emptiness counts.
  const Step steps[] = {{std::nullopt, true}, {"1", false}, {"", true}, {"false", false}, {std::nullopt, true}};
  CapturedFd out;
  ConsoleWriter writer(out.fd(), "/");
  // The capture returns everything written so far, so this offset cuts out the newest line;
  // without it, an earlier coloured line would hide a later plain one.
  std::size_t seen = 0;
  for (const auto& s : steps) {
    ScopedEnv env("NO_COLOR", s.noColor);
    ASSERT_FALSE(writer.write(record(R"("level":"info","message":"m")")));
    std::string all = out.text();
    std::string line = all.substr(seen);
    seen = all.size();
    EXPECT_EQ(line.find('\x1b') != std::string::npos, s.expectEsc) << (s.noColor ? *s.noColor : "<unset>");
  }
}

// A true result from write() means an error. Descriptor -1 makes the write itself fail, while
// malformed JSON must fail before a single byte reaches the output.
TEST(ConsoleWriter, ReportsFailures) {
  ConsoleWriter closed(-1, "/");
  EXPECT_TRUE(closed.write(record(R"("level":"info")")));
  CapturedFd out;
  ConsoleWriter writer(out.fd(), "/");
  EXPECT_TRUE(writer.write("not json\n"));
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace orvik::zlog
