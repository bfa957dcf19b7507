// The one conversion of gRPC status values into orvik::Error.
#pragma once

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::apisdk {

// Message of every call made after the gateway was closed, and of a second Close.
inline constexpr const char* kClientConnClosing = "grpc: the client connection is closing";

// Canonical name of a gRPC status code ("Unavailable", "Canceled"); "Code(n)"
// for numbers outside the known range.
std::string codeName(int code);

// "rpc error: code = <name> desc = <message>", with the status code as the
// error's code. No error for OK.
Error statusError(int code, std::string_view message);
Error statusError(const grpc::Status& status);

// The error of a call on, or a second Close of, a closed gateway.
Error closingError();

}  // namespace orvik::apisdk
