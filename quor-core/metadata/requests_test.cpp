/*
 * Checks how JSON text is read into a write request, a package request and a list of table files.
 * The reading tests give each type both as an object with named members and as an array with the
 * values in order, and compare the result with values built by hand. The refusing tests pair each
 * unusable text with the message expected for it and hand the whole table to `expect_reads`.
 * Together they fix which members may be left out, which may be null and how long an array may be.
 */
#include "quor-core/metadata/requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor-core/testing/json_expect.hpp"

namespace quor_core::metadata {
namespace {

using json_expect::from_value;

// What the reader lists after an unknown metadata field name.
const std::string kFieldNames =
    ", expected one of `title`, `artist`, `album`, `composers`, `publishers`, `isrc`, `iswc`, `pro`, "
    "`catalogueNumber`, `description`, `bpm`, `key`, `genre`, `mood`, `instrumentation`, `versionType`, "
    "`explicit`, `vocals`, `tempoFeel`, `keywords`";

TEST(WriteRequest, ReadsObjectAndArrayForms) {
  const apply::WriteRequest empty{{}, apply::InPlace{}};
  // `note` is no member of the request and is passed over. The array form below it has no names,
  // so the items must come first and the target second.
  EXPECT_EQ(*from_value<apply::WriteRequest>(R"({"items":[],"target":{"kind":"inPlace"},"note":"x"})"),
            empty);
  EXPECT_EQ(*from_value<apply::WriteRequest>(R"([[],{"kind":"inPlace"}])"), empty);

  // The text gives `target` before `items` and `bpm` before `title`, the reverse of the value
  // built here, so equality shows that the order of an object's members doesn't matter.
  const apply::WriteRequest copies{{{"Song/a.wav", {{Field::Title, "One"}, {Field::Bpm, "120"}}}},
                                   apply::Copies{"/Out"}};
  EXPECT_EQ(
      *from_value<apply::WriteRequest>(
          R"({"target":{"kind":"copies","destination":"/Out"},"items":[{"relPath":"Song/a.wav","meta":{"bpm":"120","title":"One"}}]})"),
      copies);
}

// A target left out and a target of null are refused with different messages. An unknown member
// beside `items` is passed over, but an unknown name inside `meta` is an error that lists the
// accepted names. The array form takes exactly two elements: one is too short and three too long.
TEST(WriteRequest, RefusesWhatTheCommandCannotUse) {
  json_expect::expect_reads<apply::WriteRequest>(
      {
          {R"({"items":[]})", "missing field `target`"},
          {R"({"items":[],"target":null})", "invalid type: null, expected internally tagged enum Target"},
          {R"({"items":[],"target":{"type":"inPlace"}})", "missing field `kind`"},
          {R"({"note":"x"})", "missing field `items`"},
          {R"({"items":null,"target":{"kind":"inPlace"}})", "invalid type: null, expected a sequence"},
          {R"({"items":[{"meta":{}}],"target":{"kind":"inPlace"}})", "missing field `relPath`"},
          {R"({"items":[{"relPath":"a.wav","meta":{"colour":"red"}}],"target":{"kind":"inPlace"}})",
           std::string("unknown variant `colour`") + kFieldNames},
          {R"([[]])", "invalid length 1, expected struct WriteRequest with 2 elements"},
          {R"([[],{"kind":"inPlace"},1])", "invalid length 3, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct WriteRequest"},
      },
      false, json_expect::Position::Dropped);
}

// Members without the enclosing braces, so that `package` can put more of them behind these.
constexpr std::string_view kPackage =
    R"("items":[{"relPath":"a.wav","meta":{"title":"One"}}],"destination":"/Out/Package","preset":{"name":"Library"},"columns":[{"header":"Title","target":{"kind":"field","field":"title"}}])";

// `rest` is given without a leading comma, which is added only when there is something to add:
// `package()` ends right after `columns`, since a trailing comma would not be valid JSON.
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

  // A null template reads the same as one left out. Null `rights` are refused instead, as the next
  // test shows.
  EXPECT_EQ(*from_value<package::PackageRequest>(package(R"("template":null,"note":"x")")), *plain);

  auto full = from_value<package::PackageRequest>(package(
      R"("rights":{"owner":"Label","year":"2024"},"template":{"headers":["Title"],"rows":[["One"]],"rowFiles":["a.wav"]})"));
  ASSERT_TRUE(full) << json_expect::error_of(full);
  EXPECT_EQ(full->rights, (presets::RightsInput{"Label", "2024", "", std::string()}));
  EXPECT_EQ(full->sheet_template, (csv::Template{{"Title"}, {{"One"}}, {"a.wav"}}));

  // The array is left open so that it can be closed after five elements or given a sixth. Five are
  // enough because the template comes last and may be left out.
  const std::string head =
      R"([[],"/Out",{"name":"Library"},{"owner":"Label"},[{"header":"Title","target":{"kind":"ignore"}}])";
  auto five = from_value<package::PackageRequest>(head + "]");
  ASSERT_TRUE(five) << json_expect::error_of(five);
  EXPECT_FALSE(five->sheet_template);
  EXPECT_TRUE(from_value<package::PackageRequest>(head + R"(,{"headers":[],"rows":[],"rowFiles":[]}])"));
}

// With the test above, this bounds the array form: four elements are too few, five or six are
// read, seven are too many. A template doesn't stand in for `columns`, which stay required beside
// it.
TEST(PackageRequest, RefusesMissingPartsAndNulls) {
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

TEST(TableFiles, ReadsAListInOrder) {
  using Files = std::vector<csv::TableFile>;
  EXPECT_EQ(*from_value<Files>("[]"), Files{});
  // The first and last files expect no link for two reasons: the first text ends its array after
  // two elements, the last gives null. Array and object forms mix within one list, and an empty
  // `relPath` is accepted.
  const Files files{{"a.wav", {{Field::Title, "One"}}, std::nullopt},
                    {"b.wav", {}, csv::Link{"cutdown", "One", "a.wav", "30s"}},
                    {"", {}, std::nullopt}};
  EXPECT_EQ(
      *from_value<Files>(
          R"([["a.wav",{"title":"One"}],{"relPath":"b.wav","meta":{},"link":{"relation":"cutdown","parentTitle":"One","parentFile":"a.wav","version":"30s"},"note":"x"},{"relPath":"","meta":{},"link":null}])"),
      files);
}

// `meta` may be empty but not left out, and a number is not turned into text for a title.
TEST(TableFiles, RefusesOtherShapesAndUnknownFields) {
  json_expect::expect_reads<std::vector<csv::TableFile>>(
      {
          {"{}", "invalid type: map, expected a sequence"},
          {"null", "invalid type: null, expected a sequence"},
          {R"([["a.wav"]])", "invalid length 1, expected struct TableFile with 3 elements"},
          {R"([["a.wav",{},null,1]])", "invalid length 4, expected fewer elements in array"},
          {R"([{"relPath":"a.wav","meta":{"colour":"red"}}])",
           std::string("unknown variant `colour`") + kFieldNames},
          {R"([{"relPath":"a.wav","meta":{"title":1}}])", "invalid type: integer `1`, expected a string"},
          {R"([{"relPath":"a.wav"}])", "missing field `meta`"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::metadata
