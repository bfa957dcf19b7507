// Reads the operation policy: which of the power tool's operations this
// service may perform on the appliance.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "kit/operation_policy.hpp"

namespace orvik::settings {

// `value` is a comma-separated list of operation names (power-off, reboot,
// query-led-status, led-off, led-on), each written exactly so, with spaces or
// tabs around it ignored; a name given twice counts once. Refused, with an
// error that says why and lists the names: a value without any name (empty
// or blank), an empty entry (",,", or a comma at either end), or a name that
// is not one of the five (in another case, too).
Result<kit::OperationPolicy> readAllowedOperations(std::string_view value);

}  // namespace orvik::settings
