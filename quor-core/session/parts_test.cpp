/*
 * Pins down the word splitting, the fit scores and the assignment of targets to groups. The
 * expected scores depend on the word lists in the matcher, so changing a list can change them.
 */
#include "quor-core/session/parts.hpp"

#include <gtest/gtest.h>

namespace quor_core::templates {
namespace {

using lexicon::Group;

TEST(PartWords, SplitAtEverythingButLettersAndNumbers) {
  // An underscore splits words, but a digit or a capital inside a run doesn't, so "Drums2" and
  // "LeadVox" stay whole.
  EXPECT_EQ(words("Drums2 Lead_Vox-ÉTÉ  LeadVox ٣"),
            (std::vector<std::string>{"drums2", "lead", "vox", "été", "leadvox", "٣"}));
  EXPECT_TRUE(words(" -_ ").empty());
}

TEST(PartFit, WordsEffectsAndUserNames) {
  struct Case {
    Group group;
    std::string_view name;
    std::vector<std::string> extra;
    int fit;
  };
  // "Lead Vocal" scores 2 for both Vocals and Synths, since "lead" is a synth word; "FX Return"
  // gets past the effect rule only because "return" is in extra.
  const Case cases[] = {
      {Group::Drums, "Kick", {}, 0},
      {Group::Drums, "Drum Room", {}, 0},
      {Group::Drums, "Parallel Drums", {}, 0},
      {Group::Vocals, "Vocal Reverb", {}, 0},
      {Group::Drums, "Drum Bus", {}, 3},
      {Group::Drums, "DRUMS", {}, 3},
      {Group::Drums, "Drums 2", {}, 2},
      {Group::Drums, "Drums2", {}, 0},
      {Group::Vocals, "Lead Vocal", {}, 2},
      {Group::Synths, "Lead Vocal", {}, 2},
      {Group::Drums, "Drums Left Right", {}, 1},
      {Group::Drums, "Percs", {"percs"}, 3},
      {Group::Fx, "FX Return", {"return"}, 3},
      {Group::Reference, "Mix", {}, 0},
      {Group::Reference, "Refs", {"refs"}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(part_fit(c.group, c.name, c.extra), c.fit) << c.name;
}

TEST(MatchParts, BetterFitThenFolderThenOrderAndNoTargetTwice) {
  const std::vector<Target> targets{
      {"Drum Bus", false}, {"Drums", true}, {"Drum Kit", true}, {"Lead Vocal", false}};
  const std::vector<Group> groups{Group::Synths, Group::Vocals, Group::Drums, Group::Keys};
  // Synths chooses first and takes "Lead Vocal", leaving Vocals with nothing. For Drums the keys
  // are 6, 7 and 7, so the folder at index 1 wins over the equal one at 2.
  EXPECT_EQ(match_parts_styled(groups, targets, {}), (std::vector<PartMatch>{{Group::Synths, 3},
                                                                             {Group::Vocals, std::nullopt},
                                                                             {Group::Drums, 1},
                                                                             {Group::Keys, std::nullopt}}));
  // A second drums-like group takes the next best target, the earlier folder of equal key.
  const std::vector<Group> two{Group::Drums, Group::Reference};
  // The user's name gives Reference the words "drum" and "kit". "Drum Bus" then scores 6 and the
  // folder "Drum Kit" 7, while "Drums" is already taken.
  EXPECT_EQ(match_parts_styled(two, targets, {{Group::Reference, "Drum Kit"}}),
            (std::vector<PartMatch>{{Group::Drums, 1}, {Group::Reference, 2}}));
  // Without targets each group still gets its entry, with none assigned.
  EXPECT_EQ(match_parts_styled(two, {}, {}),
            (std::vector<PartMatch>{{Group::Drums, std::nullopt}, {Group::Reference, std::nullopt}}));
}

}  // namespace
}  // namespace quor_core::templates
