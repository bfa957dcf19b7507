// Reads the settings of the person's confirmation: which operations need it,
// how long a confirmation may be awaited, and whether clients that cannot ask
// a person are let through.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "kit/confirmation_policy.hpp"
#include "kit/operation_policy.hpp"

namespace orvik::settings {

// The wait's bound when unset: below the 60 s that clients commonly allow a
// request before they give up on it.
inline constexpr std::chrono::seconds kDefaultConfirmTimeout{50};
inline constexpr std::chrono::seconds kMaxConfirmTimeout{3600};

// `value` is written as for readAllowedOperations, and each name must be one
// that `allowed` lets the tool perform (a confirmation of an operation never
// performed would only mislead); refused with an error naming the entry.
Result<kit::ConfirmationPolicy> readConfirmOperations(std::string_view value, const kit::OperationPolicy& allowed);

// Whole seconds, from 1 to kMaxConfirmTimeout.
Result<std::chrono::seconds> readConfirmTimeout(std::string_view value);

// "allow": clients that cannot ask a person have the operations performed
// unconfirmed; "refuse" (the default): they are refused.
Result<bool> readConfirmUnaskable(std::string_view value);

}  // namespace orvik::settings
