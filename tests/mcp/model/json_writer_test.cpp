/*
 * Pins down the exact text that the JSON writing code produces. appendJsonString and
 * appendJsonNumber are tested alone, each adding to a string given by the caller. JsonWriter is
 * tested as a chain of calls that ends in take(), which hands over the text or the error met on
 * the way.
 */
#include "mcp/model/json_writer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <string>

namespace orvik::mcp {
namespace {

struct StringCase {
  std::string in;
  std::string out;
};

TEST(JsonWriterTest, StringEscapes) {
  const StringCase cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"/", R"("/")"},
      {"电源 🚀", "\"电源 🚀\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},  // U+202A is not escaped
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE6\x93", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xF0\x9F\x9A\x80", "\"\xF0\x9F\x9A\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

struct NumberCase {
  double in;
  std::string out;
};

TEST(JsonWriterTest, NumberForms) {
  // Magnitudes from 1e-6 up to but not including 1e21 are written without an exponent: 1e-6 gives
  // 0.000001 and 9.99e-7 keeps its exponent. The digits are the shortest that read back as the
  // same double, padded with zeros where needed.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {7.0, "7"},
      {1e2, "100"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1.5e-7, "1.5e-7"},
      {1234.5678, "1234.5678"},
      {-0.000123, "-0.000123"},
      {1e16, "10000000000000000"},
      {1000000000000000.5, "1000000000000000.5"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e100, "1.2345e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(appendJsonNumber(out, c.in));
    EXPECT_EQ(out, c.out) << "value: " << c.in;
  }
}

TEST(JsonWriterTest, NonFiniteNumbersAreErrors) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    JsonWriter w;
    // The error sticks: endArray after the bad number does not clear it, and take() then fails as
    // well.
    w.beginArray().integer(1).number(d).endArray();
    EXPECT_TRUE(w.error()) << d;
    EXPECT_FALSE(std::move(w).take().ok());
  }
}

TEST(JsonWriterTest, GenericValuesSortObjectMembersByteWise) {
  // Boost's parser keeps 18446744073709551615 as an unsigned 64-bit integer, so it is written
  // exactly and not rounded as a double. Order goes by byte value: _ (5F) precedes a (61), and é
  // (starting with C3) follows the ASCII names.
  const auto v = boost::json::parse(
      R"({"b":1,"a":[true,null,{"z":"x","Z":2.5}],"é":false,"_":-4,"":{},"aa":18446744073709551615})");
  JsonWriter w;
  w.value(v);
  EXPECT_EQ(std::move(w).take().value(),
            R"({"":{},"_":-4,"a":[true,null,{"Z":2.5,"z":"x"}],"aa":18446744073709551615,"b":1,"é":false})");
}

TEST(JsonWriterTest, RecordMembersKeepTheirOrderAndCommasNest) {
  JsonWriter w;
  // Members written through key() are not sorted, unlike those of a value given to value(): z
  // stays ahead of a.
  w.beginObject().key("z").integer(1).key("a").beginArray().beginObject().endObject().beginArray().endArray();
  w.string("s").endArray().key("m").null().endObject();
  EXPECT_EQ(std::move(w).take().value(), R"({"z":1,"a":[{},[],"s"],"m":null})");
}

}  // namespace
}  // namespace orvik::mcp
