// Dialling the gateway: a blocking, cancellable wait for a ready connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "apisdk/connection.hpp"
#include "apisdk/credentials.hpp"
#include "apisdk/settings.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orvik::apisdk {

// Where and how to dial. The defaults are the service's fixed settings; tests
// point them elsewhere.
struct DialOptions {
  // gRPC target used with TLS when the address override is not set.
  std::string target = RuntimeSocketPath;
  // Reconnect backoff while the gateway can't be reached; zero keeps gRPC's
  // standard values (1 s initial, 120 s at most).
  std::chrono::milliseconds initialBackoff{0};
  std::chrono::milliseconds maxBackoff{0};
};

// What dialConn dials: the address of kGatewayAddressEnv when it is set and
// not empty, else `options.target`.
std::string gatewayTarget(const DialOptions& options = {});

// Dials `options.target` with `cred`, or, when kGatewayAddressEnv is set and
// not empty, that address in plain text. Blocks until the connection is ready,
// retrying with backoff while the gateway can't be reached or its certificate
// doesn't verify; ends early only when `ctx` is cancelled, with the context's
// error. Errors that show before any attempt come back at once.
Result<std::shared_ptr<Connection>> dialConn(const Context& ctx, const CredOption& cred,
                                             const DialOptions& options = {});

}  // namespace orvik::apisdk
