/*
 * Builds compact JSON by appending to one string, while a stack of flags, one per open container,
 * decides where commas go. Writers of values and keys pass through beforeValue before adding text,
 * so separators are handled in one place. Generic values are walked by tree, which calls the same
 * writers as a caller would. Callers must follow each key with one value and balance every begin
 * with its end. A number JSON cannot hold leaves null in the text and an error that take returns
 * in place of the document.
 */
#include "mcp/model/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/quote.hpp"

namespace orvik::mcp {

namespace {

// Writes the shortest round-trip digits of `d` (d finite, not zero) in the
// notation the documents use. Fixed-notation to_chars prints the exact value
// of large doubles, so the digits come from the scientific form and are placed
// here: 1.2345678901234568e+20 -> 123456789012345680000.
void appendShortest(std::string& out, double d, bool plain) {
  // The longest result, such as -1.2345678901234567e-308, has 24 characters, so the buffer cannot
  // run out and ec needs no check.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The value is now digits with a point after the first, times ten to the exponent: 123.45
  // arrives as 1.2345e+02 and gives "12345" and 2.
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view expText = sci.substr(e + 1);  // sign and at least two digits
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0), expText.data() + expText.size(), exponent);

  // Going through an integer drops the padding zero of the exponent: 1.5e-07 is written as 1.5e-7.
  if (!plain) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto intDigits = static_cast<std::size_t>(exponent) + 1;
  // The digits end before the units place and zeros fill the gap: 1500 has digits "15" and four
  // integer digits, so two zeros are added.
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
    return;
  }
  // 123.45 has three integer digits, so "12345" splits into "123" and "45".
  out.append(digits, 0, intDigits);
  out += '.';
  out.append(digits, intDigits);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr json::QuoteStyle kDocument{
      .html = true,
      // U+2028 and U+2029 end lines in some script parsers.
      .escapeCodePoint = [](char32_t cp) { return cp == 0x2028 || cp == 0x2029; },
  };
  json::appendQuoted(out, s, kDocument);
}

bool appendJsonNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  // Zero lies below the plain range and would come out as 0e+0, so it is written here, with its
  // sign kept.
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return true;
  }
  const double magnitude = std::fabs(d);
  // Both bounds matter to the output: 1e-6 is written as 0.000001, while 1e21 is written as 1e+21.
  appendShortest(out, d, magnitude >= 1e-6 && magnitude < 1e21);
  return true;
}

// Writes the comma due before a value or key. A value after a key gets none, since the key has
// already taken it, and a value outside any container has no flag to look at. In [1,2] the first
// call finds false and sets it, and the second finds true and writes the comma.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasItem_.empty()) return;
  if (hasItem_.back()) out_ += ',';
  hasItem_.back() = true;
}

JsonWriter& JsonWriter::open(char c) {
  beforeValue();
  out_ += c;
  // Pushed only after beforeValue, which must see the parent's flag and not the new container's.
  hasItem_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  out_ += c;
  // The parent's flag was set when this container opened, so a following sibling gets its comma.
  if (!hasItem_.empty()) hasItem_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginObject() { return open('{'); }
JsonWriter& JsonWriter::endObject() { return close('}'); }
JsonWriter& JsonWriter::beginArray() { return open('['); }
JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::written(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t i) {
  beforeValue();
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::number(double d) {
  beforeValue();
  if (appendJsonNumber(out_, d)) return *this;
  // Only the first error is kept. The null below fills the place already opened by a comma or key,
  // so the text stays well formed.
  if (!error_) error_ = Error("json: unsupported number " + std::to_string(d));
  out_ += "null";
  return *this;
}

namespace {

// One generic container being written: an array's elements, or an object's
// members in byte-wise order of their names.
struct WriteFrame {
  const boost::json::array* array = nullptr;
  // Points into the object being written, which must stay unchanged until the walk ends.
  std::vector<const boost::json::key_value_pair*> members;
  std::size_t next = 0;

  std::size_t size() const { return array ? array->size() : members.size(); }
};

std::vector<const boost::json::key_value_pair*> sortedMembers(const boost::json::object& o) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& m : o) members.push_back(&m);
  // string_view comparison is byte-wise (as unsigned char), as documents require.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  return members;
}

}  // namespace

void JsonWriter::scalar(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_:
      boolean(v.get_bool());
      return;
    case boost::json::kind::int64:
      integer(v.get_int64());
      return;
    // Written here because integer takes a signed value: 18446744073709551615 would come out as
    // -1.
    case boost::json::kind::uint64: {
      beforeValue();
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out_.append(buf, end);
      return;
    }
    case boost::json::kind::double_:
      number(v.get_double());
      return;
    case boost::json::kind::string:
      string(v.get_string());
      return;
    // Arrays and objects are handled by tree before it calls scalar, so null is what arrives here.
    default:
      null();
      return;
  }
}

// Iterative, with an explicit stack: values nest as deep as the messages
// they were read from.
void JsonWriter::tree(const boost::json::value* rootValue, const boost::json::object* rootObject) {
  std::vector<WriteFrame> stack;
  const auto enter = [&](const boost::json::value& v) {
    if (const auto* array = v.if_array()) {
      beginArray();
      stack.push_back(WriteFrame{array, {}, 0});
    } else if (const auto* object = v.if_object()) {
      beginObject();
      stack.push_back(WriteFrame{nullptr, sortedMembers(*object), 0});
    } else {
      scalar(v);
    }
  };
  // Exactly one of the two roots is non-null, as the value overloads pass them.
  if (rootValue) {
    enter(*rootValue);
  } else {
    beginObject();
    stack.push_back(WriteFrame{nullptr, sortedMembers(*rootObject), 0});
  }
  while (!stack.empty()) {
    WriteFrame& top = stack.back();
    if (top.next == top.size()) {
      // Read before pop_back destroys the frame that top refers to.
      const bool isArray = top.array != nullptr;
      stack.pop_back();
      isArray ? endArray() : endObject();
      continue;
    }
    // Advanced before enter is called, because enter may push a frame and move the stack's
    // storage, after which top must not be used.
    const std::size_t i = top.next++;
    if (top.array) {
      enter((*top.array)[i]);
      continue;
    }
    const auto* member = top.members[i];
    key(member->key());
    enter(member->value());
  }
}

JsonWriter& JsonWriter::value(const boost::json::value& v) {
  tree(&v, nullptr);
  return *this;
}

JsonWriter& JsonWriter::value(const boost::json::object& o) {
  tree(nullptr, &o);
  return *this;
}

// Moves the text out, so it is called on a writer that is finished with, as std::move(w).take().
Result<std::string> JsonWriter::take() && {
  if (error_) return error_;
  return std::move(out_);
}

}  // namespace orvik::mcp
