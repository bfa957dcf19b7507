// Fixed settings of the device-API gateway connection.
#pragma once

namespace orvik::apisdk {

// PEM file with the certificates the client trusts for the gateway's certificate.
inline constexpr const char* CAPath = "/qivapp/run/certs/box.crt";
// PEM file with this application's certificate chain.
inline constexpr const char* APPCertPath = "/qivapp/run/certs/app.crt";
// PEM file with this application's private key.
inline constexpr const char* APPKeyPath = "/qivapp/run/certs/app.key";
// gRPC target of the gateway: a unix socket.
inline constexpr const char* RuntimeSocketPath = "unix:///qivapp/run/sys/qiv-apis.socket";

// When set and not empty, its value replaces RuntimeSocketPath and the
// connection goes without transport security.
inline constexpr const char* kGatewayAddressEnv = "QIVAPP_API_GATEWAY_ADDRESS";

}  // namespace orvik::apisdk
