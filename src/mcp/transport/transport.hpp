// One transport form: the paths it serves on the shared listener, its
// requests, and what a stop ends and waits for of it.
#pragma once

#include <string>
#include <vector>

#include "mcp/http/request_handler.hpp"
#include "mcp/http/stop_participant.hpp"

namespace orvik::mcp {

class Transport : public RequestHandler, public StopParticipant {
 public:
  // The paths (percent-decoded) whose requests are this form's.
  virtual std::vector<std::string> paths() const = 0;
};

}  // namespace orvik::mcp
