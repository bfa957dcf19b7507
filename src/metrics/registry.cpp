/*
 * Holds the families in the order added and has each append to one TextWriter when text() is
 * called. ReadFamily serves a value fetched by a callback and InfoFamily a fixed set of labels;
 * the other kinds come from their own classes. No lock guards families_, which is why adding has
 * to end before another thread calls text().
 */
#include "metrics/registry.hpp"

#include <cassert>

namespace orvik::metrics {
namespace {

// One value read when written.
class ReadFamily final : public Family {
 public:
  ReadFamily(std::string name, std::string help, MetricType type, std::function<double()> read)
      : name_(std::move(name)), help_(std::move(help)), type_(type), read_(std::move(read)) {
    assert(isMetricName(name_) && (type_ != MetricType::counter || name_.ends_with("_total")));
  }

  void write(TextWriter& out) const override {
    out.family(name_, help_, type_);
    out.sample(name_, {}, read_());
  }

 private:
  const std::string name_;
  const std::string help_;
  const MetricType type_;
  const std::function<double()> read_;
};

class InfoFamily final : public Family {
 public:
  InfoFamily(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels)
      : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)) {
    assert(isMetricName(name_));
  }

  void write(TextWriter& out) const override {
    out.family(name_, help_, MetricType::gauge);
    std::vector<LabelPair> pairs;
    // The pairs are views into labels_, so the loop must bind by reference; a copy would be gone
    // before sample() reads it.
    for (const auto& [label, value] : labels_) pairs.emplace_back(label, value);
    // The type is spelled out because a plain 1 would fit the double and the integer overload
    // equally well.
    out.sample(name_, pairs, std::uint64_t{1});
  }

 private:
  const std::string name_;
  const std::string help_;
  const std::vector<std::pair<std::string, std::string>> labels_;
};

}  // namespace

CounterFamily& Registry::counters(std::string name, std::string help, std::vector<Label> labels, Exposure exposure) {
  auto family = std::make_unique<CounterFamily>(std::move(name), std::move(help), std::move(labels), exposure);
  // Taken before the move empties the pointer. It stays valid as families_ grows, since the vector
  // relocates only the pointers, not the families.
  CounterFamily& added = *family;
  families_.push_back(std::move(family));
  return added;
}

DurationHistograms& Registry::durations(std::string name, std::string help, std::vector<Label> labels,
                                        std::vector<double> bounds) {
  auto family =
      std::make_unique<DurationHistograms>(std::move(name), std::move(help), std::move(labels), std::move(bounds));
  DurationHistograms& added = *family;
  families_.push_back(std::move(family));
  return added;
}

void Registry::gauge(std::string name, std::string help, std::function<double()> read) {
  families_.push_back(
      std::make_unique<ReadFamily>(std::move(name), std::move(help), MetricType::gauge, std::move(read)));
}

void Registry::counter(std::string name, std::string help, std::function<double()> read) {
  families_.push_back(
      std::make_unique<ReadFamily>(std::move(name), std::move(help), MetricType::counter, std::move(read)));
}

void Registry::info(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels) {
  families_.push_back(std::make_unique<InfoFamily>(std::move(name), std::move(help), std::move(labels)));
}

// text() calls through each pointer held, so a null one must not be passed.
void Registry::add(std::unique_ptr<Family> family) { families_.push_back(std::move(family)); }

std::string Registry::text() const {
  TextWriter out;
  const std::size_t last = lastSize_.load(std::memory_order_relaxed);
  // An eighth of headroom lets the text grow a little without a new allocation: after 8000 bytes,
  // 9000 are reserved.
  out.reserve(last + last / 8);
  for (const auto& family : families_) family->write(out);
  // Relaxed is enough for a size hint; writes that overlap only replace each other's estimate.
  lastSize_.store(out.text().size(), std::memory_order_relaxed);
  return std::move(out).text();
}

}  // namespace orvik::metrics
