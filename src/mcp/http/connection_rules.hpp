// What every client connection is held to, whatever it asks for: time
// limits, the request budget, the names this machine answers to and the
// access token.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/http/access_token.hpp"
#include "mcp/http/http_metrics.hpp"
#include "mcp/http/origin_check.hpp"

namespace orvik::mcp {

// How long a client may take, and how much the process holds for requests.
// A connection that passes a time limit is closed (a request cut short gets
// 408 first); an open event stream has no time limit.
struct ConnectionLimits {
  std::chrono::steady_clock::duration firstByte = std::chrono::seconds(10);  // a new connection's first request
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);       // between requests (keep-alive)
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);       // a head, from its first byte
  std::chrono::steady_clock::duration body = std::chrono::seconds(30);       // a declared body, after its head
  std::chrono::steady_clock::duration write = std::chrono::seconds(30);      // one reply
  // Request bodies, their parsed messages and replies being made, all
  // requests together.
  std::size_t requestBytes = 32 * 1024 * 1024;
};

// The largest request body taken, in bytes; larger ones get 413.
inline constexpr std::uint64_t kBodyLimit = 64 * 1024;

struct ConnectionRules {
  // Names that browsers may use for this machine in "Origin" and "Host"
  // (besides IP literals and loopback); by default its host name and that
  // name under ".local".
  std::vector<std::string> ownHostNames = machineHostNames();
  ConnectionLimits limits;
  // When set, every request on every path must carry
  // "Authorization: Bearer <token>"; others get 401 before anything else.
  std::optional<AccessToken> accessToken;
  // Where each reply is counted; none counts nothing. Must outlive the
  // connections.
  HttpMetrics* httpMetrics = nullptr;
};

}  // namespace orvik::mcp
