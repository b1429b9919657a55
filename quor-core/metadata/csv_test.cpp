#include "quor-core/metadata/csv.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::metadata::csv {
namespace {

TEST(CsvColumns, AreWrittenWithFieldOnlyForTheFieldKind) {
  const std::vector<Column> columns = {{"Path", {TargetKind::Path, std::nullopt}},
                                       {"ISRC", {TargetKind::Field, Field::Isrc}}};
  EXPECT_EQ(
      *json::write(columns),
      R"([{"header":"Path","target":{"kind":"path"}},{"header":"ISRC","target":{"kind":"field","field":"isrc"}}])");
  auto back = json::read_text<std::vector<Column>>(*json::write(columns));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, columns);
}

TEST(CsvTarget, ReaderCasesFromText) {
  struct Case {
    std::string_view text;
    Target want;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"kind":"fileName","field":null})", {TargetKind::FileName, std::nullopt}, ""},
      {R"({"field":"title","kind":"field"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"kind":"field","field":"title"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"field":0,"kind":"field"})", {TargetKind::Field, Field::Title}, ""},
      {R"({"kind":{"path":null}})", {TargetKind::Path, std::nullopt}, ""},
      {R"(["field","title"])", {TargetKind::Field, Field::Title}, ""},
      {R"(["ignore",null])", {TargetKind::Ignore, std::nullopt}, ""},
      {R"({"kind":"field"})", {}, "missing field `field`"},
      {R"({"kind":"fileName","field":"title"})", {}, "invalid type: string \"title\", expected unit"},
      {R"({"kind":"field","field":0})", {}, "invalid type: integer `0`"},
      {R"({"field":20,"kind":"field"})", {}, "expected variant index 0 <= i < 20"},
      {R"({"kind":"Path"})", {}, "unknown variant `Path`"},
      {R"({})", {}, "missing field `kind`"},
      {R"({"field":"title"})", {}, "missing field `kind`"},
      {R"({"kind":"path","kind":"path"})", {}, "duplicate field `kind`"},
      {R"(["ignore"])", {}, "invalid length 1"},
      {R"(["ignore",null,null])", {}, "fewer elements in array"},
      {R"({"kind":["path"]})", {}, "expected string or map"},
  };
  for (const Case& c : cases) {
    auto t = json::read_text<Target>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(t) << c.text << ": " << t.error().text();
      EXPECT_EQ(*t, c.want) << c.text;
    } else {
      ASSERT_FALSE(t) << c.text;
      EXPECT_NE(t.error().message.find(c.error), std::string::npos) << c.text << ": " << t.error().message;
    }
  }
}

TEST(CsvColumns, ListAndTemplateRefusals) {
  auto columns = [](std::string_view text) {
    return json::read_value<std::vector<Column>>(*json::parse_value(text));
  };
  EXPECT_TRUE(columns(R"([["Title",{"kind":"field","field":"title"}]])"));
  EXPECT_EQ(columns(R"({"a":1})").error().message, "invalid type: map, expected a sequence");
  EXPECT_EQ(columns(R"([{"target":{"kind":"path"}}])").error().message, "missing field `header`");
  EXPECT_EQ(columns(R"([{}])").error().message, "missing field `header`");

  auto tpl = [](std::string_view text) {
    return json::read_value<std::optional<Template>>(*json::parse_value(text));
  };
  EXPECT_FALSE(*tpl("null"));
  auto t = tpl(R"({"headers":["Title"],"rows":[["Rain"],["Sun","x"]],"rowFiles":["a.wav",null]})");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, (Template{{"Title"}, {{"Rain"}, {"Sun", "x"}}, {"a.wav", std::nullopt}}));
  EXPECT_EQ(*json::write(**t),
            R"({"headers":["Title"],"rows":[["Rain"],["Sun","x"]],"rowFiles":["a.wav",null]})");
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[]})").error().message, "missing field `rowFiles`");
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[],"rowFiles":[3]})").error().message,
            "invalid type: integer `3`, expected a string");
  EXPECT_EQ(tpl(R"({"headers":[],"rows":[[1]],"rowFiles":[]})").error().message,
            "invalid type: integer `1`, expected a string");
}

TEST(CsvLink, NullIsNoLinkAndEveryKeyIsRequired) {
  auto link = [](std::string_view text) {
    return json::read_value<std::optional<Link>>(*json::parse_value(text));
  };
  EXPECT_FALSE(*link("null"));
  auto l = link(R"({"relation":"version","parentTitle":"Rain","parentFile":"rain.wav","version":"30s"})");
  ASSERT_TRUE(l && *l);
  EXPECT_EQ((*l)->version, "30s");
  EXPECT_EQ(link(R"({"relation":"v","parentTitle":"R","parentFile":"r"})").error().message,
            "missing field `version`");
  EXPECT_EQ(link(R"(["v","R","r"])").error().message,
            "invalid length 3, expected struct Link with 4 elements");
  EXPECT_EQ(link(R"({"relation":null,"parentTitle":"R","parentFile":"r","version":"v"})").error().message,
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace quor_core::metadata::csv

// ---- the table files CSV import and export work on ----

namespace quor_core::metadata {
namespace {

using json_expect::from_value;

TEST(TableFiles, ReadsAListInOrder) {
  using Files = std::vector<csv::TableFile>;
  EXPECT_EQ(*from_value<Files>("[]"), Files{});
  const Files files{{"a.wav", {{Field::Title, "One"}}, std::nullopt},
                    {"b.wav", {}, csv::Link{"cutdown", "One", "a.wav", "30s"}},
                    {"", {}, std::nullopt}};
  EXPECT_EQ(
      *from_value<Files>(
          R"([["a.wav",{"title":"One"}],{"relPath":"b.wav","meta":{},"link":{"relation":"cutdown","parentTitle":"One","parentFile":"a.wav","version":"30s"},"note":"x"},{"relPath":"","meta":{},"link":null}])"),
      files);
}

TEST(TableFiles, RefusesOtherShapesAndUnknownFields) {
  json_expect::expect_reads<std::vector<csv::TableFile>>(
      {
          {"{}", "invalid type: map, expected a sequence"},
          {"null", "invalid type: null, expected a sequence"},
          {R"([["a.wav"]])", "invalid length 1, expected struct TableFile with 3 elements"},
          {R"([["a.wav",{},null,1]])", "invalid length 4, expected fewer elements in array"},
          {R"([{"relPath":"a.wav","meta":{"colour":"red"}}])",
           std::string("unknown variant `colour`") + json_expect::kFieldNames},
          {R"([{"relPath":"a.wav","meta":{"title":1}}])", "invalid type: integer `1`, expected a string"},
          {R"([{"relPath":"a.wav"}])", "missing field `meta`"},
      },
      false, json_expect::Position::Dropped);
}

}  // namespace
}  // namespace quor_core::metadata
