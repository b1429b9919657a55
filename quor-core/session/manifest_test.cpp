/*
 * Builds small plans in memory, exports them and checks the result from the reader's side. The
 * JSON is parsed back and inspected key by key, while the CSV is compared as text and also read by
 * Python's csv module. The two helpers at the top supply filled-in items and the parsing, and the
 * tests change just the fields they are about.
 */
#include "quor-core/session/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

// One name feeds the asset id, the source path and the output path, so an odd name reaches several
// columns at once. The id is built before the name is moved into the item, the paths after it from
// item.name.
PlanItem manifest_test_item(std::string name, lexicon::Group group, double position, double length) {
  PlanItem item;
  item.asset_id = "a-" + name;
  item.name = std::move(name);
  item.group = group;
  item.source_rel = "stems/" + item.name + ".wav";
  item.file = "Audio/" + item.name + ".wav";
  item.position_secs = position;
  item.length_secs = length;
  item.channels = 2;
  item.hash = std::string(64, 'a');
  item.verified = true;
  return item;
}

// Uses EXPECT because ASSERT can't leave a function that returns a value. If the export fails, the
// failure is recorded and the text null is parsed in its place.
json::Value manifest_test_parse(const BuildPlan& plan) {
  auto text = export_json(plan, "/music/song", 1'700'000'000);
  EXPECT_TRUE(text.has_value());
  auto value = json::parse_value(text.value_or("null"));
  EXPECT_TRUE(value.has_value());
  return value ? *value : json::Value();
}

TEST(ManifestExport, EmptyPlanHasEveryKeyWithNullsAndAHeaderOnlySheet) {
  BuildPlan plan;
  plan.genre = "Pop";
  plan.mood = "Calm";
  const auto top = manifest_test_parse(plan);
  for (const char* key : {"sessionFile", "template", "tempo", "key", "video"}) {
    // find gives nullptr for a key that isn't there, which tells a missing key from one holding
    // null.
    ASSERT_NE(top.find(key), nullptr) << key;
    EXPECT_TRUE(top.find(key)->is_null()) << key;
  }
  // Both were set above, so this shows that the export leaves them out.
  EXPECT_EQ(top.find("genre"), nullptr);
  EXPECT_EQ(top.find("mood"), nullptr);
  EXPECT_TRUE(top.find("tracks")->array()->empty());
  EXPECT_EQ(*top.find("app")->string(), "Zelv Audio");
  EXPECT_EQ(export_csv(plan),
            "number,name,group,source,output,action,length_secs,channels,blake3,verified\n");
}

TEST(ManifestExport, TracksRoundGroupNamesAndQuoteCells) {
  BuildPlan plan;
  // Names are trimmed when used, so Beats loses its spaces, and a blank one falls back to the
  // built-in Bass.
  plan.style.names[lexicon::Group::Drums] = "  Beats ";
  plan.style.names[lexicon::Group::Bass] = "   ";
  plan.items = {manifest_test_item("Kick \"Big\", dry", lexicon::Group::Drums, 1.23456789, 83.26666),
                manifest_test_item("Sub", lexicon::Group::Bass, 0, 12.5)};
  plan.items[1].action = PlanConvert{"48 kHz"};
  plan.items[1].hash.reset();
  plan.items[1].verified = false;
  const auto top = manifest_test_parse(plan);
  const auto& tracks = *top.find("tracks")->array();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(json::write_value(*tracks[0].find("positionSecs")), "1.234568");
  EXPECT_EQ(json::write_value(*tracks[0].find("lengthSecs")), "83.267");
  EXPECT_EQ(*tracks[0].find("group")->string(), "Beats");
  EXPECT_EQ(*tracks[0].find("groupId")->string(), "drums");
  EXPECT_EQ(*tracks[1].find("group")->string(), "Bass");
  EXPECT_EQ(*tracks[1].find("action")->string(), "converted");
  EXPECT_TRUE(tracks[1].find("blake3")->is_null());

  const auto csv = export_csv(plan);
  EXPECT_NE(csv.find("1,\"Kick \"\"Big\"\", dry\",\"Beats\",\"stems/"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",converted,12.500,2,,no\n"), std::string::npos) << csv;
}

TEST(ManifestExport, FormulaLikeCellsAreDefusedAndReadBackWhole) {
  struct Case {
    std::string_view text;
    std::string_view cell;
  };
  // A plain number ("+1", "-2") is a number to the spreadsheet and stays one.
  const Case cases[] = {{"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                        {"+1", "\"+1\""},
                        {"-2", "\"-2\""},
                        {"-2 dB", "\"'-2 dB\""},
                        {"@SUM(A1)", "\"'@SUM(A1)\""},
                        {"\tTab", "\"'\tTab\""},
                        {"\rCR", "\"'\rCR\""},
                        {"Kick", "\"Kick\""},
                        {"a=b", "\"a=b\""},
                        {"", "\"\""}};
  for (const auto& c : cases) {
    BuildPlan one;
    one.items = {manifest_test_item(std::string(c.text), lexicon::Group::Fx, 0, 1)};
    const std::string csv = export_csv(one);
    // rfind from position 0 is a starts-with test on the first row after the header.
    EXPECT_EQ(csv.substr(csv.find('\n') + 1).rfind(fmt::format("1,{},", c.cell), 0), 0u) << c.text << csv;
  }

  // An outside CSV reader sees ten fields per line and the names as written, apostrophe aside.
  QUOR_NEED_TOOLS("python3");
  temp_dir::TempDir dir("manifest");
  BuildPlan plan;
  plan.items = {manifest_test_item("=cmd|' /C calc'!A0", lexicon::Group::Fx, 0, 1),
                manifest_test_item("Lead, \"double\"\nline", lexicon::Group::Vocals, 0, 2)};
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(dir / "m.csv", std::ios::binary) << export_csv(plan);
  const auto ran =
      tools::run("python3", {"-c",
                             "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                             "print(len(rows), {len(r) for r in rows}, repr(rows[1][1]), repr(rows[2][1]))",
                             (dir / "m.csv").native()});
  // Three rows are the header and two items, so the line feed inside the second name started no
  // new row, and the set {10} means every row had ten fields.
  EXPECT_EQ(ran.out, "3 {10} \"'=cmd|' /C calc'!A0\" 'Lead, \"double\"\\nline'\n");
}

}  // namespace
}  // namespace quor_core::build
