// The load tool's command line.
#pragma once

#include <string>

namespace orvik::load {

enum class Transport { Sse, Streamable };

struct Options {
  Transport transport = Transport::Sse;
  std::string path = "/mcp";    // Streamable HTTP only
  bool stateless = false;       // Streamable HTTP only
  bool fixedReply = false;      // stateless Streamable HTTP only: every response is the same bytes
  std::string protocolVersion;  // Streamable HTTP only; set by parseOptions
  std::string host = "127.0.0.1";
  int port = 3000;
  int sessions = 8;
  int concurrency = 1;
  std::string method = "ping";
  std::string operation = "query-led-status";
  double seconds = 10;
  double warmup = 1;
  int idle = 0;
  int stalled = 0;
  int stallPosts = 8000;  // enough to fill the kernel's socket buffers (4 MiB) and then the queue
  bool busyPoll = false;
  int pid = 0;
  std::string label;

  friend bool operator==(const Options&, const Options&) = default;
};

// Reads the command line; ends the process with status 2 and a reason on a
// bad option.
Options parseOptions(int argc, char** argv);

// Ends the process with status 2 and the reason on standard error.
[[noreturn]] void usage(const char* why);

}  // namespace orvik::load
