#include "quor-core/cutdown/deliver/audition.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::cutdown::deliver {
namespace {

TEST(AuditionWords, ARefusedLengthIsSaidInTheUsersTerms) {
  struct Case {
    double length;
    std::optional<std::string> refused;
    std::string says;
  };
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
  EXPECT_EQ(chosen_index(offered, choice), std::nullopt);
  choice.candidate = 1;
  EXPECT_EQ(chosen_index(offered, choice), 1U);
  choice.pick = another::EditId{{{0, 4}, {8, 12}}, ""};
  EXPECT_EQ(chosen_index(offered, choice), 1U);
  choice.pick = another::EditId{{{0, 4}, {8, 12}}, "fade"};
  EXPECT_EQ(chosen_index(offered, choice), 2U);
}

}  // namespace
}  // namespace quor_core::cutdown::deliver
