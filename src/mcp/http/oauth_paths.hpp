// The OAuth discovery documents' paths, apart from their answers, so that
// what only classifies a path needs nothing of the connection.
#pragma once

#include <array>
#include <string_view>

namespace orvik::mcp {

// Each also takes the paths below it.
inline constexpr std::array<std::string_view, 2> kOAuthDiscoveryPaths = {"/.well-known/oauth-protected-resource",
                                                                         "/.well-known/oauth-authorization-server"};

// Whether `path` (percent-decoded) is one of the discovery paths or below one.
constexpr bool isOAuthDiscoveryPath(std::string_view path) {
  for (std::string_view tree : kOAuthDiscoveryPaths) {
    if (path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/')) return true;
  }
  return false;
}

}  // namespace orvik::mcp
