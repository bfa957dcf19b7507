// Reads an on/off setting, such as whether the service serves its metrics.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace orvik::settings {

// "on", "1", "true" or "yes" turn it on; "off", "0", "false" or "no" turn it
// off; in any letter case. Anything else, empty included, is refused with an
// error that says what is taken.
Result<bool> readSwitch(std::string_view value);

}  // namespace orvik::settings
