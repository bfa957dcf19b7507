/*
 * Turns the command line into a checked Options value. parseOptions starts from the defaults, lets
 * applyFlags work through the flag table, and then has crossCheck compare the finished values with
 * each other. A setter in the table judges only its own value; rules that span several flags wait
 * for crossCheck, so they hold whatever order the flags were given in. Refusals end in usage,
 * which does not return, so code after a check can rely on what was checked.
 */
#include "load/options.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "load/flags.hpp"
#include "load/streamable_wire.hpp"

namespace orvik::load {
namespace {

// from_chars skips no spaces, takes no leading plus and may stop early, so the end position is
// compared as well: "12x" parses as 12 but is refused. Empty text and numbers too large for int
// come back as an error code.
int intArg(const std::string& text, int lo, int hi, std::string_view flag) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    usage(
        (std::string(flag) + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)).c_str());
  }
  return v;
}

double secondsArg(const std::string& text, std::string_view flag) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The range test is negated as a whole so that NaN, which strtod accepts and which fails both
  // comparisons, is refused too.
  if (end == text.c_str() || *end != '\0' || !(v >= 0 && v <= 3600)) {
    usage((std::string(flag) + " wants seconds from 0 to 3600").c_str());
  }
  return v;
}

using Value = const std::string&;

// Rows marked false are switches whose setter ignores the value. Numeric setters pass the flag's
// name on so that the refusal can say which flag was wrong.
const Flag<Options> kFlags[] = {
    {"transport", true,
     [](Options& o, std::string_view, Value v) {
       if (v != "sse" && v != "streamable") usage("--transport is sse or streamable");
       o.transport = v == "sse" ? Transport::Sse : Transport::Streamable;
     }},
    {"path", true, [](Options& o, std::string_view, Value v) { o.path = v; }},
    {"stateless", false, [](Options& o, std::string_view, Value) { o.stateless = true; }},
    {"fixed-reply", false, [](Options& o, std::string_view, Value) { o.fixedReply = true; }},
    {"protocol-version", true, [](Options& o, std::string_view, Value v) { o.protocolVersion = v; }},
    {"host", true, [](Options& o, std::string_view, Value v) { o.host = v; }},
    {"port", true, [](Options& o, std::string_view f, Value v) { o.port = intArg(v, 1, 65535, f); }},
    {"sessions", true, [](Options& o, std::string_view f, Value v) { o.sessions = intArg(v, 0, 20000, f); }},
    {"concurrency", true, [](Options& o, std::string_view f, Value v) { o.concurrency = intArg(v, 1, 64, f); }},
    {"method", true, [](Options& o, std::string_view, Value v) { o.method = v; }},
    {"operation", true, [](Options& o, std::string_view, Value v) { o.operation = v; }},
    {"seconds", true, [](Options& o, std::string_view f, Value v) { o.seconds = secondsArg(v, f); }},
    {"warmup", true, [](Options& o, std::string_view f, Value v) { o.warmup = secondsArg(v, f); }},
    {"idle", true, [](Options& o, std::string_view f, Value v) { o.idle = intArg(v, 0, 50000, f); }},
    {"stalled", true, [](Options& o, std::string_view f, Value v) { o.stalled = intArg(v, 0, 1000, f); }},
    {"stall-posts", true, [](Options& o, std::string_view f, Value v) { o.stallPosts = intArg(v, 1, 100000, f); }},
    {"busy-poll", false, [](Options& o, std::string_view, Value) { o.busyPoll = true; }},
    {"pid", true, [](Options& o, std::string_view f, Value v) { o.pid = intArg(v, 1, 1 << 30, f); }},
    {"label", true, [](Options& o, std::string_view, Value v) { o.label = v; }},
};

// Checks the options against each other and fills in the default revision.
void crossCheck(Options& o) {
  if (o.method != "ping" && o.method != "tools/list" && o.method != "tools/call") {
    usage("--method is ping, tools/list or tools/call");
  }
  if (o.fixedReply && (o.transport != Transport::Streamable || !o.stateless)) {
    usage("--fixed-reply needs --transport streamable --stateless: fixed bytes set up no session");
  }
  if (o.transport == Transport::Sse) {
    // The default revision is filled in only on the other branch, so a non-empty one here was
    // given on the command line.
    if (o.stateless || !o.protocolVersion.empty())
      usage("--stateless and --protocol-version need --transport streamable");
  } else {
    if (o.idle > 0 || o.stalled > 0) usage("--idle and --stalled need --transport sse");
    // Spaces and line breaks delimit an HTTP request line, so a path holding one would change the
    // request's meaning.
    if (o.path.empty() || o.path.front() != '/' || o.path.find_first_of(" \r\n") != std::string::npos) {
      usage("--path must be an absolute path without spaces");
    }
    // Filled in before the checks below so that defaults pass through them too: --transport
    // streamable --stateless alone yields 2026-07-28 with the default method ping, and is refused
    // for that pair.
    if (o.protocolVersion.empty()) o.protocolVersion = o.stateless ? kPerRequestRevision : "2025-11-25";
    const bool perRequest = o.protocolVersion == kPerRequestRevision;
    if (!perRequest && !isSessionRevision(o.protocolVersion)) {
      usage("--protocol-version is 2025-03-26, 2025-06-18, 2025-11-25 or 2026-07-28");
    }
    if (perRequest && !o.stateless) usage("revision 2026-07-28 has no sessions: add --stateless");
    if (perRequest && o.method == "ping") usage("revision 2026-07-28 has no ping");
  }
  if (o.operation.find_first_of("\"\\") != std::string::npos) usage("--operation must not hold quotes or backslashes");
}

}  // namespace

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "mcp_load: %s\n", why);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  if (std::string refused = applyFlags(kFlags, argc, argv, o); !refused.empty()) usage(refused.c_str());
  crossCheck(o);
  return o;
}

}  // namespace orvik::load
