/*
 * Maps value indexes to one series number and back, treating them as digits whose bases are the
 * labels' value counts.
 */
#include "metrics/label_space.hpp"

#include <cassert>
#include <utility>

namespace orvik::metrics {

LabelSpace::LabelSpace(std::vector<Label> labels) : labels_(std::move(labels)) {
  for (const auto& label : labels_) {
    assert(isLabelName(label.name) && label.name != "le" && !label.values.empty());
    size_ *= label.values.size();
  }
}

std::optional<std::size_t> LabelSpace::series(std::initializer_list<std::size_t> at) const {
  if (at.size() != labels_.size()) return std::nullopt;
  std::size_t index = 0;
  auto label = labels_.begin();
  for (std::size_t value : at) {
    if (value >= label->values.size()) return std::nullopt;
    // With labels of 2 and 3 values, {1, 2} gives 0 * 2 + 1 = 1, then 1 * 3 + 2 = 5.
    index = index * label->values.size() + value;
    ++label;
  }
  return index;
}

void LabelSpace::pairsOf(std::size_t series, std::vector<LabelPair>& pairs) const {
  pairs.assign(labels_.size(), LabelPair{});
  // Undoes series() from the last label back: 5 % 3 = 2, 5 / 3 = 1, then 1 % 2 = 1.
  for (std::size_t i = labels_.size(); i-- > 0;) {
    const auto& label = labels_[i];
    pairs[i] = {label.name, label.values[series % label.values.size()]};
    series /= label.values.size();
  }
}

}  // namespace orvik::metrics
