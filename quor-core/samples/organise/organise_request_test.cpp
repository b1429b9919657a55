/*
 * Checks how an organise request is read from JSON, both as an object with named fields and as an
 * array read by position. Accepted texts are compared with a whole struct, so a value landing in
 * the wrong field shows up as a mismatch. Refused texts sit in one table with the exact message
 * expected for each.
 */
#include "quor-core/samples/organise/organise_request.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "quor-core/testing/json_expect.hpp"

namespace quor_core::samples {
namespace {

using json_expect::from_value;

// Only keepPacks is false, so a reader that mixed it up with another choice would build an unequal
// struct.
constexpr std::string_view kChoices =
    R"("byType":true,"keepPacks":false,"rename":true,"setAsideDuplicates":true)";

// Doubled braces are fmt's escape for literal ones. The comma is always written, so `rest` must
// hold at least one member.
std::string with_choices(std::string_view rest) { return fmt::format("{{{},{}}}", kChoices, rest); }

TEST(OrganiseRequest, ReadsTheObjectAndArrayForms) {
  const OrganiseRequest plain{OrganiseInPlace{}, true, false, true, true, {}, {}, {}};
  // The unknown key `note` is passed over, and the three absent maps compare equal to empty ones.
  EXPECT_EQ(*from_value<OrganiseRequest>(with_choices(R"("mode":{"type":"inPlace"},"note":"x")")), plain);
  // Five values is the shortest array accepted: the mode and the four choices, with no maps.
  EXPECT_EQ(*from_value<OrganiseRequest>(R"([{"type":"inPlace"},true,false,true,true])"), plain);

  const OrganiseRequest full{
      CopyInto{"/Out"}, true, false, true, true, {{"id1", SampleClass::Kick}}, {{"id2", "Big Kick"}},
      {{"set1", "id3"}}};
  EXPECT_EQ(
      *from_value<OrganiseRequest>(with_choices(
          R"("mode":{"type":"copy","destination":"/Out"},"classes":{"id1":"kick"},"names":{"id2":"Big Kick"},"keep":{"set1":"id3"})")),
      full);
  EXPECT_EQ(
      *from_value<OrganiseRequest>(
          R"([{"type":"copy","destination":"/Out"},true,false,true,true,{"id1":"kick"},{"id2":"Big Kick"},{"set1":"id3"}])"),
      full);
  // An empty map written out reads the same as a missing one.
  EXPECT_EQ(
      from_value<OrganiseRequest>(with_choices(R"("mode":{"type":"inPlace"},"names":{})"))->names.size(), 0u);
}

TEST(OrganiseRequest, RefusesMissingChoicesNullsAndUnknownWords) {
  // The second row lacks both `mode` and `rename`, and the message names `mode`. The arrays of
  // four and nine values lie just outside the accepted five to eight.
  json_expect::expect_reads<OrganiseRequest>(
      {
          {R"({"mode":{"type":"inPlace"},"byType":true,"keepPacks":false,"setAsideDuplicates":true})",
           "missing field `rename`"},
          {R"({"byType":true,"keepPacks":false,"setAsideDuplicates":true})", "missing field `mode`"},
          {with_choices(R"("mode":{"type":"copy"})"), "missing field `destination`"},
          {with_choices(R"("mode":{"type":"move"})"), "unknown variant `move`, expected `copy` or `inPlace`"},
          {with_choices(R"("mode":{"destination":"/Out"})"), "missing field `type`"},
          {with_choices(R"("mode":null)"),
           "invalid type: null, expected internally tagged enum OrganiseMode"},
          {with_choices(R"("mode":{"type":"inPlace"},"classes":{"id1":"Kick"})"),
           "unknown variant `Kick`, expected one of `kick`, `snare`, `hat`, `clap`, `bass808`, `perc`, "
           "`vocalChop`, `fx`, `loop`, `other`"},
          {with_choices(R"("mode":{"type":"inPlace"},"names":{"id1":5})"),
           "invalid type: integer `5`, expected a string"},
          {with_choices(R"("mode":{"type":"inPlace"},"keep":null)"), "invalid type: null, expected a map"},
          {R"({"mode":{"type":"inPlace"},"byType":null,"keepPacks":false,"rename":true,"setAsideDuplicates":true})",
           "invalid type: null, expected a boolean"},
          {R"([{"type":"inPlace"},true,false,true])",
           "invalid length 4, expected struct OrganiseRequest with 8 elements"},
          {R"([{"type":"inPlace"},true,false,true,true,{},{},{},{}])",
           "invalid length 9, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct OrganiseRequest"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::samples
