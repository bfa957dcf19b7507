// The endpoint's JSON writer: compact output, strings in UTF-8 with a fixed set
// of escapes, doubles in their shortest round-trip form. Callers emit members
// in the order they need; generic values (maps) come out byte-wise sorted.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvik::mcp {

// Appends `s` as a quoted JSON string. "<", ">" and "&" are escaped so that a
// document can be embedded in HTML, U+2028 and U+2029 because some script
// parsers end lines there; DEL stays as it is. Each byte that begins no
// well-formed UTF-8 sequence becomes \ufffd.
void appendJsonString(std::string& out, std::string_view s);

// Appends `d` in its shortest round-trip form; false (nothing appended) when
// `d` is NaN or infinite, which JSON cannot represent.
bool appendJsonNumber(std::string& out, double d);

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // Writes a member name; the next call writes its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view s);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  JsonWriter& integer(std::int64_t i);
  // Records an error (and writes null) for NaN or infinity.
  JsonWriter& number(double d);
  // A generic value: object members in byte-wise sorted order of their names.
  JsonWriter& value(const boost::json::value& v);
  JsonWriter& value(const boost::json::object& o);
  // `json`, one whole value as a JsonWriter wrote it, written as the next
  // value unchecked: for text rendered once and written many times.
  JsonWriter& written(std::string_view json);

  // The first error met while writing, if any. Writing goes on after an error
  // so callers can check once at the end.
  const Error& error() const { return error_; }
  const std::string& text() const { return out_; }
  // The document, or the first error.
  Result<std::string> take() &&;

 private:
  void beforeValue();
  void scalar(const boost::json::value& v);
  void tree(const boost::json::value* rootValue, const boost::json::object* rootObject);
  JsonWriter& open(char c);
  JsonWriter& close(char c);

  std::string out_;
  std::vector<bool> hasItem_;  // one per open container: something written already
  bool afterKey_ = false;
  Error error_;
};

}  // namespace orvik::mcp
