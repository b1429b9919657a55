/*
 * Pins down two things: the exact JSON that cutdown records are written as, and the moment
 * attack_time reports for small synthetic signals. The JSON tests build a record, write it as text
 * and compare either whole strings, for values and nulls, or only the top-level keys in written
 * order. A shared sample edit feeds several of them, and each test then sets the optional fields
 * it is about. The attack tests build samples from a list of block peaks, so each expected time
 * can be worked out by counting blocks.
 */
#include "quor-core/cutdown/render/render.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The keys of a JSON object written compactly, in written order (values are skipped whole).
std::vector<std::string> keys_of(const std::string& text) {
  // Text that fails to parse, or whose top level is not an object, gives an empty list, so the
  // caller's key comparison fails instead of the test crashing.
  auto value = json::parse_content(text);
  std::vector<std::string> keys;
  if (!value || !value->value.object()) return keys;
  for (const json::Member& m : *value->value.object()) keys.push_back(m.key);
  return keys;
}

std::string text_of(const auto& record, json::Layout layout = json::Layout::Compact) {
  // A failed write is recorded as a test failure but does not stop the test; the caller goes on
  // with an empty string.
  auto text = json::write(record, layout);
  EXPECT_TRUE(text);
  return text.value_or("");
}

// Two segments make one join, so each per-join list here holds one entry. The optional measures
// stay unset, which lets a test see the keys appear only once it sets them.
Candidate plain_edit() {
  Candidate c;
  c.segments = {{0, 8}, {24, 32}};
  c.join_q = {0.5};
  c.score = 0.75;
  c.hook_at = 12.5;
  c.lead_shift = {0.0};
  c.drum_shift = {-0.25};
  c.carry = {Carry{true, false, true}};
  c.kind = "intro and ending";
  c.end_kind = "natural";
  return c;
}

TEST(CutdownEditJson, MadeCutdownKeysNullsAndOmissions) {
  render::Made refused;
  refused.length = 15;
  refused.refused = "The song is shorter than 15 seconds.";
  // Unset fields follow two rules here: candidate and final_hit are written as null, while judge,
  // passed_over, peak_db and asked have no key at all.
  EXPECT_EQ(
      text_of(refused),
      R"({"length":15.0,"refused":"The song is shorter than 15 seconds.","candidate_rank":0,)"
      R"("candidate":null,"joins":[],"fixes":[],"final_hit":null,"samples":0,"rate":0,"mix_types":[]})");

  render::Made made;
  made.length = 30;
  made.candidate = plain_edit();
  made.joins = {render::Join{}};
  made.final_hit = FinalHit{};
  made.samples = 1323000;
  made.rate = 44100;
  made.mix_types = {{"full", render::MixTypeResult{true, std::nullopt, true, {}}},
                    {"underscore", render::MixTypeResult{false, "no stems", false, {}}}};
  made.judge = judge::JudgedEdit{0.5, {judge::JudgedJoin{8.0, 0.25, false}}, std::nullopt, std::nullopt};
  made.passed_over = {"an edit through the bridge"};
  // Setting the field is enough to make its key appear, even though JSON has no way to write NaN
  // as a number.
  made.peak_db = std::numeric_limits<double>::quiet_NaN();
  made.asked = Asked{"a different ending", true};
  const std::string compact = text_of(made);
  EXPECT_EQ(keys_of(compact),
            (std::vector<std::string>{"length", "refused", "candidate_rank", "candidate", "joins", "fixes",
                                      "final_hit", "samples", "rate", "mix_types", "judge", "passed_over",
                                      "peak_db", "asked"}));
  EXPECT_THAT(compact, HasSubstr(R"("refused":null)"));
  EXPECT_THAT(compact, HasSubstr(R"("peak_db":null)"));  // present, but not finite
  // Each mix type is a name and result pair written as a two-element array, so the list keeps its
  // order.
  EXPECT_THAT(compact,
              HasSubstr(R"("mix_types":[["full",{"made":true,"why":null,"joins_ok":true,"joins":[]}],)"
                        R"(["underscore",{"made":false,"why":"no stems","joins_ok":false,"joins":[]}]])"));
  EXPECT_THAT(compact,
              HasSubstr(R"("judge":{"line":0.5,"joins":[{"at":8.0,"audibility":0.25,"heard":false}],)"
                        R"("start":null,"ending":null})"));
  // The object closes right after button: the unset ring fields leave no key, whereas the unset at
  // and fade_from are written as null.
  EXPECT_THAT(compact,
              HasSubstr(R"("final_hit":{"at":null,"fade_from":null,"intact":false,"button":false})"));
  EXPECT_THAT(compact, HasSubstr(R"("carry":[{"pickup":true,"fill":false,"finer":true}])"));
  EXPECT_THAT(compact, HasSubstr(R"("asked":{"say":"a different ending","made_ending":true})"));
}

TEST(CutdownEditJson, ValueTreeFormDiffersOnlyInKeyOrder) {
  render::Made made;
  made.length = 30;
  made.candidate = plain_edit();
  made.joins = {render::Join{}};
  made.final_hit = FinalHit{12.0, std::nullopt, true, 0.5, false, std::nullopt};
  made.mix_types = {{"full", render::MixTypeResult{}}};
  const std::string tree = text_of(made, json::Layout::PrettySorted);
  EXPECT_THAT(tree, StartsWith("{\n  \"candidate\": {\n    \"carry\": [\n      {\n        \"fill\": false,"));
  // Sorting changes the order but not which keys are present: the unset optional fields are
  // missing here too.
  EXPECT_EQ(keys_of(tree),
            (std::vector<std::string>{"candidate", "candidate_rank", "final_hit", "fixes", "joins", "length",
                                      "mix_types", "rate", "refused", "samples"}));
  // The same content: parsed, both forms are equal values.
  EXPECT_EQ(json::parse_value(tree).value(), json::parse_value(text_of(made)).value());

  // Compact output puts asked last; sorted, it comes before candidate and so opens the object.
  made.asked = Asked{"x", false};
  EXPECT_THAT(text_of(made, json::Layout::PrettySorted),
              StartsWith("{\n  \"asked\": {\n    \"made_ending\": false,"));
}

TEST(CutdownEditJson, EditOptionalMeasures) {
  Candidate c = plain_edit();
  EXPECT_EQ(keys_of(text_of(c)),
            (std::vector<std::string>{"segments", "join_q", "score", "hook_at", "lead_shift", "drum_shift",
                                      "carry", "kind", "end_kind"}));
  // The infinite value becomes null in its own place, so 0.25 is still the third entry and later
  // joins keep their index.
  c.join_q = {0.5, std::numeric_limits<double>::infinity(), 0.25};
  EXPECT_THAT(text_of(c), HasSubstr(R"("join_q":[0.5,null,0.25])"));

  c.button = 31.5;
  c.button_bar = 16;
  c.tail_kept = 1.5;
  c.tail_natural = 2.0;
  // Zero is a set value, so pad must still be written; being set decides, not being non-zero.
  c.pad = 0.0;
  c.confidence = "high";
  c.head_wait = 0.25;
  c.head_through = true;
  c.pickup = 0.5;
  const std::string full = text_of(c);
  EXPECT_THAT(full, HasSubstr(R"("end_kind":"natural","button":31.5,"button_bar":16,"tail_kept":1.5,)"
                              R"("tail_natural":2.0,"pad":0.0,"confidence":"high","head_wait":0.25,)"
                              R"("head_through":true,"pickup":0.5})"));
  // This flag works the other way from pad: false removes the key.
  c.head_through = false;
  EXPECT_THAT(text_of(c), Not(HasSubstr("head_through")));
}

TEST(CutdownEditJson, SummaryAndJudgedJoin) {
  CandidateSummary s;
  s.segments = {{0, 4}};
  s.kind = "k";
  s.confidence = "low";
  s.score = 1;
  // The summary uses its own key style, joinQ and hookAt, where the full candidate writes join_q
  // and hook_at. An empty shift list is still written, as [].
  s.join_q = {std::nan("")};
  s.hook_at = 2;
  s.end_kind = "fade";
  EXPECT_EQ(text_of(s), R"({"segments":[[0,4]],"kind":"k","confidence":"low","score":1.0,"joinQ":[null],)"
                        R"("vocalShift":[],"hookAt":2.0,"endKind":"fade"})");
  s.asked = true;
  EXPECT_THAT(text_of(s), ::testing::EndsWith(R"("endKind":"fade","asked":true})"));

  // The same record goes through the value tree and through the direct writer, and both must give
  // the same text.
  const judge::JudgedJoin j{8.5, std::numeric_limits<double>::infinity(), true};
  auto value = json::to_value(j);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::write_value(*value), R"({"at":8.5,"audibility":null,"heard":true})");
  EXPECT_EQ(text_of(j), R"({"at":8.5,"audibility":null,"heard":true})");
}

}  // namespace
}  // namespace quor_core::cutdown

namespace quor_core::cutdown::render {
namespace {

// Blocks of 1 ms at 8 kHz (8 samples each) with the given peaks; the rest of each block is
// quieter than its peak, so only the peaks make the envelope.
std::vector<float> attack_blocks(const std::vector<float>& peaks) {
  std::vector<float> out;
  for (float p : peaks) {
    out.push_back(p * 0.5F);
    // The peak is negative, so the expected times hold only if the envelope takes absolute values.
    out.push_back(-p);
    for (int i = 0; i < 6; ++i) out.push_back(p * 0.25F);
  }
  return out;
}

TEST(AttackTime, NoClearAttackGivesExactlyZero) {
  struct Case {
    const char* what;
    std::vector<float> samples;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"all zero", std::vector<float>(800, 0.0F)},
      {"shorter than one block", {0.0F, 0.9F, 0.0F}},
      {"exactly one block", attack_blocks({0.9F})},
      {"one block and a remainder",
       [] {
         // The three loud samples after the full block do not fill a second one, so they must not
         // count as a rise.
         auto s = attack_blocks({0.0F});
         s.insert(s.end(), {0.9F, 0.9F, 0.9F});
         return s;
       }()},
      {"a rise of exactly 0.02", attack_blocks({0.0F, 0.02F, 0.02F})},
      {"only falling", attack_blocks({0.9F, 0.5F, 0.1F})},
  };
  for (const Case& c : cases) EXPECT_EQ(attack_time(c.samples, 0, 8000, 0.0), 0.0) << c.what;
}

TEST(AttackTime, SteepestRiseIsPlacedAtTheBlockBeforeItThreeMillisecondsEarly) {
  // Blocks of 8 samples at 8 kHz: a rise of 0.0201 after block 2 gives block 2's time.
  EXPECT_NEAR(attack_time(attack_blocks({0.0F, 0.0F, 0.0F, 0.0201F}), 0, 8000, 0.0), 0.002 - 0.003, 1e-12);
  // The start index places the cut-out in its song, the reference time makes it relative.
  EXPECT_NEAR(attack_time(attack_blocks({0.0F, 0.0F, 0.1F, 0.8F, 0.8F}), 8000, 8000, 1.0), 0.002 - 0.003,
              1e-12);
  // Sample 4000 at 8 kHz is 0.5 s; less the 0.25 s reference that leaves 0.25, and the steepest
  // rise, 0.1 to 0.8, starts at block 2, giving 0.249.
  EXPECT_NEAR(attack_time(attack_blocks({0.0F, 0.0F, 0.1F, 0.8F, 0.8F}), 4000, 8000, 0.25),
              0.25 + 0.002 - 0.003, 1e-12);
  // Two equal rises: the earlier block is returned.
  EXPECT_NEAR(attack_time(attack_blocks({0.0F, 0.5F, 0.0F, 0.5F}), 0, 8000, 0.0), -0.003, 1e-12);
  // A rate below 1 kHz still makes blocks of one sample.
  EXPECT_NEAR(attack_time(std::vector<float>{0.0F, 0.0F, 0.9F}, 0, 500, 0.0), 1.0 / 500 - 0.003, 1e-12);
}

}  // namespace
}  // namespace quor_core::cutdown::render
