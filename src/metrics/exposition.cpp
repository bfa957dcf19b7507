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

std::string escapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain digits from 0.0001 up to 1e15, as people write bucket bounds and
  // byte counts; the exponent form beyond.
  const double magnitude = std::fabs(value);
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
  out_ += escapeHelp(help);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += typeName(type);
  out_ += '\n';
}

void TextWriter::line(std::string_view name, std::string_view suffix, std::span<const LabelPair> labels,
                      const LabelPair* last, std::string_view value) {
  out_ += name;
  out_ += suffix;
  bool open = false;
  const auto label = [&](const LabelPair& pair) {
    if (pair.second.empty()) return;
    assert(isLabelName(pair.first));
    out_ += open ? ',' : '{';
    open = true;
    out_ += pair.first;
    out_ += "=\"";
    out_ += escapeLabelValue(pair.second);
    out_ += '"';
  };
  for (const auto& pair : labels) label(pair);
  if (last != nullptr) label(*last);
  if (open) out_ += '}';
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void TextWriter::sample(std::string_view name, std::span<const LabelPair> labels, double value) {
  line(name, {}, labels, nullptr, formatValue(value));
}

void TextWriter::sample(std::string_view name, std::span<const LabelPair> labels, std::uint64_t value) {
  line(name, {}, labels, nullptr, formatCount(value));
}

void TextWriter::histogram(std::string_view name, std::span<const LabelPair> labels, std::span<const double> bounds,
                           std::span<const std::uint64_t> cumulative, double sum) {
  assert(cumulative.size() == bounds.size() + 1);
  if (cumulative.size() != bounds.size() + 1) return;
  for (std::size_t i = 0; i < cumulative.size(); ++i) {
    const std::string le = i < bounds.size() ? formatValue(bounds[i]) : "+Inf";
    const LabelPair bucket{"le", le};
    line(name, "_bucket", labels, &bucket, formatCount(cumulative[i]));
  }
  line(name, "_sum", labels, nullptr, formatValue(sum));
  line(name, "_count", labels, nullptr, formatCount(cumulative.back()));
}

}  // namespace orvik::metrics
