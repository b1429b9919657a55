#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/cutdown/joins.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/testing/song_fixture.hpp"

namespace quor_core::cutdown {
namespace {

BarMatrix plan_alike(std::size_t bars = 40) { return BarMatrix(bars, std::vector<double>(bars, 0.95)); }

double plan_played(const arrange::StructureMap& m, const Candidate& c) {
  double sum = 0;
  for (const auto& [a, b] : c.segments) sum += m.bars[b] - m.bars[a];
  return sum;
}

TEST(Planning, LengthsAsPeopleReadThem) {
  EXPECT_EQ(secs_text(30.0), "30");
  EXPECT_EQ(secs_text(22.5), "22.5");
  EXPECT_EQ(secs_text(0.1), "0.1");
  EXPECT_EQ(secs_text(std::numeric_limits<double>::infinity()), "inf");
}

TEST(Planning, HookPhrasesShrinkToTheLimit) {
  struct Case {
    const char* name;
    double bar;
    double length;
    std::uint64_t phrase_bars;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"whole 16 s sections fit 30 s", 2.0, 30.0, 0, 2},
      {"16 s sections cut for 15 s into 4-bar phrases", 2.0, 15.0, 4, 4},
      {"12 s bars are too long for 2-bar phrases at 15 s", 6.0, 15.0, 0, 0},
      {"a 15.5 s length allows 20 s phrases", 2.5, 15.5, 0, 2},
      {"a 15 s length cuts the same song to 4 bars", 2.5, 15.0, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto phrases = hook_phrases(song_fixture::forty_bars(c.bar), c.length);
    EXPECT_EQ(phrases.bars, c.phrase_bars);
    EXPECT_EQ(phrases.phrases.size(), c.count);
  }
  auto no_hook = song_fixture::forty_bars();
  no_hook.hook.reset();
  EXPECT_TRUE(hook_phrases(no_hook, 30).phrases.empty());
}

TEST(Planning, EveryPickKeepsAWholeHookPhraseAndFitsTheLength) {
  const auto song = song_fixture::forty_bars();
  for (double t : {15.0, 30.0, 60.0}) {
    SCOPED_TRACE(t);
    const auto [plan, all, stopped] = plan_for_length(song, plan_alike(), 4, t);
    ASSERT_FALSE(plan.picks.empty()) << plan.refusal.value_or("");
    EXPECT_FALSE(plan.refusal.has_value());
    EXPECT_EQ(plan.found, all.size());
    EXPECT_EQ(plan.pool.size(), std::min<std::size_t>(24, all.size()));
    EXPECT_LE(plan.picks.size(), 3U);
    for (const auto& c : all) {
      const std::size_t joins = c.segments.size() - 1;
      EXPECT_LE(joins, t <= 15 ? 1U : 2U);
      EXPECT_EQ(c.join_q.size(), joins);
      const bool holds = std::ranges::any_of(plan.hook_phrases, [&](const auto& ph) {
        return std::ranges::any_of(
            c.segments, [&](const auto& p) { return ph.first >= p.first && ph.second <= p.second; });
      });
      EXPECT_TRUE(holds) << c.kind;
      for (std::size_t j = 0; j + 1 < c.segments.size(); ++j) {
        EXPECT_LT(c.segments[j].second, c.segments[j + 1].first);
        EXPECT_GE(c.segments[j].second, c.segments[j].first + 2);
      }
      EXPECT_EQ(c.end_kind, "real");
      // The music up to the final hit, the kept ring and the pad make the length.
      const double music = plan_played(song, c) - (song.bars.back() - *song.ending.hit);
      EXPECT_NEAR(music + *c.tail_kept + *c.pad + c.pickup.value_or(0.0), t, 0.011) << c.kind;
    }
    for (const auto& p : plan.picks) {
      const double least = std::ranges::min(p.join_q, {}, [](double q) { return q; });
      EXPECT_EQ(p.confidence, p.join_q.empty() || least >= 0.7 ? "Likely" : "Unsure");
    }
  }
}

TEST(Planning, ButtonEditsRingWithinTheirRange) {
  auto song = song_fixture::forty_bars();
  song.ending.kind = "fades out";
  song.grid = false;
  const auto [plan, all, stopped] = plan_for_length(song, plan_alike(), 4, 30.0);
  ASSERT_FALSE(plan.picks.empty());
  ASSERT_GE(plan.notes.size(), 2U);
  EXPECT_EQ(plan.notes[0], "no steady beat: cut on 2-second units, lower confidence");
  EXPECT_EQ(plan.notes[1], "the song fades out: the edit ends on a button");
  for (const auto& p : plan.picks) EXPECT_EQ(p.confidence, "Unsure");
  for (const auto& c : all) {
    ASSERT_TRUE(c.button.has_value());
    EXPECT_GE(*c.button, 1.25 - 1e-9);
    EXPECT_LE(*c.button, 3.75 + 1e-9);
    EXPECT_EQ(*c.button_bar, c.segments.back().second);
    EXPECT_GT(*c.button_bar, song.intro_bar);
    EXPECT_NEAR(plan_played(song, c) + *c.button, 30.0, 1e-6);
    EXPECT_NE(c.kind.find(" (button ending)"), std::string::npos);
  }
}

TEST(Planning, ButtonNeverStopsOnAQuieterBar) {
  const auto stops_at = [](const Plan& plan, std::uint64_t bar) {
    return std::ranges::any_of(plan.pool, [bar](const Candidate& c) { return c.button_bar == bar; });
  };
  auto song = song_fixture::forty_bars();
  song.ending.kind = "stops";
  const auto plain = plan_button(song, plan_alike(), 4, 30.0);
  ASSERT_FALSE(plain.picks.empty());
  // Fourteen 2-second bars and a 2-second ring make 30 s; bar lines four apart never add up to 14,
  // so the plan was made on the 2-bar grid.
  EXPECT_EQ(plain.notes,
            (std::vector<std::string>{"the song is cut off at the end: the edit ends on a button",
                                      "joins on a 2-bar grid (4-bar steps couldn't land on 30 s)"}));
  EXPECT_EQ(plain.bar_step, 2U);
  ASSERT_TRUE(stops_at(plain, 24));
  song.bar_db[24] = -14.0;  // bar 24 is 4 dB under bar 23
  const auto quieter = plan_button(song, plan_alike(), 4, 30.0);
  ASSERT_FALSE(quieter.picks.empty());
  EXPECT_FALSE(stops_at(quieter, 24));
}

// A cut-off song with a lead line sounding throughout, whose 30 s edit adds up only with joins
// (the bars a single stretch could stop on are quieter than the bar before): every join would cut
// the line, and the refusal says so rather than that no bars add up.
TEST(Planning, AFinerGridsBrokenRuleIsTheReasonGiven) {
  auto song = song_fixture::forty_bars();
  song.ending.kind = "stops";
  for (std::size_t bar : {20, 24, 36}) song.bar_db[bar] = -14.0;
  song.lead_across.assign(song.lead_across.size(), true);
  song.lead_spans = song.lead_spans_in = song.lead_spans_out = {{0.0, song.duration}};
  const BarMatrix apart(40, std::vector<double>(40, 0.5));
  const auto plan = plan_button(song, apart, 4, 30.0);
  EXPECT_TRUE(plan.picks.empty());
  EXPECT_EQ(plan.refusal.value_or(""),
            "no edit keeping the hook passes the rules (most often: cuts a lead/vocal phrase)");
  EXPECT_FALSE(plan.reasons.empty());
}

TEST(Planning, Refusals) {
  struct Case {
    const char* name;
    void (*change)(arrange::StructureMap&);
    double length;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no hook", [](arrange::StructureMap& m) { m.hook.reset(); }, 30,
       "no hook found to build the edit around"},
      {"no 2-bar phrase fits",
       [](arrange::StructureMap& m) {
         for (std::size_t i = 0; i < m.bars.size(); ++i) m.bars[i] = 6.0 * static_cast<double>(i);
         m.duration = m.bars.back();
       },
       15, "the hook's shortest whole phrase is 12 s, and a 15 s edit has room for 11 s of it"},
      // The hook's 16 s and the ending's ring together pass 16 s: both are named, so the sentence
      // can't read as "16 s, longer than 16 s".
      {"the hook and its ending are longer than the length", [](arrange::StructureMap&) {}, 16,
       "the hook is 16.0 s and the ending needs 2 s after it, more than 16 s"},
      {"the ending alone is too long",
       [](arrange::StructureMap& m) {
         m.ending.hit_bar = 30;
         m.ending.hit = 75.0;
       },
       15, "the ending alone is longer than 15 s"},
      {"every join fails",
       [](arrange::StructureMap& m) {
         for (std::size_t b = 0; b < 40; ++b) m.bar_key[b] = {b % 12 * 5 % 12, "major"};
         for (std::size_t b = 0; b < 40; ++b) {
           m.chroma[b].assign(12, 0.0);
           m.chroma[b][b % 12] = 1.0;
         }
       },
       22.5, "no edit keeping the hook passes the rules (most often: key doesn't match)"},
      {"a damaged map", [](arrange::StructureMap& m) { m.bar_db.resize(10); }, 30,
       "the song's structure couldn't be read; analyse it again"},
      {"a hook naming a missing section", [](arrange::StructureMap& m) { m.hook->sections = {9}; }, 30,
       "the song's structure couldn't be read; analyse it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = song_fixture::forty_bars();
    c.change(song);
    const auto [plan, all, stopped] = plan_scored(song, plan_alike(), 4, false, c.length);
    EXPECT_TRUE(plan.picks.empty());
    EXPECT_TRUE(plan.pool.empty());
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(plan.refusal.value_or(""), c.refusal);
  }
}

TEST(Planning, AnOwnEndingThatDoesNotFitFallsBackToAButton) {
  auto song = song_fixture::forty_bars();
  song.ending.hit_bar = 30;
  song.ending.hit = 75.0;
  song.ending.end = 80.0;
  const auto [plan, all, stopped] = plan_for_length(song, plan_alike(), 4, 15.0);
  ASSERT_FALSE(plan.picks.empty());
  EXPECT_EQ(
      plan.notes.back(),
      "the song's own ending doesn't fit 15 s (the ending alone is longer than 15 s): ends on a button");
  EXPECT_EQ(all.front().end_kind, "button");
}

TEST(Planning, NoTableNoIndexing) {
  // A similarity table of the wrong size (as a damaged cache could hold) is refused, not read.
  const auto song = song_fixture::forty_bars();
  const auto [plan, all, stopped] = plan_for_length(song, plan_alike(39), 4, 30.0);
  EXPECT_TRUE(plan.picks.empty());
  EXPECT_TRUE(plan.refusal.has_value());
}

}  // namespace
}  // namespace quor_core::cutdown

namespace quor_core::cutdown {
namespace {

// A stop pressed after `at` asks; counts every ask.
struct StopAfter {
  int at;
  int asked = 0;
  Stopped stopped() {
    return [this] { return ++asked >= at; };
  }
};

TEST(PlanningStop, EndsTheSearchAtOnceAndOffersNothing) {
  const auto song = song_fixture::forty_bars();
  for (int at : {1, 2, 5}) {
    SCOPED_TRACE(at);
    StopAfter stop{at};
    const auto planned = plan_scored(song, plan_alike(), 1, true, 60.0, stop.stopped());
    EXPECT_TRUE(planned.stopped);
    EXPECT_EQ(stop.asked, at);  // nothing more is searched, or asked, once Stop is seen
    EXPECT_EQ(planned.plan.refusal, std::string(kStoppedPlan));
    EXPECT_TRUE(planned.plan.picks.empty());
    EXPECT_TRUE(planned.plan.pool.empty());
    EXPECT_TRUE(planned.plan.reasons.empty());
    EXPECT_TRUE(planned.candidates.empty());
  }
}

TEST(PlanningStop, AStopDuringARetryOrTheButtonPlanEndsTheWholePlan) {
  // Where nothing lands on the first grid the plan retries on finer grids and then with a button:
  // a stop at any ask of any of those searches ends the whole plan.
  const auto song = song_fixture::forty_bars();
  const auto asks_for = [&](double t) {
    int asks = 0;
    (void)plan_for_length(song, plan_alike(), 4, t, [&] { return ++asks < 0; });
    return asks;
  };
  double t = 5;
  for (double l = 5; l <= 75; l += 0.5) {
    if (asks_for(l) > asks_for(t)) t = l;
  }
  const int asks = asks_for(t);
  ASSERT_GT(asks, 2);
  for (int at = 1; at <= asks; ++at) {
    StopAfter stop{at};
    const auto planned = plan_for_length(song, plan_alike(), 4, t, stop.stopped());
    EXPECT_TRUE(planned.stopped) << at;
    EXPECT_EQ(stop.asked, at);
  }
  EXPECT_EQ(plan_button(song, plan_alike(), 4, t, StopAfter{1}.stopped()).refusal, std::string(kStoppedPlan));
}

TEST(PlanningStop, AStopNeverPressedChangesNothing) {
  const auto song = song_fixture::forty_bars();
  for (double t : {15.0, 30.0, 60.0}) {
    SCOPED_TRACE(t);
    int asks = 0;
    const auto asked = plan_for_length(song, plan_alike(), 4, t, [&] { return ++asks < 0; });
    const auto plain = plan_for_length(song, plan_alike(), 4, t);
    EXPECT_GT(asks, 0);
    EXPECT_FALSE(asked.stopped);
    ASSERT_EQ(asked.candidates.size(), plain.candidates.size());
    for (std::size_t i = 0; i < plain.candidates.size(); ++i) {
      EXPECT_EQ(asked.candidates[i].segments, plain.candidates[i].segments);
      EXPECT_EQ(asked.candidates[i].score, plain.candidates[i].score);
    }
    EXPECT_EQ(asked.plan.notes, plain.plan.notes);
    EXPECT_EQ(asked.plan.refusal, plain.plan.refusal);
    EXPECT_EQ(asked.plan.reasons, plain.plan.reasons);
  }
}

}  // namespace
}  // namespace quor_core::cutdown
