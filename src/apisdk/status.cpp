/*
 * Turns gRPC codes and statuses into the error text and code that the clients report; the other
 * overloads all end in the two-argument statusError.
 */
#include "apisdk/status.hpp"

#include <array>

namespace orvik::apisdk {

// The code is the index into the table, so the order of the names must not change: 14 gives
// "Unavailable", while 17 and -1 fall outside and give "Code(17)" and "Code(-1)".
std::string codeName(int code) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (code < 0 || code >= static_cast<int>(kNames.size())) return "Code(" + std::to_string(code) + ")";
  return kNames[code];
}

Error statusError(int code, std::string_view message) {
  if (code == grpc::StatusCode::OK) return Error();
  std::string text = "rpc error: code = " + codeName(code) + " desc = ";
  text += message;
  return Error(std::move(text), code);
}

Error statusError(const grpc::Status& status) { return statusError(status.error_code(), status.error_message()); }

// Carries code 1, so its text starts "rpc error: code = Canceled desc = ".
Error closingError() { return statusError(grpc::StatusCode::CANCELLED, kClientConnClosing); }

}  // namespace orvik::apisdk
