// Lower-casing of UTF-8 text by the Unicode simple (one-to-one) case mapping.
#pragma once

#include <string>
#include <string_view>

namespace orvik::kit {

// Maps each character to its simple lower-case form; bytes that are not valid
// UTF-8 are kept as they are. Nothing else is normalised.
std::string toLowerSimple(std::string_view text);

}  // namespace orvik::kit
