#include "apisdk/dial.hpp"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cstdlib>

#include "apisdk/status.hpp"

namespace orvik::apisdk {
namespace {

// How often a dial looks at its context while the channel has not changed state.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

grpc::ChannelArguments channelArguments(const DialOptions& options) {
  grpc::ChannelArguments args;
  // The gateway owns its connection: a closed gateway must not leave its
  // subchannel behind for a later one in the process-wide pool.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  if (options.initialBackoff.count() > 0) {
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, static_cast<int>(options.initialBackoff.count()));
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(options.initialBackoff.count()));
  }
  if (options.maxBackoff.count() > 0) {
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, static_cast<int>(options.maxBackoff.count()));
  }
  return args;
}

Error waitUntilReady(const Context& ctx, grpc::Channel& channel, const std::string& target) {
  for (bool first = true;; first = false) {
    if (ctx.cancelled()) return ctx.err();
    auto state = channel.GetState(/*try_to_connect=*/true);
    if (state == GRPC_CHANNEL_READY) return Error();
    // Only a channel that could never be made (an unusable target) is shut
    // down before anyone closed it, or failed before its first attempt: a
    // working channel starts idle. No later attempt can succeed.
    if (state == GRPC_CHANNEL_SHUTDOWN || (first && state == GRPC_CHANNEL_TRANSIENT_FAILURE)) {
      return statusError(grpc::StatusCode::UNAVAILABLE, "grpc: cannot dial target \"" + target + "\"");
    }
    channel.WaitForStateChange(state, std::chrono::system_clock::now() + kCancelPoll);
  }
}

// The plain-text address that replaces the fixed target, if one is set.
const char* gatewayAddressOverride() {
  const char* override = std::getenv(kGatewayAddressEnv);
  return override != nullptr && *override != '\0' ? override : nullptr;
}

}  // namespace

std::string gatewayTarget(const DialOptions& options) {
  const char* override = gatewayAddressOverride();
  return override != nullptr ? override : options.target;
}

Result<std::shared_ptr<Connection>> dialConn(const Context& ctx, const CredOption& cred, const DialOptions& options) {
  const bool plainText = gatewayAddressOverride() != nullptr;
  const std::string target = gatewayTarget(options);
  std::shared_ptr<grpc::ChannelCredentials> creds = plainText ? grpc::InsecureChannelCredentials() : cred.creds;
  if (!creds) return Error("grpc: no transport security set (use BuildClientCredOption)");

  auto channel = grpc::CreateCustomChannel(target, creds, channelArguments(options));
  if (Error err = waitUntilReady(ctx, *channel, target)) return err;
  return std::make_shared<Connection>(std::move(channel));
}

}  // namespace orvik::apisdk
