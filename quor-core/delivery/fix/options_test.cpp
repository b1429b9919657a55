/*
 * Pins how fix options are read from JSON, in the object form and the array form. Each test parses
 * literal text and compares either the whole options value or the exact error message, so a change
 * to a key, its position or its default shows up here.
 */
#include "quor-core/delivery/fix/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/testing/json_expect.hpp"

namespace quor_core::delivery::fix {
namespace {

using json_expect::from_value;

using metadata::Field;

// The first group must equal default options, whether keys are absent, null where null is allowed,
// or given with their default values. The unknown key "note" is ignored.
TEST(FixOptions, EveryKeyHasAValueWhenMissing) {
  for (std::string_view text : {"{}", "[]", R"({"destination":null,"bpm":null,"key":null,"note":"x"})",
                                R"({"tags":{},"rights":{},"groupedStems":false,"track":{}})"})
    EXPECT_EQ(*from_value<FixOptions>(text), FixOptions{}) << text;

  // An array may stop early: one value sets the destination and the other fields keep their
  // defaults.
  FixOptions only_destination;
  only_destination.destination = "/Out/Fixed";
  EXPECT_EQ(*from_value<FixOptions>(R"(["/Out/Fixed"])"), only_destination);
}

// The same options are read from both forms, so keys and positions must agree on the meaning of
// each value.
TEST(FixOptions, ReadsWhatTheFormSends) {
  FixOptions o;
  o.destination = "/Out/Fixed";
  o.tags = {{Field::Composers, "A (50%)"}, {Field::Title, "One"}};
  o.rights = {"Label", "2024", "sync@example.com", std::string()};
  o.bpm = "120";
  o.key = "A minor";
  o.grouped_stems = true;
  o.track = {{Field::Isrc, "GBAAA2400001"}};
  const std::string object =
      R"j({"destination":"/Out/Fixed","tags":{"title":"One","composers":"A (50%)"},)j"
      R"j("rights":{"owner":"Label","year":"2024","contact":"sync@example.com","extra":""},)j"
      R"j("bpm":"120","key":"A minor","groupedStems":true,"track":{"isrc":"GBAAA2400001"}})j";
  EXPECT_EQ(*from_value<FixOptions>(object), o);
  // The rights are an array as well here, nested in the outer one and read by position.
  const std::string array =
      R"j(["/Out/Fixed",{"title":"One","composers":"A (50%)"},["Label","2024","sync@example.com",""],)j"
      R"j("120","A minor",true,{"isrc":"GBAAA2400001"}])j";
  EXPECT_EQ(*from_value<FixOptions>(array), o);
}

// A default covers a missing key, not a null one, so null is refused for the flag, both maps and
// the rights. Tag names are checked, unlike the option keys. The array of eight values is one
// longer than the seven fields.
TEST(FixOptions, RefusesWrongTypesNullsAndUnknownFields) {
  json_expect::expect_reads<FixOptions>(
      {
          {R"({"groupedStems":"yes"})", "invalid type: string \"yes\", expected a boolean"},
          {R"({"groupedStems":null})", "invalid type: null, expected a boolean"},
          {R"({"bpm":120})", "invalid type: integer `120`, expected a string"},
          {R"({"tags":{"title":"One","colour":"red"}})",
           std::string("unknown variant `colour`") + json_expect::kFieldNames},
          {R"({"track":{"title":1}})", "invalid type: integer `1`, expected a string"},
          {R"({"tags":null})", "invalid type: null, expected a map"},
          {R"({"track":null})", "invalid type: null, expected a map"},
          {R"({"rights":null})", "invalid type: null, expected struct RightsInput"},
          {R"([null,{},{},null,null,false,{},null])", "invalid length 8, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct FixOptions"},
          {R"("/Out")", "invalid type: string \"/Out\", expected struct FixOptions"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::delivery::fix
