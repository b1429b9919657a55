// Faults in JSON text: the exact description and where it is reported.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::json {
namespace {

// Reduces a parse to one string, so a single comparison covers both outcomes: "ok" when a value
// came back, otherwise the error's text with its position. The parsed value is dropped, so these
// checks say nothing about its content.
std::string parse_error(std::string_view text) {
  auto v = parse_value(text);
  if (v) return "ok";
  return v.error().text();
}

// Columns count bytes from 1 and restart after a newline. A wrong byte is reported at itself: in
// "[1 2]" the 2 is the fourth byte. Running out of input reports the last byte read, so "[1,2"
// gives column 4 and empty text column 0. Bad UTF-8 in a string is reported at the closing quote:
// one quote plus three bytes puts it at column 5.
TEST(Syntax, FaultsGiveTheirDescriptionAndPosition) {
  struct Case {
    // Built from a plain literal, the view ends at the first zero byte, so a row with an embedded
    // NUL would be cut short.
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"[x]", "expected value at line 1 column 2"},
      {"'a'", "expected value at line 1 column 1"},
      {"[NaN]", "expected value at line 1 column 2"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"[1]\n\n  //", "trailing characters at line 3 column 3"},
      {"{\"a\":\n[1,\n2,]}", "trailing comma at line 3 column 3"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text identifies the
  // failing row.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// Holds the accepted side of several limits: 1e-400 reads although 1e400 is out of range, an
// integer past 64 bits is no error, and a raw 0x7F byte may stand in a string because only bytes
// up to 0x1F are refused.
TEST(Syntax, WellFormedTextReads) {
  for (const std::string_view text :
       {"null", " true ", "false", "0", "-0", "1.5e-3", "\"\\u00e9\\uD83D\\uDE00/\"", "[]", "{}",
        "\t[ 1 , {\"a\" : [ ] } ]\r\n", "18446744073709551616", "1e-400", "\"\x7F\xC3\xA9\""})
    EXPECT_EQ(parse_error(text), "ok") << text;
}

TEST(Syntax, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse_error(ok), "ok");
  // The fault falls on the 128th opening bracket, before any closing one is reached.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays share one depth count: one object plus 126 arrays makes 127 levels, which
  // still passes.
  const std::string mixed = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(parse_error(mixed), "ok");
  // The prefix {"x": takes five bytes and one level, so the 128th level opens at column 5 + 127 =
  // 132.
  const std::string over = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(parse_error(over), "recursion limit exceeded at line 1 column 132");
}

// Integers stay integers while they fit: non-negative ones as U64, negative ones as I64. One step
// past either end turns to F64, as does any fraction or exponent, even for a whole value such as
// 1e3.
TEST(Syntax, NumbersKeepTheirKind) {
  struct Case {
    std::string_view text;
    Value::Type type;
  } cases[] = {
      {"0", Value::Type::U64},
      {"18446744073709551615", Value::Type::U64},
      {"18446744073709551616", Value::Type::F64},
      {"-9223372036854775808", Value::Type::I64},
      {"-9223372036854775809", Value::Type::F64},
      {"-0", Value::Type::F64},
      {"1.0", Value::Type::F64},
      {"1e3", Value::Type::F64},
  };
  for (const Case& c : cases) {
    auto v = parse_value(c.text);
    // ASSERT stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(std::get<double>(parse_value("-0")->data)));
  EXPECT_EQ(std::get<double>(parse_value("4.9406564584124654e-324")->data), 4.9406564584124654e-324);
  EXPECT_EQ(std::get<double>(parse_value("1e-400")->data), 0.0);
}

TEST(Syntax, StringsDecodeEscapes) {
  // The raw literal hands the backslashes to the parser undecoded. The pair d83d, de00 joins to
  // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  auto v = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ParsedValue, LaterMemberWinsAndKeysSortByBytes) {
  auto v = parse_value(R"({"b":1,"a":2,"B":3,"b":4})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_value(*v), R"({"B":3,"a":2,"b":4})");
  // Unlike parse_value, parse_content keeps the input order and both "b" members.
  auto c = parse_content(R"({"b":1,"a":2,"B":3,"b":4})");
  ASSERT_TRUE(c);
  EXPECT_EQ(write_value(c->value), R"({"b":1,"a":2,"B":3,"b":4})");
  // Sorting happens on writing and drops nothing; the two "b" members keep their relative order, 1
  // before 4.
  EXPECT_EQ(write_value(c->value, Layout::PrettySorted),
            "{\n  \"B\": 3,\n  \"a\": 2,\n  \"b\": 1,\n  \"b\": 4\n}");
}

TEST(JsonErrorText, AddsThePositionOnlyWhenThereIsOne) {
  EXPECT_EQ(json_error_text(Error{"missing field `name`", 9, 1}).display(),
            "Internal error: missing field `name` at line 9 column 1");
  // Zero line and column stand for no position, and the " at line" suffix is then left out.
  EXPECT_EQ(json_error_text(Error{"missing field `name`", 0, 0}).display(),
            "Internal error: missing field `name`");
}

}  // namespace
}  // namespace quor_core::json
