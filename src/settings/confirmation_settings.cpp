/*
 * Turns three text settings into typed values; each function returns either the value or an error
 * that quotes the text at fault. The operation list is parsed by readAllowedOperations and then
 * compared with the policy already in force.
 */
#include "settings/confirmation_settings.hpp"

#include <charconv>
#include <string>

#include "settings/allowed_operations.hpp"

namespace orvik::settings {

Result<kit::ConfirmationPolicy> readConfirmOperations(std::string_view value, const kit::OperationPolicy& allowed) {
  auto named = readAllowedOperations(value);
  if (!named) return named.error();
  kit::ConfirmationPolicy policy;
  for (kit::Operation op : kit::kOperations) {
    // Walking kOperations rather than the text means the entry reported is the first in that
    // table's order, not in the order written.
    if (!named->allows(op)) continue;
    if (!allowed.allows(op)) {
      return Error("\"" + std::string(kit::operationName(op)) +
                   "\" is not among the operations this service may perform (ORVIK_MCP_ALLOWED_OPERATIONS); "
                   "name only those it may perform");
    }
    policy.require(op);
  }
  return policy;
}

Result<std::chrono::seconds> readConfirmTimeout(std::string_view value) {
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The end test refuses "50s", where from_chars stops at the s with 50 already parsed. A leading
  // space or plus sign fails outright.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 1 ||
      seconds > kMaxConfirmTimeout.count()) {
    return Error("\"" + std::string(value) + "\" is not a number of seconds from 1 to " +
                 std::to_string(kMaxConfirmTimeout.count()));
  }
  return std::chrono::seconds(seconds);
}

Result<bool> readConfirmUnaskable(std::string_view value) {
  if (value == "allow") return true;
  if (value == "refuse") return false;
  return Error("\"" + std::string(value) + "\" is neither allow nor refuse");
}

}  // namespace orvik::settings
