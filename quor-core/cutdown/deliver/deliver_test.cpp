/*
 * Pins the JSON forms of the delivery records down to the exact text, since stored receipts,
 * caches and record files must keep reading back. Fixtures build a record or a text, the tests
 * write or read it, and tables of bad input check a fragment of each error message. Edit records,
 * previews and caches are read straight from text, while choices go through a parsed value tree
 * first. A change to a key, its order or a default in a record's table shows up here as a
 * differing text or a failed read.
 */
#include "quor-core/cutdown/deliver/deliver.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::deliver {
namespace {

using ::testing::HasSubstr;

// Must agree with kGolden value by value. The start time and the cuts stay unset, which is why the
// golden text has no keys for them. Reading does not weigh fields against each other: the spans
// add up to 8 + 8.5 = 16.5 seconds beside a length of 30.
EditRecord thirty_seconds() {
  EditRecord r;
  r.length = 30;
  r.files = {"Song 30s.wav", "Song 30s Instrumental.wav"};
  r.bars = "bars 1-4, 13-16";
  r.times = {{0, 8}, {24, 32.5}};
  r.kind = "intro and ending";
  r.joins = 1;
  r.joins_ok = true;
  r.fixes = {"faded the last bar"};
  r.final_hit_intact = true;
  r.heard = {0};
  r.facts = {"ends on the final hit"};
  return r;
}

// Written by hand from the record's key table.
constexpr const char* kGolden =
    R"({"length":30.0,"files":["Song 30s.wav","Song 30s Instrumental.wav"],"bars":"bars 1-4, 13-16",)"
    R"("times":[[0.0,8.0],[24.0,32.5]],"kind":"intro and ending","joins":1,"joinsOk":true,)"
    R"("fixes":["faded the last bar"],"finalHitIntact":true,"heard":[0],"facts":["ends on the final hit"]})";

TEST(EditRecordJson, GoldenCompactFormAndRoundTrip) {
  auto text = json::write(thirty_seconds());
  ASSERT_TRUE(text);
  // The exact comparison fixes key order and number style: doubles keep a decimal part (30.0)
  // while counts such as "joins" do not.
  EXPECT_EQ(*text, kGolden);
  EXPECT_EQ(json::read_text<EditRecord>(kGolden).value(), thirty_seconds());

  // A list written compactly, then as a receipt writes it, reads back the same.
  const std::vector<EditRecord> list{thirty_seconds(), thirty_seconds()};
  auto pretty = json::write(list, json::Layout::Pretty);
  ASSERT_TRUE(pretty);
  EXPECT_EQ(json::read_text<std::vector<EditRecord>>(*pretty).value(), list);
}

TEST(EditRecordJson, EmptyHeardAndFactsAreLeftOutAndReadAsEmpty) {
  EditRecord r = thirty_seconds();
  r.heard.clear();
  r.facts.clear();
  auto text = json::write(r);
  ASSERT_TRUE(text);
  // With both lists empty, "finalHitIntact" is the last key, so the unset start and cuts leave no
  // trace either.
  EXPECT_THAT(*text, ::testing::EndsWith(R"("finalHitIntact":true})"));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("heard")));
  auto back = json::read_text<EditRecord>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // The array form: nine values are enough.
  auto array = json::read_text<EditRecord>(R"([15,[],"bar 1",[],"kind",0,true,[],false])");
  // Position decides the meaning in an array, so only values at the end can be left off. The ninth
  // here is "finalHitIntact"; heard, facts, start and cuts follow it and take their defaults.
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->length, 15.0);
}

// Where the files were cut is kept after the older keys: the song time they start at, and each
// join with the stems that switch off it. A record written before has neither and still reads,
// in both forms; the record file still ends an edit with "times".
TEST(EditRecordJson, CutsAsRenderedFollowTheOlderKeysWhichReadWithoutThem) {
  // The second join has no shifts, so its "shifts" key is left out of the text below, just as
  // empty lists of the edit are.
  EditRecord r = thirty_seconds();
  r.start = 19.9957;
  r.cuts = {EditJoin{.at = 9.9999, .out = 29.9956, .in = 37.496, .shifts = {{"Vocal", -0.678}}},
            EditJoin{.at = 20.5, .out = 45.0, .in = 50.0, .shifts = {}}};
  auto text = json::write(r);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text,
              ::testing::EndsWith(R"("start":19.9957,"cuts":[{"at":9.9999,"out":29.9956,"in":37.496,)"
                                  R"("shifts":[["Vocal",-0.678]]},{"at":20.5,"out":45.0,"in":50.0}]})"));
  EXPECT_EQ(json::read_text<EditRecord>(*text).value(), r);
  // Sorting places both newer keys ahead of "times", which therefore stays the last key of an edit
  // in the record file.
  auto sorted = json::write(r, json::Layout::PrettySorted);
  ASSERT_TRUE(sorted);
  EXPECT_LT(sorted->find("\"cuts\""), sorted->find("\"times\""));
  EXPECT_LT(sorted->find("\"start\""), sorted->find("\"times\""));

  // The golden text stands in for an older record, as it has neither key.
  const auto before = json::read_text<EditRecord>(kGolden);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_FALSE(before->start.has_value());
  EXPECT_TRUE(before->cuts.empty());
  // Heard and facts must be given as empty lists here to hold their places, so that 2.5 lands
  // twelfth as the start and the cuts thirteenth. The join is an array too, in the order at, out,
  // in, shifts.
  auto array = json::read_text<EditRecord>(
      R"([15,[],"bar 1",[[0,15]],"kind",1,true,[],false,[],[],2.5,[[7.5,7.5,30,[["Vocal",-0.5]]]]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->start, 2.5);
  ASSERT_EQ(array->cuts.size(), 1U);
  EXPECT_EQ(array->cuts[0].shifts, (std::vector<std::pair<std::string, double>>{{"Vocal", -0.5}}));
  // A join needs its three times.
  EXPECT_FALSE(json::read_text<EditRecord>(
      R"({"length":30,"files":[],"bars":"b","times":[],"kind":"k","joins":1,"joinsOk":true,)"
      R"("fixes":[],"finalHitIntact":true,"cuts":[{"at":1,"in":2}]})"));
}

TEST(EditRecordJson, ReadingRefusals) {
  // Holds the required fields except "length", without the outer braces, so a case can put keys
  // before or after it.
  const std::string base =
      R"("files":[],"bars":"b","times":[[0,1]],"kind":"k","joins":1,"joinsOk":true,"fixes":[],"finalHitIntact":false)";
  struct Case {
    std::string text;
    const char* error;
  };
  // The expected text separates a wrong kind of value from one out of range: 2.5 joins is an
  // invalid type, -1 joins an invalid value. A time span is a pair, so a third number in it counts
  // as trailing characters.
  const Case cases[] = {
      {R"({"length":30,"files":[],"times":[],"kind":"k","joins":1,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "missing field `bars`"},
      {R"({"files":[],"bars":"b","times":[],"kind":"k","joins":1,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "missing field `length`"},
      {R"({"length":null,)" + base + "}", "invalid type"},
      {R"({"length":30,"files":[],"bars":"b","times":[[0,1,2]],"kind":"k","joins":1,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "trailing characters"},
      {R"({"length":30,"files":[],"bars":"b","times":[[0,null]],"kind":"k","joins":1,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "invalid type"},
      {R"({"length":30,"files":[],"bars":"b","times":[],"kind":"k","joins":2.5,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "invalid type"},
      {R"({"length":30,"files":[],"bars":"b","times":[],"kind":"k","joins":-1,"joinsOk":true,"fixes":[],"finalHitIntact":true})",
       "invalid value"},
      {R"({"length":30,)" + base + R"(,"heard":[null]})", "invalid type"},
      {R"({"length":30,)" + base + R"(,"kind":"again"})", "duplicate field `kind`"},
  };
  for (const Case& c : cases) {
    auto r = json::read_text<EditRecord>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
  }
  // Unknown keys are skipped; "length" takes a whole number.
  auto extra = json::read_text<EditRecord>(R"({"length":60,"new":{"a":[null]},)" + base + "}");
  // The unknown value is an object with a list inside, so skipping has to pass over the whole
  // nested value and still find the keys after it.
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->length, 60.0);
}

TEST(EditRecordJson, ReceiptListMayBeNullAndNonFiniteLengthDoesNotReadBack) {
  auto none = json::read_text<std::optional<std::vector<EditRecord>>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // JSON has no infinity or NaN. Writing succeeds and puts null in their place, and the loss
  // surfaces only on reading, where neither a length nor a time may be null.
  EditRecord r = thirty_seconds();
  r.length = std::numeric_limits<double>::infinity();
  r.times = {{0, std::nan("")}};
  auto text = json::write(r);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("length":null)"));
  EXPECT_THAT(*text, HasSubstr(R"("times":[[0.0,null]])"));
  EXPECT_FALSE(json::read_text<EditRecord>(*text));
}

// For texts known to be valid JSON, as the parse result is unwrapped without a check.
json::Value parsed(std::string_view text) { return json::parse_value(text).value(); }

TEST(ChoiceJson, ObjectAndArrayForms) {
  Choice thirty;
  thirty.length = 30;
  // Four spellings of one choice: a whole or decimal length, optionals missing or null, an unknown
  // key, and an array cut short or given in full.
  for (const char* text : {R"({"length":30})", "[30]", R"({"length":30.0,"candidate":null,"other":[1]})",
                           "[30,null,null,null,null,false]"}) {
    auto r = json::read_value<Choice>(parsed(text));
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, thirty) << text;
  }
  // Nested ids take either form as well. The object for "pick" names only its segments, so its
  // text stays empty; the array for "edit" gives an empty segment list and then "fade".
  auto full = json::read_value<Choice>(parsed(
      R"({"length":15,"candidate":2,"segments":[[0,4]],"pick":{"segments":[[8,12]]},"edit":[[],"fade"],"chose":true})"));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->candidate, 2u);
  EXPECT_EQ(full->segments, (Segments{{0, 4}}));
  EXPECT_EQ(full->pick, (another::EditId{{{8, 12}}, ""}));
  EXPECT_EQ(full->edit, (another::EditId{{}, "fade"}));
  EXPECT_TRUE(full->chose);

  struct Case {
    const char* text;
    const char* error;
  };
  // An array needs at least the length and at most six values, so both [] and seven values fail,
  // with different messages. Null is accepted for "candidate" but not for "chose", and the text
  // "30" is not turned into a number.
  const Case refused[] = {
      {R"({"length":30,"candidate":-1})", "invalid value"},
      {R"({"length":30,"candidate":1.5})", "invalid type"},
      {R"({"chose":true})", "missing field `length`"},
      {R"({"length":30,"chose":null})", "invalid type"},
      {R"({"length":"30"})", "invalid type"},
      {"[]", "invalid length 0, expected struct Choice with 6 elements"},
      {"[30,null,null,null,null,true,1]", "invalid length 7, expected fewer elements in array"},
      {"30", "invalid type"},
  };
  for (const Case& c : refused) {
    auto r = json::read_value<Choice>(parsed(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
  }
  // The list itself is not optional, so null is an error here rather than an empty list.
  EXPECT_THAT(json::read_value<std::vector<Choice>>(parsed("null")).error().message,
              HasSubstr("expected a sequence"));
  // One bad entry refuses the whole list, even after a good one has been read.
  EXPECT_FALSE(
      json::read_value<std::vector<Choice>>(parsed(R"([{"length":30},{"length":30,"candidate":-1}])")));
}

TEST(PreviewJson, KeysListsAndMixTypes) {
  Preview p;
  p.track = "Song";
  p.duration = 182.5;
  p.key = "A minor";
  p.grid = true;
  p.bars = {0, 2};
  p.sections = {SectionView{0, 8, "intro", false}};
  p.ending = "real ending";
  p.stems = {{"Drums.wav", "drums"}};
  LengthView view;
  view.length = 30;
  // A default candidate is enough to show that its empty and zero fields are still written.
  view.candidates = {CandidateSummary{}};
  view.more = 3;
  // The refused length carries its reason and no candidates, while the first one writes "refused"
  // as null.
  p.lengths = {view, LengthView{15, "Too short", {}, {}, false, 0}};
  p.mix_types = {{"full", true, std::nullopt}, {"instrumental", false, "no vocal stem"}};
  p.stems_key = "k1";
  auto text = json::write(p);
  ASSERT_TRUE(text);
  // Unlike the edit record, a preview leaves nothing out: an unset tempo or meter is null and an
  // empty list is []. Pairs such as the stems become two-value arrays.
  EXPECT_EQ(*text,
            R"({"track":"Song","duration":182.5,"tempo":null,"meter":null,"key":"A minor","grid":true,)"
            R"("bars":[0.0,2.0],"sections":[{"start":0,"end":8,"label":"intro","hook":false}],)"
            R"("ending":"real ending","stems":[["Drums.wav","drums"]],"roles":[],"leftOut":[],)"
            R"("lengths":[{"length":30.0,"refused":null,"notes":[],"candidates":[{"segments":[],"kind":"",)"
            R"("confidence":"","score":0.0,"joinQ":[],"vocalShift":[],"hookAt":0.0,"endKind":""}],)"
            R"("learnt":false,"more":3},{"length":15.0,"refused":"Too short","notes":[],"candidates":[],)"
            R"("learnt":false,"more":0}],)"
            R"("mixTypes":[["full",true,null],["instrumental",false,"no vocal stem"]],"stemsKey":"k1"})");
  auto back = json::read_text<Preview>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
}

TEST(CutdownRecordFile, SortedAtEveryLevel) {
  EditRecord edit = thirty_seconds();
  edit.heard.clear();
  // One entry in each list is enough to check the order of keys below the top level.
  const std::string text = record_file_text("Song", {edit}, {render::Made{}}, {Refusal{15, "Too short"}});
  auto tree = json::parse_content(text);
  ASSERT_TRUE(tree);
  std::vector<std::string> top, first_edit;
  // The check relies on the parser keeping members in the order of the text.
  for (const json::Member& m : *tree->value.object()) top.push_back(m.key);
  EXPECT_EQ(top, (std::vector<std::string>{"edits", "made", "refused", "track"}));
  // Index 0 is "edits", the first key in sorted order. Heard, start and cuts are empty in this
  // edit, so they are absent from the expected names.
  for (const json::Member& m : *(*tree->value.object())[0].value.array()->front().object())
    first_edit.push_back(m.key);
  EXPECT_EQ(first_edit, (std::vector<std::string>{"bars", "facts", "files", "finalHitIntact", "fixes",
                                                  "joins", "joinsOk", "kind", "length", "times"}));
  // Fixes the indent at two spaces a level: the key at 2, the object at 4, its fields at 6.
  EXPECT_THAT(text,
              HasSubstr("  \"refused\": [\n    {\n      \"length\": 15.0,\n      \"why\": \"Too short\"\n"));
  // The render layer's own records are sorted too, and a key that is the beginning of another
  // comes first.
  EXPECT_THAT(text,
              HasSubstr("\"made\": [\n    {\n      \"candidate\": null,\n      \"candidate_rank\": 0,"));
}

// A cache record around a one-bar map, written compactly.
std::string cache_text(std::string_view format = R"("format":4,)",
                       std::string_view build = R"("build":"0.1.0+ab",)") {
  // Format and build arrive as whole fragments with their comma, so a case can drop a key with an
  // empty text or repeat it within one fragment.
  arrange::StructureMap map;
  map.bars = {0, 2};
  map.ending = arrange::Ending{"real ending", "real ending", {}, {}, {}, {}, {}};
  // The map's text comes from its own codec, so these tests do not depend on its exact shape.
  const std::string m = json::write(map).value();
  // Doubled braces are literal ones to fmt; the opening run of three is one literal brace followed
  // by the placeholder for the format.
  return fmt::format(
      R"({{{}{}"map":{},"sim":[1.0],"roles":{{"lead_bars":[],"vocal_like":[],"why":[]}},"found":["/s/Drums.wav"]}})",
      format, build, m);
}

TEST(CachedJson, ReadsWhateverTheAnalysisDecidesLater) {
  auto full = json::read_text<Cached>(cache_text());
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->format, 4u);
  EXPECT_EQ(full->build, "0.1.0+ab");
  EXPECT_EQ(full->found, std::vector<std::filesystem::path>{"/s/Drums.wav"});
  // Writing the record back gives the identical text, which fixes the key order and the compact
  // layout.
  EXPECT_EQ(json::write(*full).value(), cache_text());

  auto no_build = json::read_text<Cached>(cache_text(R"("format":4,)", ""));
  ASSERT_TRUE(no_build);
  EXPECT_EQ(no_build->build, "");
  // An older format number reads without an error, because judging it is left to the caller.
  auto format3 = json::read_text<Cached>(cache_text(R"("format":3,)"));
  ASSERT_TRUE(format3);
  EXPECT_EQ(format3->format, 3u);
  // An unknown key is skipped, and white space around the record is allowed, whereas the stray "x"
  // in the refusals is not.
  EXPECT_TRUE(json::read_text<Cached>(cache_text(R"("format":4,"later":{"x":[1]},)")));
  EXPECT_TRUE(json::read_text<Cached>("\n " + cache_text() + " \n"));

  struct Case {
    std::string text;
    const char* error;
  };
  // The format is unsigned and required, so -4 and a missing key both fail. The build may be
  // missing but not null.
  const Case refused[] = {
      {cache_text(""), "missing field `format`"},
      {cache_text(R"("format":-4,)"), "invalid value"},
      {cache_text(R"("format":4,"format":4,)"), "duplicate field `format`"},
      {cache_text(R"("format":4,)", R"("build":null,)"), "invalid type"},
      {cache_text() + "x", "trailing characters"},
  };
  for (const Case& c : refused) {
    auto r = json::read_text<Cached>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
  }
  // The 11 is the length of "sim":[1.0] with its quotes, so exactly that entry is swapped. A null
  // in the table is refused rather than read as zero.
  std::string null_sim = cache_text();
  null_sim.replace(null_sim.find(R"("sim":[1.0])"), 11, R"("sim":[null])");
  EXPECT_FALSE(json::read_text<Cached>(null_sim));
}

TEST(CachedJson, SimilarityIsShortestThirtyTwoBitAndPathsMustBeText) {
  Cached c;
  c.format = 4;
  c.map.ending.kind = "real ending";
  // Neither value is exact in binary. Widened to double before writing, 0.1f would come out as
  // 0.10000000149011612; the shortest 32-bit form is 0.1, and it still reads back to the same
  // float.
  c.sim = {0.1f, 1.0f / 3.0f};
  auto text = json::write(c);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("sim":[0.1,0.33333334])"));
  auto back = json::read_text<Cached>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sim, c.sim);

  // The byte 0xff cannot occur in UTF-8. The write fails as a whole instead of replacing the byte,
  // since a changed path would name another file.
  c.found = {std::filesystem::path(std::string("/s/\xff.wav"))};
  auto bad = json::write(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

TEST(CachedJson, BuildText) {
  struct Case {
    const char* version;
    const char* revision;
    const char* want;
  };
  // A full revision is kept uncut, white space at the ends is dropped, and a blank or empty
  // revision adds no "+".
  const Case cases[] = {
      {"0.1.0", "0123456789abcdef0123456789abcdef01234567", "0.1.0+0123456789abcdef0123456789abcdef01234567"},
      {"0.1.0", "  abc\n", "0.1.0+abc"},
      {"0.1.0", " \t\n", "0.1.0"},
      {"0.1.0", "", "0.1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_text(c.version, c.revision), c.want) << c.revision;
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
