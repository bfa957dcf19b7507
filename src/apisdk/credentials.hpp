// Mutual-TLS credentials for the gateway connection, built from PEM files.
#pragma once

#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace orvik::apisdk {

// The dial option that carries the gateway connection's TLS credentials.
struct CredOption {
  std::shared_ptr<grpc::ChannelCredentials> creds;
};

// Credentials with the key pair from `appCrt` (certificate chain) and `appKey`
// as the only client certificate, and the certificates of `caCrt` as the only
// trusted roots. Every file is checked here, so that a missing, unreadable,
// non-PEM or mismatched file fails now with its name rather than later at
// handshake time.
Result<CredOption> BuildClientCredOption(const std::string& caCrt, const std::string& appKey,
                                         const std::string& appCrt);

}  // namespace orvik::apisdk
