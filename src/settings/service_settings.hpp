// The service's opt-in settings, read from the environment at start. Unset
// variables leave the fixed behaviour: every address on port 3000, no token.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "kit/confirmation_policy.hpp"
#include "kit/operation_policy.hpp"
#include "mcp/http/access_token.hpp"
#include "mcp/http/host_port.hpp"

namespace orvik::settings {

inline constexpr const char* kListenEnv = "ORVIK_MCP_LISTEN";
inline constexpr const char* kTokenFileEnv = "ORVIK_MCP_TOKEN_FILE";
inline constexpr const char* kAllowedOperationsEnv = "ORVIK_MCP_ALLOWED_OPERATIONS";
inline constexpr const char* kMetricsEnv = "ORVIK_MCP_METRICS";
inline constexpr const char* kConfirmOperationsEnv = "ORVIK_MCP_CONFIRM_OPERATIONS";
inline constexpr const char* kConfirmTimeoutEnv = "ORVIK_MCP_CONFIRM_TIMEOUT";
inline constexpr const char* kConfirmUnaskableEnv = "ORVIK_MCP_CONFIRM_UNASKABLE";
inline constexpr const char* kDefaultListenAddress = ":3000";

struct ServiceSettings {
  // Must equal readListenAddress(kDefaultListenAddress).
  mcp::ListenAddress listenAddress{kDefaultListenAddress, "", 3000};
  // When set, every request must present it.
  std::optional<mcp::AccessToken> accessToken;
  // The power tool's operations this service may perform; all five unless set.
  kit::OperationPolicy allowedOperations;
  // Whether /metrics is served and the service counts for it; off unless set.
  bool metrics = false;
  // The operations that need a person's confirmation (none unless set), and
  // whether clients that cannot ask are let through.
  kit::ConfirmationPolicy confirmation;
  // How long a confirmation is awaited.
  std::chrono::seconds confirmTimeout{50};
};

// Returns a variable's value, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Reads the settings; a variable that is set (even to nothing) must be
// valid, else the error names it and what is wrong, and the service must not
// start. The token file must be owned by `serviceUser`.
Result<ServiceSettings> readServiceSettings(const EnvironmentLookup& lookup, uid_t serviceUser);

// From this process's environment, for this process's effective user.
Result<ServiceSettings> readServiceSettings();

}  // namespace orvik::settings
