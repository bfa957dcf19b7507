/*
 * Maps operations to their fixed names and back, and lists the names a policy allows. Parsing and
 * listing walk kOperations and take each name from operationName, so all of them share one
 * spelling and one order.
 */
#include "kit/operation_policy.hpp"

namespace orvik::kit {

std::string_view operationName(Operation op) {
  switch (op) {
    case Operation::PowerOff:
      return "power-off";
    case Operation::Reboot:
      return "reboot";
    case Operation::QueryLedStatus:
      return "query-led-status";
    case Operation::LedOff:
      return "led-off";
    case Operation::LedOn:
      return "led-on";
  }
  // Reached only by a value outside the enum, which gets an empty name.
  return {};
}

std::optional<Operation> operationNamed(std::string_view name) {
  for (Operation op : kOperations) {
    if (operationName(op) == name) return op;
  }
  return std::nullopt;
}

std::string operationNameList() {
  std::string list;
  for (Operation op : kOperations) {
    if (!list.empty()) list += ", ";
    list += operationName(op);
  }
  return list;
}

OperationPolicy OperationPolicy::only(std::initializer_list<Operation> ops) {
  OperationPolicy policy;
  // The default constructor allows everything, so the set is emptied before the listed operations
  // are added.
  policy.allowed_.reset();
  for (Operation op : ops) policy.allow(op);
  return policy;
}

std::vector<std::string> OperationPolicy::allowedNames() const {
  std::vector<std::string> names;
  for (Operation op : kOperations) {
    if (allows(op)) names.emplace_back(operationName(op));
  }
  return names;
}

}  // namespace orvik::kit
