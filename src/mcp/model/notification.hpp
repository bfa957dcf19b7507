// A server-to-client notification and its JSON.
#pragma once

#include <boost/json/object.hpp>
#include <string>

#include "base/error.hpp"

namespace orvik::mcp {

// A notification waiting to be framed and sent.
struct Notification {
  std::string method;
  boost::json::object params;  // written with members in byte-wise sorted order
};

// The compact JSON of a notification message:
// {"jsonrpc":"2.0","method":...,"params":{...sorted members}}.
Result<std::string> writeNotification(const Notification& n);

}  // namespace orvik::mcp
