// The delivery report with its counts, null tests and plain summary, and the check's progress
// messages, in their JSON forms.
#include "quor-core/delivery/report.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/json_expect.hpp"

namespace quor_core::delivery {
namespace {

using json_expect::error_of;
using json_expect::expect_reads;
using json_expect::from_value;

// Counts may leave out its fifth member, failWarningOnly, in the object and in the array form; it
// then reads as 0.
TEST(CountsForm, FourOrFiveMembers) {
  const Counts c{3, 0, 1, 0, 2};
  EXPECT_EQ(*json::write(c), R"({"pass":3,"fail":0,"warn":1,"notChecked":0,"failWarningOnly":2})");
  EXPECT_EQ(*json::read_text<Counts>(*json::write(c)), c);
  EXPECT_EQ(*json::read_text<Counts>(R"({"pass":3,"fail":0,"warn":1,"notChecked":0})"),
            (Counts{3, 0, 1, 0, 0}));
  EXPECT_EQ(*json::read_text<Counts>("[3,0,1,0]"), (Counts{3, 0, 1, 0, 0}));
  EXPECT_EQ(*json::read_text<Counts>("[3,0,1,0,7]"), (Counts{3, 0, 1, 0, 7}));
  // An unknown key is skipped together with whatever is nested in its value.
  EXPECT_EQ(*from_value<Counts>(R"({"pass":3,"fail":0,"warn":1,"notChecked":0,"x":{"y":[]}})"),
            (Counts{3, 0, 1, 0, 0}));
  // Pairs of input and expected error, where an empty error means that the input reads. The flag
  // `true` goes with messages that carry a position. The column is where reading stopped: in
  // {"pass":-1 the number ends at column 10, and in [3,0,1,0,0,0] the sixth value stands at column
  // 12, after five have been taken.
  expect_reads<Counts>(
      {
          {"[3,0,1]", "invalid length 3, expected struct Counts with 5 elements at line 1 column 7"},
          {"[3,0,1,0,0,0]", "trailing characters at line 1 column 12"},
          {R"({"pass":3,"fail":0,"warn":1})", "missing field `notChecked` at line 1 column 28"},
          {R"({"pass":-1,"fail":0,"warn":1,"notChecked":0})",
           "invalid value: integer `-1`, expected u64 at line 1 column 10"},
          {R"({"pass":1.5,"fail":0,"warn":1,"notChecked":0})",
           "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
          {R"({"pass":1e3,"fail":0,"warn":1,"notChecked":0})",
           "invalid type: floating point `1000.0`, expected u64 at line 1 column 11"},
          {R"({"pass":null,"fail":0,"warn":1,"notChecked":0})",
           "invalid type: null, expected u64 at line 1 column 12"},
          {R"({"pass":1,"pass":1,"fail":0,"warn":1,"notChecked":0})",
           "duplicate field `pass` at line 1 column 16"},
      },
      true);
  // A parsed value knows its whole length, so the surplus is reported as a count of 6 and not as
  // trailing characters.
  EXPECT_EQ(error_of(from_value<Counts>("[1,2,3,4,5,6]")),
            "invalid length 6, expected fewer elements in array");
}

// A result without a judgement: residual_db and passed stay unset, and the timelines, differences
// and notes stay empty. The tests below fill in what they need, and sample_report() uses it as it
// is.
nulltest::NullResult unjudged() {
  nulltest::NullResult r;
  r.mix = "Song.wav";
  r.stems = {"Song bass.wav", "Song drums.wav"};
  r.sample_rate = 48000;
  r.length_secs = 180;
  r.residual_rms_dbfs = -90.5;
  r.residual_peak_dbfs = -70.25;
  r.limit_db = -60;
  return r;
}

TEST(NullResultForm, AbsentJudgementIsNullAndEveryListIsWritten) {
  // Whole numbers in floating fields keep a decimal, so 180 is written as 180.0, while the integer
  // sample rate stays 48000.
  EXPECT_EQ(*json::write(unjudged()),
            R"({"mix":"Song.wav","stems":["Song bass.wav","Song drums.wav"],"sampleRate":48000,)"
            R"("lengthSecs":180.0,"residualDb":null,"residualRmsDbfs":-90.5,"residualPeakDbfs":-70.25,)"
            R"("passed":null,"limitDb":-60.0,"timeline":[],"mixTimeline":[],"differences":[],"notes":[]})");
  nulltest::NullResult judged = unjudged();
  judged.residual_db = -41.5;
  judged.passed = true;
  // 0.1f must come out as 0.1, not as the longer digits it has once widened to double.
  judged.timeline = {-120.0f, 0.1f, std::nanf("")};
  judged.mix_timeline = {-12.5f};
  judged.differences = {{1.0, 2.5, -30.0}};
  judged.notes = {
      "The stems add up upside down against the mix: the polarity of the stems (or the mix) is flipped."};
  const std::string text = *json::write(judged);
  EXPECT_NE(text.find(R"("timeline":[-120.0,0.1,null])"), std::string::npos);
  EXPECT_NE(text.find(R"("differences":[{"startSecs":1.0,"endSecs":2.5,"worstDb":-30.0}])"),
            std::string::npos);
  // A timeline value that is not finite is written as null, which does not read back.
  EXPECT_EQ(error_of(from_value<nulltest::NullResult>(text)), "invalid type: null, expected f32");
  // Without the NaN the round trip can succeed. The equality below needs this too, as a NaN is not
  // equal even to itself.
  judged.timeline.pop_back();
  auto back = from_value<nulltest::NullResult>(*json::write(judged));
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(*back, judged);
}

TEST(NullResultForm, Reading) {
  // Leaves out sampleRate, timeline and mixTimeline, which the cases vary, and the optional
  // residualDb and passed.
  const std::string base =
      R"("mix":"m","stems":[],"lengthSecs":1,"residualRmsDbfs":-1,"residualPeakDbfs":-1,)"
      R"("limitDb":-60,"differences":[],"notes":[])";
  const auto with = [&](std::string_view more) { return "{" + base + "," + std::string(more) + "}"; };
  // 48000.0 is refused for its form although its value is whole, and 4294967296 is 2^32, one more
  // than a u32 holds. The last case gives "differences" a second time, and the expected error
  // comes from that later list.
  expect_reads<nulltest::NullResult>(
      {
          {with(R"("sampleRate":48000,"timeline":[-3,-4],"mixTimeline":[])"), ""},
          {with(R"("sampleRate":48000,"timeline":[null],"mixTimeline":[])"),
           "invalid type: null, expected f32"},
          {with(R"("sampleRate":48000.0,"timeline":[],"mixTimeline":[])"),
           "invalid type: floating point `48000.0`, expected u32"},
          {with(R"("sampleRate":4294967296,"timeline":[],"mixTimeline":[])"),
           "invalid value: integer `4294967296`, expected u32"},
          {with(R"("sampleRate":48000,"timeline":[])"), "missing field `mixTimeline`"},
          {"null", "invalid type: null, expected struct NullResult"},
          {R"(["m",[],48000])", "invalid length 3, expected struct NullResult with 13 elements"},
          {with(
               R"("sampleRate":1,"timeline":[],"mixTimeline":[],"differences":[{"startSecs":1,"endSecs":2}])"),
           "missing field `worstDb`"},
      },
      false);
  auto ints =
      from_value<nulltest::NullResult>(with(R"("sampleRate":48000,"timeline":[-3,-4],"mixTimeline":[])"));
  ASSERT_TRUE(ints);
  // Integers are accepted where floats are expected; the reverse, as the sample rate case shows,
  // is not.
  EXPECT_EQ(ints->timeline, (std::vector<float>{-3.0f, -4.0f}));
  // A missing residualDb or passed is no error and reads as unset, just like the null that writing
  // puts there.
  EXPECT_FALSE(ints->residual_db);
  EXPECT_FALSE(ints->passed);
}

TEST(PlainSummaryForm, ItemsKeepTheirOrderAndEveryKeyIsRequired) {
  // The summary's third member has no key in the text expected below.
  plain::PlainSummary s{"One file needs work.",
                        {{"Song.wav", "Needs work", {{"Too loud", "0:42", "Turn it down.", true, "fail"}}}},
                        ""};
  EXPECT_EQ(
      *json::write(s),
      R"({"headline":"One file needs work.","files":[{"subject":"Song.wav","verdict":"Needs work",)"
      R"("items":[{"what":"Too loud","where":"0:42","fix":"Turn it down.","blocks":true,"kind":"fail"}]}]})");
  EXPECT_EQ(*from_value<plain::PlainSummary>(*json::write(s)), s);
  // An item also reads from an array, its five values in the order what, where, fix, blocks, kind.
  auto array_item = from_value<plain::PlainItem>(R"(["w","at 1:00","f",false,"couldn't measure"])");
  ASSERT_TRUE(array_item);
  EXPECT_EQ(*array_item, (plain::PlainItem{"w", "at 1:00", "f", false, "couldn't measure"}));
  // Nothing is converted or filled in: the string "true" is no boolean, a null list is not an
  // empty one, and a missing `blocks` does not fall back to false.
  expect_reads<plain::PlainSummary>(
      {
          {R"({"headline":"","files":[]})", ""},
          {R"({"headline":"","files":[{"subject":"a","verdict":"v","items":[]}]})", ""},
          {R"({"headline":"","files":[{"subject":"a","verdict":"v","items":[{"what":"","where":"","fix":"","kind":""}]}]})",
           "missing field `blocks`"},
          {R"({"headline":"","files":[{"subject":"a","verdict":"v","items":[{"what":"","where":"","fix":"","blocks":"true","kind":""}]}]})",
           "invalid type: string \"true\", expected a boolean"},
          {R"({"headline":"","files":null})", "invalid type: null, expected a sequence"},
          {R"({"files":[]})", "missing field `headline`"},
      },
      false);
}

// The keys of the variant sit on the same level as "type", so a receiver can choose by one key and
// read the others from the same object.
TEST(CheckProgressForm, TypeFirstThenTheCounts) {
  EXPECT_EQ(*json::write(CheckProgress{ReadingProgress{4, 9}}), R"({"type":"reading","done":4,"total":9})");
  EXPECT_EQ(*json::write(CheckProgress{NullTestProgress{"Song", 1, 2}}),
            R"({"type":"nullTest","track":"Song","done":1,"total":2})");
}

// A small but complete report: one file, one track, one result, one null test.
DeliveryReport sample_report() {
  // The parts are kept consistent, so the report reads like one a check could give: the file, its
  // track, the failed result and the null test all concern "Song".
  DeliveryReport r;
  r.root = "/deliveries/Album";
  r.spec.name = "Library";
  r.spec.revision = 3;
  FileFacts f;
  f.rel_path = "Song.wav";
  f.file_name = "Song.wav";
  f.format = spec::FileFormat::Wav;
  f.format_label = "WAV";
  f.sample_rate = 48000;
  f.spans = {{quality::SpanKind::TruePeakOver, 3.0, 3.5, "+0.4 dBTP"}};
  f.version = versions::VersionGuess{{versions::VersionKind::FullMix},
                                     music_model::Confidence::Low,
                                     "no other version named, so the full mix",
                                     "Song",
                                     "song"};
  r.files = {f};
  r.tracks = {{"Song",
               "song",
               {{versions::VersionKind::FullMix, {"Song.wav"}, music_model::Confidence::Low}},
               {versions::VersionKind::Instrumental},
               {"Song bass.wav"}}};
  r.loose_stems = {"Other drums.wav"};
  RuleResult result;
  result.rule = Rule::TruePeak;
  result.outcome = Outcome::Fail;
  result.subject = "Song.wav";
  result.track = "Song";
  result.expected = "at most -1.0 dBTP";
  result.found = "+0.4 dBTP";
  result.evidence = "true peak over the file";
  result.measured = true;
  result.fix = "Lower the level.";
  // The same stretch, 3.0 to 3.5 seconds, as in the file's facts, so spans are written in two
  // places of the report.
  result.spans = f.spans;
  r.results = {result};
  r.null_tests = {{"Song", unjudged()}};
  // In the order pass, fail, warn, notChecked, failWarningOnly: one failure, matching the single
  // result above and the verdict below.
  r.counts = {0, 1, 0, 0, 0};
  r.passed = false;
  r.notes = {"One stem is in no track."};
  r.plain = {
      "Needs work.", {{"Song.wav", "Needs work", {{"Too loud", "3:00", "Lower it.", true, "fail"}}}}, ""};
  return r;
}

TEST(DeliveryReportForm, EveryKeyInOrderEvenWhenEmpty) {
  DeliveryReport empty;
  empty.root = "/d";
  empty.spec.name = "S";
  const std::string text = *json::write(empty);
  // Written on its own and spliced in, so a new key in the spec's form does not break this test.
  const std::string spec_text = *json::write(empty.spec);
  EXPECT_EQ(text, R"({"root":"/d","spec":)" + spec_text +
                      R"(,"files":[],"tracks":[],"looseStems":[],"results":[],"nullTests":[],)"
                      R"("counts":{"pass":0,"fail":0,"warn":0,"notChecked":0,"failWarningOnly":0},)"
                      R"("passed":false,"notes":[],"plain":{"headline":"","files":[]}})");
}

TEST(DeliveryReportForm, FullReportRoundTripsThroughTextAndValue) {
  const DeliveryReport r = sample_report();
  const std::string text = *json::write(r);
  // The two readers are tested apart: first from a parsed value, then straight from the text.
  // DeliveryReport declares no ==, so the whole is compared by writing it again; a field lost on
  // reading would change that text. The members that can be compared are checked directly as well.
  auto from_tree = from_value<DeliveryReport>(text);
  ASSERT_TRUE(from_tree) << error_of(from_tree);
  EXPECT_EQ(*json::write(*from_tree), text);
  EXPECT_EQ(from_tree->null_tests, r.null_tests);
  EXPECT_EQ(from_tree->tracks, r.tracks);
  EXPECT_EQ(from_tree->plain, r.plain);
  EXPECT_EQ(from_tree->results.front().track, "Song");
  auto from_text = json::read_text<DeliveryReport>(text);
  ASSERT_TRUE(from_text) << error_of(from_text);
  EXPECT_EQ(*json::write(*from_text), text);
}

TEST(DeliveryReportForm, Reading) {
  const std::string full = *json::write(sample_report());
  // Parsed once; both helpers below change a copy, so one case can't affect another.
  auto value = json::parse_value(full);
  ASSERT_TRUE(value);
  // Drops the key altogether, which is not the same as setting it to null: a missing "plain"
  // reads, a null one is refused.
  const auto without = [&](std::string_view key) {
    json::Value v = *value;
    auto& members = *v.object();
    std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
    return json::write_value(v);
  };
  // Replaces the key's value, or adds the key when it is new, as with "verdict", which reading
  // then ignores.
  const auto with = [&](std::string_view key, json::Value replacement) {
    json::Value v = *value;
    v.set(std::string(key), std::move(replacement));
    return json::write_value(v);
  };
  auto no_plain = from_value<DeliveryReport>(without("plain"));
  ASSERT_TRUE(no_plain) << error_of(no_plain);
  EXPECT_EQ(no_plain->plain, plain::PlainSummary{});
  expect_reads<DeliveryReport>(
      {
          {with("verdict", json::Value("passed")), ""},
          {without("notes"), "missing field `notes`"},
          {without("root"), "missing field `root`"},
          {with("plain", nullptr), "invalid type: null, expected struct PlainSummary"},
          {with("root", json::Value(std::uint64_t{5})), "invalid type: integer `5`, expected path string"},
          {"5", "invalid type: integer `5`, expected struct DeliveryReport"},
          {"[]", "invalid length 0, expected struct DeliveryReport with 11 elements"},
      },
      false);
  // Both missing: the first in written order is named.
  {
    // In written order "files" is the third key and "counts" the eighth, though the filter names
    // "counts" first.
    json::Value v = *value;
    std::erase_if(*v.object(), [](const json::Member& m) { return m.key == "counts" || m.key == "files"; });
    EXPECT_EQ(error_of(json::read_value<DeliveryReport>(v)), "missing field `files`");
  }
  // As an array of ten values: the summary is empty.
  {
    json::Value::Array items;
    // An array has no keys, so this list must follow the order in which the fields are declared in
    // the table.
    for (std::string_view key : {"root", "spec", "files", "tracks", "looseStems", "results", "nullTests",
                                 "counts", "passed", "notes"})
      items.push_back(*value->find(key));
    auto ten = json::read_value<DeliveryReport>(json::Value(items));
    ASSERT_TRUE(ten) << error_of(ten);
    EXPECT_EQ(ten->plain, plain::PlainSummary{});
    EXPECT_EQ(ten->notes, std::vector<std::string>{"One stem is in no track."});
    // The array now holds the ten values, the summary and one more: 12 where 11 fit. The error
    // gives the full length, not the number left over.
    items.push_back(*value->find("plain"));
    items.push_back(json::Value(true));
    EXPECT_EQ(error_of(json::read_value<DeliveryReport>(json::Value(items))),
              "invalid length 12, expected fewer elements in array");
  }
}

TEST(DeliveryReportForm, ARootThatIsNotUtf8FailsTheWholeWrite) {
  DeliveryReport r = sample_report();
  // The byte 0xFF never occurs in UTF-8, though a Linux path may hold it.
  r.root = std::string("/deliveries/\xff");
  auto text = json::write(r);
  // The caller gets an error and no text, so a report with its root left out or altered can't pass
  // for a whole one.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quor_core::delivery
