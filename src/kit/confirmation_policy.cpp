/*
 * Builds the set of operations that need a person's confirmation, and words the two texts around
 * it: the question asked before an operation and the failure reply when it was not confirmed. The
 * policy is a bit set filled through require and read back in a fixed order. Questions and reasons
 * come from switches over enum values, each giving text in English and Chinese.
 */
#include "kit/confirmation_policy.hpp"

#include <string>

#include "kit/power_tool.hpp"

namespace orvik::kit {

// A repeated operation sets the same bit again, and an empty list gives a policy that asks for
// nothing.
ConfirmationPolicy ConfirmationPolicy::of(std::initializer_list<Operation> ops, bool allowUnaskable) {
  ConfirmationPolicy policy;
  for (Operation op : ops) policy.require(op);
  policy.allowUnaskable = allowUnaskable;
  return policy;
}

std::vector<std::string> ConfirmationPolicy::requiredNames() const {
  std::vector<std::string> names;
  // Walking kOperations makes the result independent of the order in which operations were
  // required.
  for (Operation op : kOperations) {
    if (needs(op)) names.emplace_back(operationName(op));
  }
  return names;
}

std::string confirmationMessage(Operation op) {
  // There is no default label, so a compiler that checks switches over enums can point out an
  // operation without a question. A value outside the enum falls through to the empty string.
  switch (op) {
    case Operation::PowerOff:
      return "Switch the Orvik appliance off (power-off)? It stops serving at once and stays off until someone "
             "presses its power button. "
             "关闭Orvik设备电源(power-off)?设备将立即停止服务,直到有人按下电源键才会重新开启。";
    case Operation::Reboot:
      return "Restart the Orvik appliance (reboot)? It stops serving for a few minutes while it restarts. "
             "重启Orvik设备(reboot)?重启期间设备将停止服务几分钟。";
    case Operation::QueryLedStatus:
      return "Read the Orvik appliance's power LED (query-led-status)? Nothing changes. "
             "读取Orvik设备电源指示灯状态(query-led-status)?不会改变任何设置。";
    case Operation::LedOff:
      return "Switch the Orvik appliance's power LED off (led-off)? 关闭Orvik设备的电源指示灯(led-off)?";
    case Operation::LedOn:
      return "Switch the Orvik appliance's power LED on (led-on)? 打开Orvik设备的电源指示灯(led-on)?";
  }
  return {};
}

namespace {

std::string_view reasonText(mcp::ConfirmationOutcome outcome) {
  using O = mcp::ConfirmationOutcome;
  switch (outcome) {
    case O::declined:
      return "the person declined it 用户拒绝了此操作";
    case O::cancelled:
      return "the confirmation was cancelled before a choice was made 确认在作出选择前被取消";
    case O::timedOut:
      return "no confirmation arrived in time 未在时限内收到确认";
    case O::unconfirmable:
      return "this operation needs a person's confirmation, which this client cannot ask for "
             "此操作需要用户确认,而此客户端无法请求确认";
    case O::replayRefused:
      return "the confirmation was already used, altered, expired or made for another call "
             "该确认已被使用、被篡改、已过期或属于其他调用";
    case O::invalid:
      return "the confirmation answer was not valid 确认应答无效";
    case O::busy:
      return "too many confirmations are waiting; try again later 等待确认的请求过多,请稍后再试";
    case O::confirmed:
    // Neither is a reason for refusal. Manager::confirm still asks for a reply with inputRequired
    // and replaces it when input details are attached, so the general text below is seen only
    // without them.
    case O::inputRequired:
      break;
  }
  return "it was not confirmed 未经确认";
}

}  // namespace

// Puts the operation's name and the reason after the failure text, so the client learns what was
// left undone and why.
mcp::ToolReply unconfirmedReply(Operation op, mcp::ConfirmationOutcome outcome) {
  return textReply(std::string(kFailureText) + ":" + std::string(operationName(op)) +
                       " was not performed 未执行: " + std::string(reasonText(outcome)),
                   true);
}

}  // namespace orvik::kit
