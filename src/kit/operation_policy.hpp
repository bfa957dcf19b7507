// The power tool's five operations, and the owner's choice of those this
// service may perform on the appliance.
#pragma once

#include <array>
#include <bitset>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::kit {

enum class Operation { PowerOff, Reboot, QueryLedStatus, LedOff, LedOn };

// The five, in the order the tool's schema lists them.
inline constexpr std::array<Operation, 5> kOperations = {
    Operation::PowerOff, Operation::Reboot, Operation::QueryLedStatus, Operation::LedOff, Operation::LedOn};

// "power-off", "reboot", "query-led-status", "led-off", "led-on".
std::string_view operationName(Operation op);

// The operation with exactly this name (lower case, no blanks), if any.
std::optional<Operation> operationNamed(std::string_view name);

// "power-off, reboot, query-led-status, led-off, led-on": for messages.
std::string operationNameList();

class OperationPolicy {
 public:
  // Every operation allowed: the service's behaviour without a policy set.
  OperationPolicy() { allowed_.set(); }
  // Only these (none when empty).
  static OperationPolicy only(std::initializer_list<Operation> ops);

  void allow(Operation op) { allowed_.set(index(op)); }
  bool allows(Operation op) const { return allowed_.test(index(op)); }
  bool allowsAll() const { return allowed_.all(); }
  // The allowed names, in kOperations order.
  std::vector<std::string> allowedNames() const;

  friend bool operator==(const OperationPolicy&, const OperationPolicy&) = default;

 private:
  static std::size_t index(Operation op) { return static_cast<std::size_t>(op); }
  std::bitset<kOperations.size()> allowed_;
};

}  // namespace orvik::kit
