/*
 * Matches the whole text, folded to lower case, against two short word lists, so "YES" is taken
 * but "on " with a space is not, and the error quotes the text as written.
 */
#include "settings/switch_setting.hpp"

#include <string>

#include "base/ascii.hpp"

namespace orvik::settings {

Result<bool> readSwitch(std::string_view value) {
  constexpr std::string_view kTaken = "on or off (or 1/0, true/false, yes/no)";
  if (value.empty()) return Error("set but empty; use " + std::string(kTaken));
  const std::string word = ascii::lower(value);
  if (word == "on" || word == "1" || word == "true" || word == "yes") return true;
  if (word == "off" || word == "0" || word == "false" || word == "no") return false;
  return Error("\"" + std::string(value) + "\" is not a switch; use " + std::string(kTaken));
}

}  // namespace orvik::settings
