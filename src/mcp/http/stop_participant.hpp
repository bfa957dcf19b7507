// What a graceful stop of the HTTP server ends and waits for: the work that
// requests started and that outlives their dispatch (calls awaited on another
// party, event streams held open). Serving requests is the route table's
// business; this is the stop's.
#pragma once

#include <cstddef>

namespace orvik::mcp {

class StopParticipant {
 public:
  virtual ~StopParticipant() = default;

  // Ends the work in flight (tool calls being awaited) so that it returns.
  // Any thread; may be called more than once, while requests dispatched
  // before the stop may still start calls.
  virtual void cancelCalls() = 0;
  // Ends every open stream once what is queued on it is written. Any thread.
  virtual void finishStreams() = 0;

  // What a graceful stop waits for. Any thread.
  virtual std::size_t callsInFlight() const = 0;
  virtual std::size_t openStreams() const = 0;
};

}  // namespace orvik::mcp
