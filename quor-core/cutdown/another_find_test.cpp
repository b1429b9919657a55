/*
 * Runs the search for another edit on a fixed 40-bar song, with a maker that records each request
 * and answers from a script instead of rendering audio. The first tests cover the checks and small
 * helpers without a search. The later ones call find() and read the maker's record to see which
 * edits were made, in what order and with which notes. The script decides the path taken: success
 * at once, refusals up to the limit, or heard joins that end in a fallback. The last test feeds
 * recorded edits back to asked_again().
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/cutdown/another.hpp"
#include "quor-core/testing/song_fixture.hpp"

namespace quor_core::cutdown::another {
namespace {

// song points at this object's own map and sim, so a copy of the fixture would still refer to the
// original's.
struct OtherFixture {
  arrange::StructureMap map = song_fixture::forty_bars();
  // Every pair of bars is equally similar, so similarity favours no join over another.
  BarMatrix sim = BarMatrix(40, std::vector<double>(40, 0.95));
  Song song;
  OtherFixture() {
    auto planned = plan_for_length(map, sim, 4, 30.0);
    song = Song{&map, &sim, std::move(planned.plan), std::move(planned.candidates)};
  }
  Ask ask(AskKind change) const {
    Ask a;
    a.length = 30.0;
    a.change = change;
    // The plan's first pick plays the edit on screen; the seen and failed lists start empty.
    a.current = id_of(song.plan.picks.front());
    return a;
  }
};

// A maker that records what it was asked to make and answers from `verdict` (0 made, 1 refused,
// 2 made with a heard join of the given audibility).
struct OtherMaker {
  std::vector<EditId> made;
  std::vector<Asked> notes;
  std::function<std::pair<int, double>(std::size_t)> verdict = [](std::size_t) { return std::pair{0, 0.0}; };
  Make fn() {
    // Captures this, so the maker must outlive the function it returns.
    return [this](const Candidate& c, const Asked& note, double length) {
      render::Made m;
      m.length = length;
      // Called before the edit is recorded, so the first make gets index 0, the second 1.
      const auto [kind, audibility] = verdict(made.size());
      // Recorded before the refusal below, so made counts refused edits too.
      made.push_back(id_of(c));
      notes.push_back(note);
      if (kind == 1) {
        m.refused = "a join failed";
        return m;
      }
      m.candidate = c;
      m.asked = note;
      // One join marked as heard is enough for the search to hold the edit back.
      if (kind == 2) m.judge = judge::JudgedEdit{0.5, {{1.0, audibility, true}}, std::nullopt, std::nullopt};
      return m;
    };
  }
};

TEST(OtherEdits, LengthsAreCheckedBeforePlanning) {
  struct Case {
    double asked;
    std::optional<double> planned;
  };
  // Both limits are included, and values just outside them, NaN and infinity are refused; 30.0004
  // rounds to 30.0 at three decimals.
  const std::vector<Case> cases = {
      {4.999, std::nullopt},
      {300.001, std::nullopt},
      {std::nan(""), std::nullopt},
      {-30.0, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {5.0, 5.0},
      {300.0, 300.0},
      {30.0004, 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    const auto planned = planned_length(c.asked);
    ASSERT_EQ(planned.has_value(), c.planned.has_value());
    if (planned) {
      EXPECT_EQ(*planned, *c.planned);
    } else {
      EXPECT_EQ(planned.error().display(), "A cutdown can be 5 to 300 seconds long.");
    }
  }
}

TEST(OtherEdits, WhatTheWindowSentIsCheckedBeforeIndexing) {
  const auto map = song_fixture::forty_bars();
  struct Case {
    const char* name;
    Segments current;
    std::size_t seen;
    std::string error;
  };
  // The song has 40 bars, so 40 is the last bar line a segment may end on and 41 is one too many.
  const std::vector<Case> cases = {
      {"fine", {{4, 12}, {20, 40}}, 1000, ""},
      {"no segment", {}, 0, "That edit's bars don't run in order: press Find edits again."},
      {"backwards", {{12, 4}}, 0, "That edit's bars don't run in order: press Find edits again."},
      {"empty stretch", {{4, 4}}, 0, "That edit's bars don't run in order: press Find edits again."},
      {"past the last bar line",
       {{4, 41}},
       0,
       "That edit's bars don't run in order: press Find edits again."},
      {"huge bar line",
       {{4, std::numeric_limits<std::uint64_t>::max()}},
       0,
       "That edit's bars don't run in order: press Find edits again."},
      {"too many seen",
       {{4, 12}},
       1001,
       "Too many edits were listed with this request: press Find edits again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ask ask;
    ask.length = 30;
    ask.current.segments = c.current;
    // Bar 99 doesn't exist in this song, yet the "fine" case passes with 1000 such entries: seen
    // edits are counted here, not validated.
    ask.seen.assign(c.seen, EditId{{{0, 99}}, ""});
    const auto checked = check_ask(ask, map);
    EXPECT_EQ(checked ? std::string() : checked.error().display(), c.error);
  }
}

TEST(OtherEdits, EndingsAndNotes) {
  // At 30 s four bars are wanted: two from the last segment and two from the one before, which
  // leaves bar 0 out. Exactly 15 s still takes two.
  EXPECT_EQ(ending_of({{0, 3}, {10, 12}}, true, 30), (EndingSignature{true, {11, 10, 2, 1}}));
  EXPECT_EQ(ending_of({{0, 3}, {10, 12}}, false, 15), (EndingSignature{false, {11, 10}}));
  EXPECT_EQ(ending_of({{0, 1}}, false, 30), (EndingSignature{false, {0}}));
  const auto map = song_fixture::forty_bars();
  EXPECT_FALSE(made_ending_of(EditId{{{4, 40}}, ""}, map));
  EXPECT_TRUE(made_ending_of(EditId{{{4, 30}}, ""}, map));
  // "real" is decided before the test for no segments, which would otherwise answer true.
  EXPECT_TRUE(made_ending_of(EditId{{}, "real"}, map) == false);
  EXPECT_TRUE(made_ending_of(EditId{{}, ""}, map));
  EXPECT_EQ(asked_note(4, 12, 0, 2).say,
            "Another edit, as you asked: number 3 of 12 in Zelv's own order for this length.");
  EXPECT_EQ(
      asked_note(4, 12, 3, 0).say,
      "Another edit, as you asked: it sits on a finer grid (every 2 bars) than Zelv's own choices use, and "
      "Zelv's own choices end on the song's own ending.");
  EXPECT_EQ(asked_note(2, 12, 1, 0).say,
            "Another edit, as you asked: it sits on a finer grid (any bar) than Zelv's own choices use.");
  EXPECT_TRUE(asked_note(4, 12, 2, 0).made_ending);
  EXPECT_FALSE(asked_note(4, 12, 1, 0).made_ending);
  // An empty end kind matches any ending when it is on the reference side.
  EXPECT_TRUE(matches(EditId{{{1, 2}}, ""}, EditId{{{1, 2}}, "button"}));
  EXPECT_FALSE(matches(EditId{{{1, 2}}, "real"}, EditId{{{1, 2}}, "button"}));
}

TEST(OtherEdits, FindsAnUnseenEditAndSkipsFailedOnes) {
  const OtherFixture fx;
  ASSERT_FALSE(fx.song.plan.picks.empty());
  auto ask = fx.ask(AskKind::Any);
  OtherMaker first;
  std::atomic<bool> stop{false};
  const auto found = find(fx.song, ask, first.fn(), stop);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->made.has_value()) << found->none.value_or("");
  // The default verdict is made with no judgement, so the first fitting candidate is accepted and
  // the search stops there.
  ASSERT_EQ(first.made.size(), 1U);
  EXPECT_FALSE(matches(ask.current, first.made[0]));
  EXPECT_TRUE(found->edit->asked);
  EXPECT_EQ(found->made->asked->say.rfind("Another edit, as you asked: ", 0), 0U);

  // Told that edit failed before, the search never makes it again.
  ask.failed = {first.made[0]};
  OtherMaker second;
  const auto again = find(fx.song, ask, second.fn(), stop);
  ASSERT_TRUE(again.has_value());
  for (const auto& id : second.made) EXPECT_FALSE(matches(ask.failed[0], id));
}

TEST(OtherEdits, SentencesWhenNothingIsOffered) {
  const OtherFixture fx;
  std::atomic<bool> stop{false};

  OtherMaker refusing;
  // Each refusal goes to the failed list, and the search gives up when it meets a ninth candidate.
  refusing.verdict = [](std::size_t) { return std::pair{1, 0.0}; };
  const auto gave_up = find(fx.song, fx.ask(AskKind::Any), refusing.fn(), stop);
  ASSERT_TRUE(gave_up.has_value());
  EXPECT_EQ(refusing.made.size(), 8U);
  EXPECT_EQ(gave_up->failed.size(), 8U);
  EXPECT_EQ(gave_up->none,
            "Zelv cut 8 more 30 s edits and each failed a join check (a click, a jump in level or tone, or a "
            "chopped "
            "word), so none is offered. Press again to keep looking.");

  auto one_part = fx.ask(AskKind::FewerJoins);
  // One segment has no joins, so find() answers without calling the maker.
  one_part.current.segments = {{4, 40}};
  OtherMaker untouched;
  const auto unbroken = find(fx.song, one_part, untouched.fn(), stop);
  ASSERT_TRUE(unbroken.has_value());
  EXPECT_TRUE(untouched.made.empty());
  EXPECT_EQ(unbroken->none, "This edit is one unbroken stretch of the song: there are no joins to take out.");

  // Set before the search starts, so not even one edit is made.
  std::atomic<bool> stopped{true};
  OtherMaker never;
  const auto halted = find(fx.song, fx.ask(AskKind::Any), never.fn(), stopped);
  ASSERT_TRUE(halted.has_value());
  EXPECT_TRUE(never.made.empty());
  EXPECT_EQ(halted->none, "Stopped: no other edit was offered.");

  auto bad = fx.ask(AskKind::Any);
  // Just over the 300 s limit: this comes back as an error, not as a sentence in none.
  bad.length = 301;
  EXPECT_FALSE(find(fx.song, bad, never.fn(), stop).has_value());
}

TEST(OtherEdits, HeardEditsAreHeldBackAndTheLeastHeardReturns) {
  const OtherFixture fx;
  std::atomic<bool> stop{false};
  OtherMaker judged;
  // Three heard edits: 0.9, 0.6, 0.8. The second is made again and returned.
  judged.verdict = [](std::size_t i) {
    // The third heard edit reaches the limit of three, so the fourth call is the remake of the one
    // at 0.6; its verdict repeats that value.
    const double a[] = {0.9, 0.6, 0.8, 0.6};
    return std::pair{2, a[std::min<std::size_t>(i, 3)]};
  };
  const auto found = find(fx.song, fx.ask(AskKind::Any), judged.fn(), stop);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->made.has_value());
  ASSERT_EQ(judged.made.size(), 4U);
  EXPECT_EQ(judged.made[3], judged.made[1]);
  // The fallback is returned even though its join is still heard.
  EXPECT_TRUE(found->made->judge->joins[0].heard);
}

TEST(OtherEdits, AnEditOfferedIsFoundAgainWithItsNoteWhereverTheSearchTookIt) {
  const OtherFixture fx;
  std::atomic<bool> stop{false};
  // Every edit of Zelv's own seen and every one made refused, so the search goes on through the
  // finer grid and the made endings.
  OtherMaker refusing;
  refusing.verdict = [](std::size_t) { return std::pair{1, 0.0}; };
  // A run stops after eight makes, so one kind of change may not reach every slot. The two kinds
  // visit the slots in different orders, and one maker collects the edits of both.
  for (const auto change : {AskKind::Any, AskKind::Ending}) {
    auto ask = fx.ask(change);
    for (const auto& c : fx.song.candidates) ask.seen.push_back(id_of(c));
    ASSERT_TRUE(find(fx.song, ask, refusing.fn(), stop).has_value());
  }
  // These two make sure the loop below really covers button endings and the finer grid.
  ASSERT_TRUE(std::ranges::any_of(refusing.notes, [](const Asked& a) { return a.made_ending; }));
  ASSERT_TRUE(std::ranges::any_of(
      refusing.notes, [](const Asked& a) { return a.say.find("finer grid") != std::string::npos; }));
  for (std::size_t i = 0; i < refusing.made.size(); ++i) {
    const EditId& id = refusing.made[i];
    const auto again = asked_again(fx.song, id, 30.0);
    ASSERT_TRUE(again.has_value()) << i;
    EXPECT_EQ(id_of(again->first), id) << i;
    EXPECT_EQ(again->second.say, refusing.notes[i].say) << i;
    // Without an ending named, the same bars are enough.
    const auto any_ending = asked_again(fx.song, EditId{id.segments, ""}, 30.0);
    ASSERT_TRUE(any_ending.has_value()) << i;
    EXPECT_EQ(any_ending->first.segments, id.segments) << i;
  }

  const EditId& first = refusing.made.front();
  // No candidate ends on "fade", so matching bars alone don't find it.
  EXPECT_FALSE(asked_again(fx.song, EditId{first.segments, "fade"}, 30.0).has_value());
  EXPECT_FALSE(asked_again(fx.song, EditId{{{0, 1}}, ""}, 30.0).has_value());
  // A plan without picks has no ending to start from, and asked_again() returns before building a
  // Pool.
  Song refused = fx.song;
  refused.plan.picks.clear();
  EXPECT_FALSE(asked_again(refused, first, 30.0).has_value());
}

}  // namespace
}  // namespace quor_core::cutdown::another
