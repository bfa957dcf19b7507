// Where a logger's completed records go, and the time they are stamped with.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvik::zlog::detail {

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes one completed record line. `keep`: the record must not be dropped
  // (Event::keep). Called from any thread.
  virtual void emit(std::string&& line, bool keep) = 0;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Waits until every record emitted before the call has been written; false
  // when that took too long. A sink that writes at once returns true.
  virtual bool flush() { return true; }
  // Records dropped since the sink was made; a sink that never drops says 0.
  virtual std::uint64_t dropped() const { return 0; }
};

}  // namespace orvik::zlog::detail
