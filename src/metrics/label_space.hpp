// The labels of a family and the fixed values each may take. A series is
// named by the index of each of its values, never by text: a label value can
// only be one of those given here, whatever a client sends.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"

namespace orvik::metrics {

struct Label {
  std::string name;
  // Every value the label may take; an empty one leaves the label out of
  // the series that take it.
  std::vector<std::string> values;
};

// The series of a family: every combination of its labels' values, numbered
// densely so that each has a fixed place in an array.
class LabelSpace {
 public:
  explicit LabelSpace(std::vector<Label> labels);

  // How many series there are (1 without labels).
  std::size_t size() const { return size_; }
  // The series of the value indexes in `at`, one per label in order; nullopt
  // when their number is wrong or one is out of range.
  std::optional<std::size_t> series(std::initializer_list<std::size_t> at) const;
  // The label pairs of `series`, into `pairs` (cleared first); views into
  // this space.
  void pairsOf(std::size_t series, std::vector<LabelPair>& pairs) const;

 private:
  std::vector<Label> labels_;
  std::size_t size_ = 1;
};

}  // namespace orvik::metrics
