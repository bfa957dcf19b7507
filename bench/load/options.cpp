#include "load/options.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "load/streamable_wire.hpp"

namespace orvik::load {
namespace {

int intArg(const char* text, int lo, int hi, const char* flag) {
  int v = 0;
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
    usage(
        (std::string(flag) + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)).c_str());
  }
  return v;
}

double secondsArg(const char* text, const char* flag) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0 && v <= 3600)) {
    usage((std::string(flag) + " wants seconds from 0 to 3600").c_str());
  }
  return v;
}

}  // namespace

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "mcp_load: %s\n", why);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--busy-poll") {
      o.busyPoll = true;
      continue;
    }
    if (flag == "--stateless") {
      o.stateless = true;
      continue;
    }
    if (i + 1 >= argc) usage(("missing value after " + std::string(flag)).c_str());
    const char* v = argv[++i];
    if (flag == "--transport") {
      if (std::string_view(v) != "sse" && std::string_view(v) != "streamable")
        usage("--transport is sse or streamable");
      o.transport = std::string_view(v) == "sse" ? Transport::Sse : Transport::Streamable;
    } else if (flag == "--path")
      o.path = v;
    else if (flag == "--protocol-version")
      o.protocolVersion = v;
    else if (flag == "--host")
      o.host = v;
    else if (flag == "--port")
      o.port = intArg(v, 1, 65535, argv[i - 1]);
    else if (flag == "--sessions")
      o.sessions = intArg(v, 0, 20000, argv[i - 1]);
    else if (flag == "--concurrency")
      o.concurrency = intArg(v, 1, 64, argv[i - 1]);
    else if (flag == "--method")
      o.method = v;
    else if (flag == "--operation")
      o.operation = v;
    else if (flag == "--seconds")
      o.seconds = secondsArg(v, argv[i - 1]);
    else if (flag == "--warmup")
      o.warmup = secondsArg(v, argv[i - 1]);
    else if (flag == "--idle")
      o.idle = intArg(v, 0, 50000, argv[i - 1]);
    else if (flag == "--stalled")
      o.stalled = intArg(v, 0, 1000, argv[i - 1]);
    else if (flag == "--stall-posts")
      o.stallPosts = intArg(v, 1, 100000, argv[i - 1]);
    else if (flag == "--pid")
      o.pid = intArg(v, 1, 1 << 30, argv[i - 1]);
    else if (flag == "--label")
      o.label = v;
    else
      usage(("unknown option " + std::string(flag)).c_str());
  }
  if (o.method != "ping" && o.method != "tools/list" && o.method != "tools/call") {
    usage("--method is ping, tools/list or tools/call");
  }
  if (o.transport == Transport::Sse) {
    if (o.stateless || !o.protocolVersion.empty())
      usage("--stateless and --protocol-version need --transport streamable");
  } else {
    if (o.idle > 0 || o.stalled > 0) usage("--idle and --stalled need --transport sse");
    if (o.path.empty() || o.path.front() != '/' || o.path.find_first_of(" \r\n") != std::string::npos) {
      usage("--path must be an absolute path without spaces");
    }
    if (o.protocolVersion.empty()) o.protocolVersion = o.stateless ? kPerRequestRevision : "2025-11-25";
    const bool perRequest = o.protocolVersion == kPerRequestRevision;
    if (!perRequest && !isSessionRevision(o.protocolVersion)) {
      usage("--protocol-version is 2025-03-26, 2025-06-18, 2025-11-25 or 2026-07-28");
    }
    if (perRequest && !o.stateless) usage("revision 2026-07-28 has no sessions: add --stateless");
    if (perRequest && o.method == "ping") usage("revision 2026-07-28 has no ping");
  }
  if (o.operation.find_first_of("\"\\") != std::string::npos) usage("--operation must not hold quotes or backslashes");
  return o;
}

}  // namespace orvik::load
