/*
 * Turns metric values into text by appending to one growing string. A caller writes family() first
 * and then its samples; sample() and histogram() render the labels once through labelText() and
 * the numbers through formatValue() or formatCount(), and hand the pieces to line(), which adds
 * the braces. Metric and label names are only asserted, whereas help texts and label values are
 * escaped as they are appended.
 */
#include "metrics/exposition.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

namespace orvik::metrics {
namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view typeName(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return "counter";
    case MetricType::gauge:
      return "gauge";
    case MetricType::histogram:
      return "histogram";
  }
  return "untyped";
}

// Integers get their own path because a double holds them all exactly only up to 2^53; 24
// characters are enough for the 20 digits of the largest value.
std::string formatCount(std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

}  // namespace

bool isMetricName(std::string_view name) {
  if (name.empty() || !(isNameStart(name.front()) || name.front() == ':')) return false;
  for (char c : name) {
    if (!isNameStart(c) && !isDigit(c) && c != ':') return false;
  }
  return true;
}

bool isLabelName(std::string_view name) {
  if (name.empty() || !isNameStart(name.front()) || name.starts_with("__")) return false;
  for (char c : name) {
    if (!isNameStart(c) && !isDigit(c)) return false;
  }
  return true;
}

// Appends `text` with "\" and line feeds escaped, and '"' too when `quotes`.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  // Goes byte by byte; the bytes of a multi-byte UTF-8 character never equal one of these ASCII
  // characters, so such text passes unchanged.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

std::string escapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  appendEscaped(out, value, true);
  return out;
}

std::string formatValue(double value) {
  // NaN and the infinities are settled first because to_chars would write "nan" and "inf", not the
  // spelling this format wants.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain digits from 0.0001 up to 1e15, as people write bucket bounds and
  // byte counts; the exponent form beyond.
  const double magnitude = std::fabs(value);
  // Left to itself, to_chars takes the shorter form, so 100000 would come out as 1e+05; here it
  // stays 100000, while 0.00005 becomes 5e-05. Zero needs its own test because it lies below 1e-4.
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
  std::array<char, 48> digits{};
  const auto end =
      plain ? std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed).ptr
            : std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

void TextWriter::family(std::string_view name, std::string_view help, MetricType type) {
  assert(isMetricName(name));
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += typeName(type);
  out_ += '\n';
}

std::string TextWriter::labelText(std::span<const LabelPair> labels) {
  std::string text;
  for (const auto& [label, value] : labels) {
    if (value.empty()) continue;
    assert(isLabelName(label));
    // The comma depends on what has been written, not on the position, so a skipped first label
    // leaves none behind: a="" and b="x" give just b="x".
    if (!text.empty()) text += ',';
    text += label;
    text += "=\"";
    appendEscaped(text, value, true);
    text += '"';
  }
  return text;
}

void TextWriter::line(std::string_view name, std::string_view suffix, std::string_view labels, std::string_view extra,
                      std::string_view value) {
  out_ += name;
  out_ += suffix;
  if (!labels.empty() || !extra.empty()) {
    out_ += '{';
    out_ += labels;
    if (!labels.empty() && !extra.empty()) out_ += ',';
    out_ += extra;
    out_ += '}';
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void TextWriter::sample(std::string_view name, std::span<const LabelPair> labels, double value) {
  line(name, {}, labelText(labels), {}, formatValue(value));
}

void TextWriter::sample(std::string_view name, std::span<const LabelPair> labels, std::uint64_t value) {
  line(name, {}, labelText(labels), {}, formatCount(value));
}

void TextWriter::histogram(std::string_view name, std::span<const LabelPair> labels,
                           std::span<const std::string> bounds, std::span<const std::uint64_t> cumulative, double sum) {
  assert(cumulative.size() == bounds.size() + 1);
  // Holds in builds without assert too: bounds[i] and cumulative.back() below rely on this size,
  // which also means that cumulative is not empty.
  if (cumulative.size() != bounds.size() + 1) return;
  const std::string text = labelText(labels);
  std::string le;
  for (std::size_t i = 0; i < cumulative.size(); ++i) {
    le.assign("le=\"").append(i < bounds.size() ? std::string_view(bounds[i]) : "+Inf").append("\"");
    line(name, "_bucket", text, le, formatCount(cumulative[i]));
  }
  line(name, "_sum", text, {}, formatValue(sum));
  // The count is the "+Inf" bucket's number again, so the two lines cannot disagree.
  line(name, "_count", text, {}, formatCount(cumulative.back()));
}

}  // namespace orvik::metrics
