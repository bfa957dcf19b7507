// What a registry writes: one family of samples, or several that are read
// together.
#pragma once

#include "metrics/exposition.hpp"

namespace orvik::metrics {

class Family {
 public:
  virtual ~Family() = default;
  // Writes the family's lines. Any thread, also while others count.
  virtual void write(TextWriter& out) const = 0;
};

}  // namespace orvik::metrics
