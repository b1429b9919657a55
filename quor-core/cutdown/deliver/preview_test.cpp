/*
 * Checks previews, hand edits, taste records and length hints against one small band that is
 * analysed once and shared through `track_`. The fixture writes extra files beside the stems, so
 * the tests can see what gets left out and why. Because plans are kept with the track, tests that
 * care about planning afresh pick their lengths with that in mind. Several tests count refusals as
 * they loop, so a run in which nothing was refused fails instead of passing unnoticed.
 */
#include "quor-core/cutdown/deliver/preview.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/deliver/hand_edit.hpp"
#include "quor-core/cutdown/deliver/memo.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;

// The band analysed once for every test here, with a finished mix, a "30s" cutdown and a click
// track lying beside its stems.
class PreviewBand : public band_fixture::BandSuite<PreviewBand> {
 public:
  static constexpr const char* kFolder = "cutdown-preview";
  // The extra files must be on disk before `analysed_band` runs, or the analysis would not find
  // them.
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    const auto song = dir / "Band";
    std::filesystem::create_directories(song);
    const wav_fixture::WavFormat f{.rate = 22050, .channels = 1, .bits = 16};
    // The same quiet tone goes into all three files, so only their names can tell them apart.
    const auto tone = wav_fixture::sine(22050, 1, 2.0, 220, 0.1);
    wav_fixture::write_wav(song / "Band Master.wav", f, tone);
    wav_fixture::write_wav(song / "Band 30s.wav", f, tone);
    wav_fixture::write_wav(song / "Click.wav", f, tone);
    return band_fixture::analysed_band(song);
  }
};

TEST_F(PreviewBand, ShowsSectionsHookStemsAndWhatWasLeftOut) {
  // The second length is 15000.49 ms, which rounds to 15000 ms and so must come back as 15.0.
  const std::vector<double> lengths = {30, 15.00049};
  auto p = preview(*track_, lengths, learn::Taste{});
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->track, "Band");
  ASSERT_EQ(p->sections.size(), 4U);
  EXPECT_EQ(p->sections[0].label, "A");
  // Only the presence of a hook is checked, not which of the four sections carries it.
  EXPECT_TRUE(std::ranges::any_of(p->sections, [](const SectionView& s) { return s.hook; }));
  EXPECT_FALSE(p->ending.empty());
  EXPECT_EQ(p->stems.size(), 3U);
  EXPECT_TRUE(p->roles.empty());
  EXPECT_EQ(p->stems_key, stems_digest(track_->packed.stems, kCacheFormat));

  // No vocal, lead or fx stems: only the full mix can be made, and each other says why.
  ASSERT_EQ(p->mix_types.size(), 3U);
  EXPECT_TRUE(p->mix_types[0].available);
  EXPECT_FALSE(p->mix_types[1].available);
  EXPECT_EQ(p->mix_types[1].reason, "no vocal stems found: it would be the full mix");
  EXPECT_FALSE(p->mix_types[2].available);

  std::vector<std::string> left = p->left_out;
  // Sorted so the checks don't depend on the order in which `preview` gathers its sources. "Band
  // 30s" comes before "Band Master" because digits sort before letters.
  std::ranges::sort(left);
  ASSERT_EQ(left.size(), 3U) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], "Band 30s.wav: named like a 30 s cutdown, not a stem");
  // `rfind` from position 0 is a starts-with test. The wording after the name is left open because
  // a file's own note can replace it.
  EXPECT_EQ(left[1].rfind("Band Master.wav: ", 0), 0U);
  EXPECT_EQ(left[2], "Click.wav: named like a click, cue or guide track");

  // Lengths come back rounded to the millisecond, in the asked order, each with edits or a reason.
  ASSERT_EQ(p->lengths.size(), 2U);
  EXPECT_DOUBLE_EQ(p->lengths[0].length, 30.0);
  EXPECT_DOUBLE_EQ(p->lengths[1].length, 15.0);
  for (const auto& view : p->lengths) {
    // Exactly one of the two must hold: a length with edits has no refusal, and a length without
    // edits has one.
    EXPECT_NE(view.candidates.empty(), !view.refused.has_value());
    for (const auto& c : view.candidates) {
      EXPECT_FALSE(c.asked);
      EXPECT_TRUE(c.confidence == "Likely" || c.confidence == "Unsure") << c.confidence;
    }
  }
}

TEST_F(PreviewBand, OneLengthOutOfRangePreviewsNothing) {
  // The first list starts with a good length, so it shows that a later bad one still fails the
  // whole call. NaN is there because it compares false with both limits, and a check written as
  // "below 5 or above 300" would let it through.
  for (const std::vector<double>& lengths :
       {std::vector<double>{60, 2}, {400}, {std::numeric_limits<double>::quiet_NaN()}}) {
    auto p = preview(*track_, lengths, learn::Taste{});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), "A cutdown can be 5 to 300 seconds long.");
  }
}

TEST_F(PreviewBand, StopWhilePlanningEndsThePreviewAndKeepsNoHalfPlan) {
  // No earlier test here asks for 27 s, so a plan kept from one of them can't answer in place of
  // the stopped run.
  const std::vector<double> lengths = {27};
  std::atomic<bool> stop{true};
  auto stopped = preview(*track_, lengths, learn::Taste{}, stop_on(&stop));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
  EXPECT_EQ(stopped.error().display(), QuorError::cancelled().display());
  // `make_choice` must report the stop as cancelled too: `deliver` takes an error of kind Message
  // for a length that can't be made and would carry on.
  Choice choice;
  choice.length = 27;
  auto made = make_choice(*track_, ready_of(*track_), choice, learn::Taste{}, &stop);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is_cancelled());

  // Asked again without a stop, the length is planned afresh, not answered "stopped".
  auto again = preview(*track_, lengths, learn::Taste{});
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(again->lengths.size(), 1U);
  // A kept half plan would show up here as the stopped sentence in place of a real refusal.
  EXPECT_NE(again->lengths[0].refused, std::optional<std::string>(std::string(kStoppedPlan)));
  EXPECT_NE(again->lengths[0].candidates.empty(), !again->lengths[0].refused.has_value());
}

TEST_F(PreviewBand, HandEditsMergeTouchingStretchesAndSayWhichJoinFails) {
  // Segments count bar lines from 0, so this is the largest valid end.
  const std::uint64_t last = track_->map.bars.size() - 1;
  const std::string out_of_order = "That edit's bars don't run in order: press Find edits again.";
  // In turn: no stretch at all, a second stretch starting before the first ends, a stretch running
  // backwards, and an end one past the last bar line.
  for (const Segments& bad :
       {Segments{}, Segments{{0, 8}, {7, 16}}, Segments{{8, 4}}, Segments{{0, last + 1}}}) {
    auto refused = custom_candidate(*track_, bad);
    ASSERT_FALSE(refused) << ::testing::PrintToString(bad);
    EXPECT_EQ(refused.error().display(), out_of_order);
  }

  // Touching stretches play straight through: one stretch, no join to check or refuse.
  auto touching = custom_candidate(*track_, {{0, 8}, {8, 16}});
  ASSERT_TRUE(touching) << touching.error().display();
  EXPECT_EQ(touching->segments, (Segments{{0, 16}}));
  EXPECT_TRUE(touching->join_q.empty());
  EXPECT_EQ(touching->kind, "your edit");
  EXPECT_EQ(touching->confidence, "Likely");
  ASSERT_TRUE(custom_candidate(*track_, {{0, last}}));

  // Every join from bar line 8 is either made with its measures or refused naming both bars.
  std::size_t refused = 0;
  // Starts at 9 because a stretch from 8 would touch the first and merge with it. The upper limit
  // leaves at least two bars in the second stretch.
  for (std::uint64_t in = 9; in + 1 < last; ++in) {
    auto edit = custom_candidate(*track_, {{0, 8}, {in, last}});
    if (edit) {
      EXPECT_EQ(edit->join_q.size(), 1U);
      EXPECT_EQ(edit->carry.size(), 1U);
      continue;
    }
    ++refused;
    EXPECT_THAT(edit.error().display(), ::testing::MatchesRegex(fmt::format(
                                            "The join at bar 9 → bar {} .+: Zelv won't make it\\.", in + 1)));
  }
  EXPECT_GT(refused, 0U) << "a band with two kinds of part refuses some join";
}

TEST_F(PreviewBand, ChoicesOfADeliveryTeachTheShapeKeptAmongThoseOffered) {
  const auto plan = plan_with_taste(*track_, learn::Taste{}, 30).plan;
  ASSERT_GE(plan.picks.size(), 2U);
  EditRecord made;
  made.length = 30;
  made.kind = plan.picks[1].kind;
  const std::vector<EditRecord> delivered = {made};
  Choice picked;
  picked.length = 30;
  picked.candidate = 1;
  picked.chose = true;
  // Differs from `picked` only in `chose`, and `other_length` only in a length that was not
  // delivered. Neither may leave a record, so four choices give two.
  Choice untouched = picked;
  untouched.chose = false;
  Choice other_length = picked;
  other_length.length = 15;
  Choice by_hand;
  by_hand.length = 30;
  by_hand.segments = Segments{{0, 8}, {16, 24}};
  const auto records =
      choices_for(*track_, {picked, untouched, other_length, by_hand}, delivered, learn::Taste{}, 77);
  ASSERT_EQ(records.size(), 2U);
  // The rank is the position among the offered edits, counted from 0. The hand edit was not among
  // them: it is marked as nudged and its rank stays 0.
  EXPECT_EQ(records[0].rank, 1U);
  EXPECT_EQ(records[0].chosen, learn::shape_of(plan.picks[1].kind));
  EXPECT_EQ(records[0].offered.size(), plan.picks.size());
  EXPECT_EQ(records[0].at_unix, 77);
  EXPECT_FALSE(records[0].nudged);
  EXPECT_TRUE(records[1].nudged);
  EXPECT_EQ(records[1].rank, 0U);
}

TEST(CandidateSummary, AnEditWithoutALabelIsUnsure) {
  Candidate c;
  c.segments = {{0, 8}, {16, 24}};
  c.kind = "hook first";
  EXPECT_EQ(candidate_summary(c).confidence, "Unsure");
  c.confidence = "Likely";
  EXPECT_EQ(candidate_summary(c).confidence, "Likely");
  // 15 s itself still belongs to the finer step; the first length above it gets 4 bars.
  EXPECT_EQ(bar_step_for(15.0), 2U);
  EXPECT_EQ(bar_step_for(15.5), 4U);
}

// A length no edit fits names the nearest lengths that would work, and each of those does.
TEST_F(PreviewBand, ARefusedLengthNamesTheNearestLengthsThatWork) {
  const Analysed track = *track_;
  // The second length is optional, as only one side may have an answer. "; 24 s or 37 s would
  // work" fills both groups, while "; 24 s would work" leaves the second unmatched, which the loop
  // below passes over.
  const std::regex said(R"(; (\d+(?:\.\d+)?) s (?:or (\d+(?:\.\d+)?) s )?would work$)");
  std::size_t refused = 0;
  for (double length : {5.0, 7.0, 9.0, 11.0, 13.0, 17.0, 19.0, 21.0, 25.0, 47.0, 55.0, 61.0}) {
    SCOPED_TRACE(length);
    const auto planned = labelled_plan(track, length);
    // Lengths that can be made prove nothing here; the count after the loop makes sure that at
    // least one was refused.
    if (!planned->plan.refusal) continue;
    ++refused;
    const std::string& why = *planned->plan.refusal;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(why, m, said)) << why;
    for (std::size_t i = 1; i < m.size(); ++i) {
      if (!m[i].matched) continue;
      const double other = std::stod(m[i].str());
      EXPECT_FALSE(labelled_plan(track, other)->plan.picks.empty()) << other << " s was said to work";
    }
  }
  EXPECT_GT(refused, 0U) << "some length of the band can't be made";
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
