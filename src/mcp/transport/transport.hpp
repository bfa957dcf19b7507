// One transport form: the paths it serves on the shared listener, and what a
// shutdown needs of it.
#pragma once

#include <cstddef>
#include <string_view>

#include "mcp/http/connection.hpp"

namespace orvik::mcp {

class Transport : public RequestHandler {
 public:
  // Whether requests for `path` (percent-decoded) are this form's.
  virtual bool serves(std::string_view path) const = 0;

  // Ends the contexts of the tool calls it awaits. Any thread.
  virtual void cancelCalls() = 0;
  // Ends its open streams once their queued events are written. Any thread.
  virtual void finishStreams() = 0;
  virtual std::size_t callsInFlight() const = 0;
  virtual std::size_t openStreams() const = 0;
};

}  // namespace orvik::mcp
