/*
 * Splits the value at commas, trims each piece and adds the operation it names to a policy that
 * starts out empty. The first bad entry ends the reading with an error, so a partly filled policy
 * does not get out.
 */
#include "settings/allowed_operations.hpp"

#include <string>

namespace orvik::settings {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const auto first = text.find_first_not_of(kBlanks);
  // Needed for blank text, since substr() throws when given npos as its start.
  if (first == std::string_view::npos) return {};
  // For " led-on " the first and last positions are 1 and 6, which gives 6 characters.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

Result<kit::OperationPolicy> readAllowedOperations(std::string_view value) {
  // Checked ahead of the loop, which would call a blank value an empty entry.
  if (trimmed(value).empty()) {
    return Error("set but empty; name the operations this service may perform, among " + kit::operationNameList());
  }
  auto policy = kit::OperationPolicy::only({});
  std::size_t start = 0;
  while (true) {
    const auto comma = value.find(',', start);
    const std::string_view entry =
        trimmed(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (entry.empty()) {
      return Error("empty entry in \"" + std::string(value) + "\"; separate the names by single commas");
    }
    const auto op = kit::operationNamed(entry);
    if (!op) {
      return Error("unknown operation \"" + std::string(entry) + "\"; the operations are " + kit::operationNameList());
    }
    policy.allow(*op);
    if (comma == std::string_view::npos) return policy;
    // After "led-on," start is 7, the length of the value; substr() allows that and yields an
    // empty entry, which the next round refuses.
    start = comma + 1;
  }
}

}  // namespace orvik::settings
