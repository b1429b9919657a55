/*
 * Checks how a ConvertRequest is read from JSON, both the values it accepts and the exact messages
 * for those it refuses. Both tests run a table of texts through one helper that parses the text
 * and then reads the typed value.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/audio/convert.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::convert {
namespace {

// The text must be valid JSON, since the parsed value is dereferenced either way. Only errors of
// the second step, reading the request, are returned to the test.
json::Expected<ConvertRequest> read(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return json::read_value<ConvertRequest>(*value);
}

TEST(ConvertRequest, ReadsWhatIsGivenAndDefaultsTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> rate;
    std::optional<build::PcmFormat> format;
    std::vector<std::string> only;
  };
  // Null and absent mean the same for rate and format, and unknown members are ignored. A rate of
  // 0 and the largest 32-bit value both pass, so reading sets no limits of its own. A format may
  // be a plain name or an object with that name as its key.
  const Case cases[] = {
      {R"({"destination":"/out"})", std::nullopt, std::nullopt, {}},
      {R"({"destination":"/out","sampleRate":null,"format":null,"only":[],"unknown":true})",
       std::nullopt,
       std::nullopt,
       {}},
      {R"({"destination":"/out","sampleRate":0})", 0U, std::nullopt, {}},
      {R"({"destination":"/out","sampleRate":4294967295,"format":"i16","only":["a","b"]})",
       4294967295U,
       build::PcmFormat::i16,
       {"a", "b"}},
      {R"({"destination":"/out","sampleRate":48000,"format":{"f32":null}})",
       48000U,
       build::PcmFormat::f32,
       {}},
      {R"(["/out",null,null])", std::nullopt, std::nullopt, {}},
      {R"(["/out",96000,"i24",["x"]])", 96000U, build::PcmFormat::i24, {"x"}},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->destination, std::filesystem::path("/out")) << c.text;
    EXPECT_EQ(r->sample_rate, c.rate) << c.text;
    EXPECT_EQ(r->format, c.format) << c.text;
    EXPECT_EQ(r->only, c.only) << c.text;
  }
}

TEST(ConvertRequest, RefusedRequests) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // A whole number written as 48000.0 is still refused, and 4294967296 is one past the largest
  // rate. Unlike rate and format, "only" may be left out but not null. The array form fails with
  // one value and with five.
  const Case cases[] = {
      {R"({"sampleRate":48000})", "missing field `destination`"},
      {R"({"destination":"/o","sampleRate":44100.5})",
       "invalid type: floating point `44100.5`, expected u32"},
      {R"({"destination":"/o","sampleRate":48000.0})",
       "invalid type: floating point `48000.0`, expected u32"},
      {R"({"destination":"/o","sampleRate":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"destination":"/o","sampleRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"destination":"/o","format":"i32"})",
       "unknown variant `i32`, expected one of `i16`, `i24`, `f32`"},
      {R"({"destination":"/o","only":null})", "invalid type: null, expected a sequence"},
      {R"(["/o"])", "invalid length 1, expected struct ConvertRequest with 4 elements"},
      {R"(["/o",null,null,[],1])", "invalid length 5, expected fewer elements in array"},
      {"42", "invalid type: integer `42`, expected struct ConvertRequest"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    // The "(read)" text makes a wrongly accepted request show up as a plain mismatch, without
    // asking a successful result for its error.
    EXPECT_EQ(r ? std::string("(read)") : r.error().message, c.want) << c.text;
  }
}

}  // namespace
}  // namespace quor_core::convert
