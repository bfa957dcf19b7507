// The Prometheus text exposition format, version 0.0.4: what a scrape of
// /metrics reads. Families are written one after another, each as its
// "# HELP" and "# TYPE" lines followed by its samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvik::metrics {

// The Content-Type of a reply that carries this format.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { counter, gauge, histogram };

// One label of a sample: name and value. A value that is empty is the same
// as no label in this format, and is left out.
using LabelPair = std::pair<std::string_view, std::string_view>;

// Metric names: [a-zA-Z_:][a-zA-Z0-9_:]*. Label names: [a-zA-Z_][a-zA-Z0-9_]*,
// not beginning with "__" (reserved for the scraper's own).
bool isMetricName(std::string_view name);
bool isLabelName(std::string_view name);

// Help text with "\" and line feeds escaped ("\\", "\n").
std::string escapeHelp(std::string_view text);
// A label value with "\", '"' and line feeds escaped ("\\", "\"", "\n").
std::string escapeLabelValue(std::string_view value);
// The shortest text that reads back as `value`, in plain digits from 0.0001
// to 1e15 and with an exponent beyond; "+Inf", "-Inf" and "NaN" for the
// values without a digit form.
std::string formatValue(double value);

class TextWriter {
 public:
  // Opens a family: its "# HELP" and "# TYPE" lines. `name` is the family's
  // name as its samples carry it (a counter's ends in "_total").
  void family(std::string_view name, std::string_view help, MetricType type);

  // One sample line: name{labels} value.
  void sample(std::string_view name, std::span<const LabelPair> labels, double value);
  void sample(std::string_view name, std::span<const LabelPair> labels, std::uint64_t value);

  // The samples of one histogram series: a "_bucket" line per upper bound,
  // with "le" after `labels`, the "+Inf" bucket (the count), then "_sum" and
  // "_count". `bounds` are the upper bounds as formatValue writes them.
  // `cumulative` holds one count per bound and then the count of all
  // observations; each counts the observations at most its bound.
  void histogram(std::string_view name, std::span<const LabelPair> labels, std::span<const std::string> bounds,
                 std::span<const std::uint64_t> cumulative, double sum);

  // Room for `bytes` of text, so that a text of about that size is written
  // without growing.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  // `labels` as written between the braces, without them; empty when every
  // value is.
  static std::string labelText(std::span<const LabelPair> labels);
  // name{labels[,extra]} value, without braces when both are empty.
  void line(std::string_view name, std::string_view suffix, std::string_view labels, std::string_view extra,
            std::string_view value);

  std::string out_;
};

}  // namespace orvik::metrics
