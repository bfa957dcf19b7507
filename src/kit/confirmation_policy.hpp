// The owner's choice of the operations that need a person's confirmation
// before the power tool performs them, and what happens with clients that
// cannot ask a person.
#pragma once

#include <bitset>
#include <chrono>
#include <initializer_list>
#include <string_view>

#include "kit/operation_policy.hpp"
#include "mcp/model/tool.hpp"
#include "mcp/protocol/confirmation.hpp"

namespace orvik::kit {

class ConfirmationPolicy {
 public:
  // Nothing needs confirmation: the service's behaviour without the setting.
  ConfirmationPolicy() = default;
  static ConfirmationPolicy of(std::initializer_list<Operation> ops, bool allowUnaskable = false);

  void require(Operation op) { required_.set(index(op)); }
  bool needs(Operation op) const { return required_.test(index(op)); }
  bool any() const { return required_.any(); }
  // The names needing confirmation, in kOperations order.
  std::vector<std::string> requiredNames() const;

  // Whether a client that cannot ask a person may still have these operations
  // performed (headless automation the owner trusts). Off unless set.
  bool allowUnaskable = false;

  friend bool operator==(const ConfirmationPolicy&, const ConfirmationPolicy&) = default;

 private:
  static std::size_t index(Operation op) { return static_cast<std::size_t>(op); }
  std::bitset<kOperations.size()> required_;
};

// What the person is shown before `op`: the operation and its consequence,
// in the tool's two languages.
std::string confirmationMessage(Operation op);

// The failure form (error flag set, no error) for `op` not performed because
// it was not confirmed (`outcome`): says so and why.
mcp::ToolReply unconfirmedReply(Operation op, mcp::ConfirmationOutcome outcome);

}  // namespace orvik::kit
