#include "quor-core/review/families.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::review {
namespace {

TEST(TempoFamilies, NamedCandidateWinsAndHalfTimeFolds) {
  const std::vector<TempoVote> votes = {{120, 3, true}, {60, 1, false}, {121, 1, false}};
  for (const auto& c : votes) EXPECT_EQ(tempo_family(votes, 5, c).weight, 5.0f);
  const auto best = best_tempo_family(votes);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->bpm, 120.0f);
  EXPECT_FLOAT_EQ(best->mean, 120.2f);
  EXPECT_EQ(best->share, 1.0f);
  EXPECT_TRUE(best->named);
  EXPECT_EQ(best->members, 3u);
}

TEST(TempoFamilies, MembershipOnlyByPowersOfTwo) {
  struct Case {
    float candidate, vote;
    bool member;
  };
  const std::vector<Case> cases = {
      {120, 123, false},   // 2.5 % away
      {120, 90, false},    // 4:3
      {120, 30, true},     // a factor of 4
      {100, 49.5f, true},  // 2.02, within 1.5 % of 2
      {120, 0, false},    {120, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_family(c.candidate, c.vote), c.member) << c.candidate << " " << c.vote;
  const std::vector<TempoVote> votes = {{100, 1, false}, {49.5f, 1, false}};
  EXPECT_FLOAT_EQ(tempo_family(votes, 2, votes[0]).mean, 99.5f);  // 49.5 folds to 99
  const std::vector<TempoVote> quarter = {{120, 1, false}, {30, 1, false}};
  EXPECT_FLOAT_EQ(tempo_family(quarter, 2, quarter[0]).mean, 120.0f);
}

TEST(TempoFamilies, TieBreaks) {
  const std::vector<TempoVote> named = {{100, 1, false}, {140, 1, true}};
  EXPECT_EQ(best_tempo_family(named)->bpm, 140.0f);
  // Equal families: the later candidate wins (same mean either way).
  const std::vector<TempoVote> same = {{128, 1, false}, {128, 1, false}};
  const auto best = best_tempo_family(same);
  EXPECT_EQ(best->mean, 128.0f);
  EXPECT_EQ(best->members, 2u);
}

TEST(TempoFamilies, EmptyAndUnusableVotesGiveNoTempo) {
  EXPECT_FALSE(best_tempo_family({}));
  // Votes at 0 or not a number never make a tempo that reads "nan".
  const std::vector<TempoVote> zeros = {{0, 1, true}, {0, 2, false}};
  EXPECT_FALSE(best_tempo_family(zeros));
  const std::vector<TempoVote> nan = {{std::numeric_limits<float>::quiet_NaN(), 3, true}};
  EXPECT_FALSE(best_tempo_family(nan));
  // A vote at 0 takes no part, so it does not dilute the share of the real family.
  const std::vector<TempoVote> mixed = {{0, 1, false}, {90, 1, false}};
  const auto best = best_tempo_family(mixed);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->share, 1.0f);
  // The candidate's own family is empty when it is 0.
  const auto empty = tempo_family(mixed, 2, mixed[0]);
  EXPECT_TRUE(std::signbit(empty.weight));
  EXPECT_TRUE(std::isnan(empty.mean));
}

}  // namespace
}  // namespace quor_core::review
