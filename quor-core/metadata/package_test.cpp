/*
 * Checks how a package request is read from JSON, both as an object and as an array of values in
 * field order. The package helper builds an object with the four required keys, and the tests add
 * to it or write their own text. The first test compares the values read from short, full and
 * array forms; the second pairs refused texts with the error each must give.
 */
#include "quor-core/metadata/package.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor-core/testing/json_expect.hpp"

namespace quor_core::metadata {
namespace {

using json_expect::from_value;

constexpr std::string_view kPackage =
    R"("items":[{"relPath":"a.wav","meta":{"title":"One"}}],"destination":"/Out/Package","preset":{"name":"Library"},"columns":[{"header":"Title","target":{"kind":"field","field":"title"}}])";

// rest is bare key and value pairs. The comma goes in only when there are some, since JSON allows
// none before the closing brace.
std::string package(std::string_view rest = {}) {
  return "{" + std::string(kPackage) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

TEST(PackageRequest, ReadsWithRightsAndTemplateLeftOut) {
  auto plain = from_value<package::PackageRequest>(package());
  ASSERT_TRUE(plain) << json_expect::error_of(plain);
  EXPECT_EQ(plain->items, (std::vector<apply::WriteItem>{{"a.wav", {{Field::Title, "One"}}}}));
  EXPECT_EQ(plain->destination, "/Out/Package");
  EXPECT_EQ(plain->preset.name, "Library");
  EXPECT_EQ(plain->rights, presets::RightsInput{});
  ASSERT_EQ(plain->columns.size(), 1u);
  EXPECT_EQ(plain->columns[0].target.field, Field::Title);
  EXPECT_FALSE(plain->sheet_template);

  // A null template reads like a missing one, and the unknown key "note" is passed over.
  EXPECT_EQ(*from_value<package::PackageRequest>(package(R"("template":null,"note":"x")")), *plain);

  auto full = from_value<package::PackageRequest>(package(
      R"("rights":{"owner":"Label","year":"2024"},"template":{"headers":["Title"],"rows":[["One"]],"rowFiles":["a.wav"]})"));
  ASSERT_TRUE(full) << json_expect::error_of(full);
  EXPECT_EQ(full->rights, (presets::RightsInput{"Label", "2024", "", std::string()}));
  EXPECT_EQ(full->sheet_template, (csv::Template{{"Title"}, {{"One"}}, {"a.wav"}}));

  // head lacks its closing bracket, so the same five values can be closed at once or followed by a
  // template as the sixth.
  const std::string head =
      R"([[],"/Out",{"name":"Library"},{"owner":"Label"},[{"header":"Title","target":{"kind":"ignore"}}])";
  auto five = from_value<package::PackageRequest>(head + "]");
  ASSERT_TRUE(five) << json_expect::error_of(five);
  EXPECT_FALSE(five->sheet_template);
  EXPECT_TRUE(from_value<package::PackageRequest>(head + R"(,{"headers":[],"rows":[],"rowFiles":[]}])"));
}

TEST(PackageRequest, RefusesMissingPartsAndNulls) {
  // The array form takes five or six values, so lengths four and seven test both sides of that
  // range.
  json_expect::expect_reads<package::PackageRequest>(
      {
          {package(R"("rights":null)"), "invalid type: null, expected struct RightsInput"},
          {R"({"items":[],"destination":"/Out","preset":{"name":"P"},"template":{"headers":[],"rows":[],"rowFiles":[]}})",
           "missing field `columns`"},
          {R"({"items":[],"destination":"/Out","preset":{"name":"P"},"columns":[{"target":{"kind":"ignore"}}]})",
           "missing field `header`"},
          {R"({"destination":"/Out"})", "missing field `items`"},
          {R"([[],"/Out",{"name":"P"},{}])",
           "invalid length 4, expected struct PackageRequest with 6 elements"},
          {R"([[],"/Out",{"name":"P"},{},[],null,1])", "invalid length 7, expected fewer elements in array"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::metadata
