/*
 * Checks the refusal sentences and `chosen_index` on hand-made values, then makes and auditions
 * real edits of one analysed band track. The band tests follow the calls of a working session:
 * plan a length, hear it, hear it again, ask for another edit, make that one, build one by hand.
 * Reuse is checked by identity and by count, comparing the addresses of prepared tracks and plans
 * and the sizes of the memo's stores, so a change to how the memo keeps things will show here.
 */
#include "quor-core/cutdown/deliver/audition.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/cutdown/deliver/memo.hpp"
#include "quor-core/cutdown/deliver/preview.hpp"
#include "quor-core/cutdown/render/test_band.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

TEST(AuditionWords, ARefusedLengthIsSaidInTheUsersTerms) {
  struct Case {
    double length;
    std::optional<std::string> refused;
    std::string says;
  };
  // One row for each of the three sentences `refusal_words` can return: no reason given, the
  // join-check reason, and any other reason quoted as it stands. The 22.5 row also covers a length
  // with a fraction.
  const std::vector<Case> cases = {
      {30, std::nullopt, "No 30 s cutdown."},
      {22.5, "every candidate failed its join checks",
       "No 22.5 s edit passed every join check (clicks, level, tone, chopped words), so none was made."},
      {15, "the song is too short", "No 15 s cutdown: the song is too short."},
  };
  for (const auto& c : cases) {
    render::Made made;
    made.length = c.length;
    made.refused = c.refused;
    EXPECT_EQ(refusal_words(made), c.says);
  }
}

TEST(AuditionChoice, APickIsFoundAmongTheOfferedEditsOrIsPastTheEnd) {
  std::vector<Candidate> offered(2);
  offered[0].segments = {{0, 8}};
  offered[1].segments = {{0, 4}, {8, 12}};
  offered[1].end_kind = "button";
  Choice choice;
  // With neither a pick nor a candidate the answer is no index at all, which differs from the
  // past-the-end index of a pick that isn't found.
  EXPECT_EQ(chosen_index(offered, choice), std::nullopt);
  choice.candidate = 1;
  EXPECT_EQ(chosen_index(offered, choice), 1U);
  choice.pick = another::EditId{{{0, 4}, {8, 12}}, ""};
  EXPECT_EQ(chosen_index(offered, choice), 1U);
  // The bars are those of the second edit but the ending differs, so nothing matches and the
  // result is 2, the size. `candidate` is still 1 here, which shows that a pick that fails doesn't
  // fall back to it.
  choice.pick = another::EditId{{{0, 4}, {8, 12}}, "fade"};
  EXPECT_EQ(chosen_index(offered, choice), 2U);
}

// The band analysed once; the memo tests work on copies, each of which starts with a memo of its own.
class TrackMemoBand : public band_fixture::BandSuite<TrackMemoBand> {
 public:
  // `BandSuite` takes this class as its template argument, so these static members are how the
  // suite learns its folder and how to build its track.
  static constexpr const char* kFolder = "cutdown-memo-band";
  static std::optional<Analysed> make(const std::filesystem::path& dir) {
    return band_fixture::analysed_band(dir / "Band");
  }
};

TEST_F(TrackMemoBand, ARepeatedAuditionPreparesPlansAndSearchesOnce) {
  const Analysed track = *track_;
  Choice choice;
  choice.length = 30;
  const auto first_path = dir_->path() / "first.wav";
  const auto again_path = dir_->path() / "again.wav";
  auto first = make_and_audition(track, choice, "full", first_path, learn::Taste{});
  ASSERT_TRUE(first) << first.error().display();

  // Held by reference so that its address can be compared after the second audition; a track
  // prepared again would be a different object.
  Ready& ready = ready_of(track);
  const auto planned = labelled_plan(track, 30);
  // Counted before the repeat, so that a second search, which would add or replace a decision, can
  // be told from a reuse.
  const std::size_t decisions = ready.made_cache.size();
  EXPECT_EQ(decisions, 1U) << "the search's decision is kept with the track";
  auto again = make_and_audition(track, choice, "full", again_path, learn::Taste{});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(&ready_of(track), &ready) << "prepared once";
  EXPECT_EQ(labelled_plan(track, 30), planned) << "planned once";
  EXPECT_EQ(ready.made_cache.size(), decisions) << "searched once";
  EXPECT_EQ(track.memo.state().heard.size(), 1U) << "the edit heard is kept, so it isn't rendered again";
  // Compares the two files' whole contents, so the header and the sample format must agree as well
  // as the audio.
  EXPECT_EQ(read_back::text(again_path), read_back::text(first_path)) << "the same edit, sample for sample";

  // A copy of the track keeps nothing of the original's memo.
  const Analysed copy = track;
  EXPECT_NE(&ready_of(copy), &ready);
  EXPECT_NE(labelled_plan(copy, 30), planned);
}

TEST_F(TrackMemoBand, AnEditFoundOffZelvsOwnGridIsHeardAgainAndMadeAsFound) {
  const Analysed track = *track_;
  const double length = 30;
  const auto planned = labelled_plan(track, length);
  // `front()` is called on these picks below, so an empty plan has to end the test here.
  ASSERT_FALSE(planned->plan.picks.empty());
  // Every edit of Zelv's own grid seen, so the one found lies on a finer grid or ends otherwise.
  another::Ask ask;
  ask.length = length;
  ask.current = another::id_of(planned->plan.picks.front());
  // Covers all the labelled candidates, not just the plan's picks; otherwise the search could
  // answer with a planned edit that wasn't picked.
  for (const auto& c : planned->candidates) ask.seen.push_back(another::id_of(c));
  const std::atomic<bool> stop{false};
  auto found = find_and_audition(track, ask, "full", dir_->path() / "found.wav", learn::Taste{}, stop);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(found->found.made.has_value()) << found->found.none.value_or("");
  const render::Made& offered = *found->found.made;
  ASSERT_TRUE(offered.asked.has_value());
  EXPECT_EQ(offered.asked->say.find("number"), std::string::npos) << offered.asked->say;
  EXPECT_NE(std::ranges::find(offered.facts, offered.asked->say), offered.facts.end())
      << "the facts say the edit was asked for";

  // Stop pressed before the edits are planned: the search's own answer, nothing made.
  const Analysed fresh = track;
  // Set from the start and used with a fresh copy, whose memo holds no plan for this length, so
  // the stop is met while planning and not in the search.
  const std::atomic<bool> stopped{true};
  auto halted = find_and_audition(fresh, ask, "full", dir_->path() / "halted.wav", learn::Taste{}, stopped);
  ASSERT_TRUE(halted) << halted.error().display();
  EXPECT_EQ(halted->found.none, std::string(another::kStoppedNone));
  EXPECT_FALSE(halted->written);

  Choice choice;
  choice.length = length;
  // Only the id is carried over, as a choice would carry it; the edit and its note have to be
  // found again from that.
  choice.edit = another::id_of(*offered.candidate);
  auto again = make_and_audition(track, choice, "full", dir_->path() / "again.wav", learn::Taste{});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(another::id_of(*again->candidate), *choice.edit);
  // Equal facts include the asked-for note, so this fails if the note is lost or the facts are
  // worked out before it is set.
  EXPECT_EQ(again->facts, offered.facts);
  // `make_choice` doesn't read the heard mixes, so this checks the making itself and not a stored
  // result.
  auto made = make_choice(track, ready_of(track), choice, learn::Taste{});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->made.facts, offered.facts);
  EXPECT_EQ(made->made.samples, offered.samples);
}

TEST_F(TrackMemoBand, AHandBuiltEditIsMadeAsBuiltOrNotAtAll) {
  const Analysed track = *track_;
  const auto& bars = track.map.bars;
  ASSERT_FALSE(labelled_plan(track, 30)->plan.pool.empty()) << "planned edits that could stand in";
  // The bar line nearest `secs` after the first (bars are two seconds long).
  const auto line_after = [&](double secs) {
    std::size_t i = 1;
    while (i + 1 < bars.size() && bars[i] - bars[0] < secs - 0.5) ++i;
    return i;
  };
  struct Case {
    const char* name;
    double music;  // seconds of bars kept, before the button's ring
    bool made;
  };
  // In a 30 s edit, 28 s of bars leaves two seconds for the last hit to ring. 30 s leaves none and
  // 34 s runs four seconds over, so both are refused, and for the same reason.
  for (const auto& c :
       {Case{"rings out within the length", 28.0, true}, Case{"plays past the length", 34.0, false},
        Case{"hits on the last frame", 30.0, false}}) {
    SCOPED_TRACE(c.name);
    Choice choice;
    choice.length = 30;
    choice.segments = Segments{{0, line_after(c.music)}};
    ASSERT_LT(choice.segments->front().second + 1, bars.size()) << "a button edit, not the song's own ending";
    auto made = make_choice(track, ready_of(track), choice, learn::Taste{});
    // A refused edit isn't an error: the call succeeds and the refusal is in the record, so this
    // must hold for all three cases.
    ASSERT_TRUE(made) << made.error().display();
    if (c.made) {
      ASSERT_TRUE(made->made.candidate.has_value()) << made->made.refused.value_or("");
      EXPECT_EQ(made->made.candidate->kind, "your edit");
      EXPECT_EQ(made->made.candidate->segments, *choice.segments);
      // Ranks count from 1, so this says the first edit of the plan was the one made.
      EXPECT_EQ(made->made.candidate_rank, 1U);
    } else {
      // No planned edit stands in for the one the user built, and none stops dead on a hit.
      EXPECT_EQ(made->made.refused, "every candidate failed its join checks");
      EXPECT_FALSE(made->made.candidate.has_value());
      EXPECT_TRUE(made->audio.empty());
      // Exactly one entry: the hand-built edit was the only one tried.
      EXPECT_EQ(made->made.passed_over, std::vector<std::string>{"your edit: the final hit would be faded"});
    }
  }
}

TEST_F(TrackMemoBand, ThePlansKeptAreBoundedOldestFirst) {
  const Analysed track = *track_;
  const auto first = labelled_plan(track, 10);
  EXPECT_EQ(labelled_plan(track, 10), first);
  // Adds `kPlans` new lengths, 10.5, 11, 11.5 and so on, to the 10 already kept. That is one more
  // than fits, so just the oldest, 10, has to go.
  for (std::size_t i = 1; i <= TrackMemo::State::kPlans; ++i) (void)labelled_plan(track, 10.0 + 0.5 * i);
  EXPECT_EQ(track.memo.state().plans.size(), TrackMemo::State::kPlans);
  // `first` still holds the forgotten plan, so the new one can't be given the same address and the
  // comparison is reliable.
  EXPECT_NE(labelled_plan(track, 10), first) << "the oldest length was forgotten and planned again";
  // The plan made again is a new object but must offer as many picks, since forgetting a plan may
  // cost time but not change the answer.
  EXPECT_EQ(labelled_plan(track, 10)->plan.picks.size(), first->plan.picks.size());
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
