/*
 * Checks how a gRPC status becomes an Error: the number is kept as code(), and the message is
 * built from the code's name and the status text.
 */
#include "apisdk/status.hpp"

#include <gtest/gtest.h>

namespace orvik::apisdk {
namespace {

TEST(StatusError, NamesEveryCanonicalCode) {
  struct Case {
    int code;
    const char* name;
  };
  // Codes 0 to 16 have names; a number outside that range, on either side, is rendered as Code(n).
  const Case cases[] = {
      {0, "OK"},
      {1, "Canceled"},
      {2, "Unknown"},
      {3, "InvalidArgument"},
      {4, "DeadlineExceeded"},
      {5, "NotFound"},
      {6, "AlreadyExists"},
      {7, "PermissionDenied"},
      {8, "ResourceExhausted"},
      {9, "FailedPrecondition"},
      {10, "Aborted"},
      {11, "OutOfRange"},
      {12, "Unimplemented"},
      {13, "Internal"},
      {14, "Unavailable"},
      {15, "DataLoss"},
      {16, "Unauthenticated"},
      {17, "Code(17)"},
      {-1, "Code(-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(codeName(c.code), c.name) << c.code;
}

TEST(StatusError, RendersCodeNameAndMessage) {
  Error err = statusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to connect to all addresses"));
  EXPECT_EQ(err.message(), "rpc error: code = Unavailable desc = failed to connect to all addresses");
  EXPECT_EQ(err.code(), 14);

  // An empty text still keeps the "desc = " part, with its trailing space.
  EXPECT_EQ(statusError(13, "").message(), "rpc error: code = Internal desc = ");
}

// An OK status gives an Error that tests false, so callers can convert any status and then check
// it.
TEST(StatusError, OkIsNoError) { EXPECT_FALSE(statusError(grpc::Status::OK)); }

TEST(StatusError, ClosingErrorIsCanceled) {
  Error err = closingError();
  EXPECT_EQ(err.message(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
  EXPECT_EQ(err.code(), 1);
}

}  // namespace
}  // namespace orvik::apisdk
