/*
 * Starts from the default settings, overrides a field only when its variable is set, and stops at
 * the first value refused. Each text goes to a reader for its kind, and the reader's error is
 * prefixed with the variable's name. Only a null from the lookup counts as unset.
 */
#include "settings/service_settings.hpp"

#include <unistd.h>

#include <cstdlib>

#include "settings/allowed_operations.hpp"
#include "settings/confirmation_settings.hpp"
#include "settings/listen_address.hpp"
#include "settings/switch_setting.hpp"
#include "settings/token_file.hpp"

namespace orvik::settings {

Result<ServiceSettings> readServiceSettings(const EnvironmentLookup& lookup, uid_t serviceUser) {
  ServiceSettings settings;
  if (const char* listen = lookup(kListenEnv)) {
    auto address = readListenAddress(listen);
    if (!address) return Error(std::string(kListenEnv) + ": " + address.error().message());
    settings.listenAddress = std::move(*address);
  }
  if (const char* path = lookup(kTokenFileEnv)) {
    // open would answer an empty path with a plain "No such file or directory", which hides the
    // real slip.
    if (*path == '\0') return Error(std::string(kTokenFileEnv) + ": set but empty; name the access token file");
    auto token = readTokenFile(path, serviceUser);
    if (!token) return Error(std::string(kTokenFileEnv) + ": " + token.error().message());
    settings.accessToken = std::move(*token);
  }
  if (const char* operations = lookup(kAllowedOperationsEnv)) {
    auto policy = readAllowedOperations(operations);
    if (!policy) return Error(std::string(kAllowedOperationsEnv) + ": " + policy.error().message());
    settings.allowedOperations = *policy;
  }
  if (const char* metrics = lookup(kMetricsEnv)) {
    auto on = readSwitch(metrics);
    if (!on) return Error(std::string(kMetricsEnv) + ": " + on.error().message());
    settings.metrics = *on;
  }
  // After the operation policy, which it is checked against.
  if (const char* operations = lookup(kConfirmOperationsEnv)) {
    // When the operations variable is unset, this checks against the default policy.
    auto confirmation = readConfirmOperations(operations, settings.allowedOperations);
    if (!confirmation) return Error(std::string(kConfirmOperationsEnv) + ": " + confirmation.error().message());
    // This replaces the whole confirmation policy, allowUnaskable included, so it must stay ahead
    // of the block below that sets that flag.
    settings.confirmation = *confirmation;
  }
  if (const char* timeout = lookup(kConfirmTimeoutEnv)) {
    auto seconds = readConfirmTimeout(timeout);
    if (!seconds) return Error(std::string(kConfirmTimeoutEnv) + ": " + seconds.error().message());
    settings.confirmTimeout = *seconds;
  }
  if (const char* unaskable = lookup(kConfirmUnaskableEnv)) {
    auto allow = readConfirmUnaskable(unaskable);
    if (!allow) return Error(std::string(kConfirmUnaskableEnv) + ": " + allow.error().message());
    settings.confirmation.allowUnaskable = *allow;
  }
  return settings;
}

Result<ServiceSettings> readServiceSettings() {
  // The effective user is the one whose rights apply when files are opened and who owns the files
  // this process creates, so ownership is compared with it and not with the real user.
  return readServiceSettings([](const char* name) { return std::getenv(name); }, ::geteuid());
}

}  // namespace orvik::settings
