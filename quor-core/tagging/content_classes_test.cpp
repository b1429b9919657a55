// Sound groups, labels and reasons from the tagger's scores and the measured descriptors.
#include "quor-core/tagging/content_classes.hpp"

#include <gtest/gtest.h>

namespace quor_core::classify {
namespace {

using lexicon::Group;
using music_model::Confidence;

// A sound that every descriptor score leaves at zero: something is there, nothing stands out.
Measures plain() {
  Measures m;
  m.onsets = 1;
  m.pitched_share = 0.3f;
  m.attack_db = 8;
  m.movement = 0.5f;
  m.active_share = 0.5f;
  return m;
}

std::vector<float> scores_with(std::initializer_list<std::pair<std::size_t, float>> at) {
  std::vector<float> s(kTaggerClasses, 0.0f);
  for (auto [i, v] : at) s[i] = v;
  return s;
}

TEST(ContentClasses, SilenceHasNoClass) {
  Measures m;
  EXPECT_FALSE(classify(m, std::nullopt));
  m.onsets = 1;
  EXPECT_TRUE(classify(m, std::nullopt));
}

TEST(ContentClasses, EqualScoresFallToDrumsWithLowConfidence) {
  const std::vector<float> zeros = scores_with({});
  for (const auto& tags :
       {std::optional<std::span<const float>>(), std::optional<std::span<const float>>(zeros)}) {
    auto c = classify(plain(), tags);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->group, Group::Drums);
    EXPECT_EQ(c->confidence, Confidence::Low);
    EXPECT_EQ(c->label, "Kick");
    EXPECT_EQ(c->reason, "From its pitch, tone and rhythm");
    ASSERT_EQ(c->scores.size(), 8u);
    for (std::size_t g = 0; g < 8; ++g) EXPECT_EQ(c->scores[g].first, static_cast<Group>(g));
  }
}

TEST(ContentClasses, TaggerScoresNameTheGroupAndTheReason) {
  const auto singing = scores_with({{27, 0.9f}, {32, 0.4f}, {153, 0.2f}});
  auto c = classify(plain(), std::span<const float>(singing));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, Group::Vocals);
  EXPECT_EQ(c->label, "Vocal");
  EXPECT_EQ(c->confidence, Confidence::High);
  EXPECT_EQ(c->reason, "Sounds like singing, male singing");

  // Fewer than 527 scores are not read: the descriptors alone decide, never with high confidence.
  const std::vector<float> short_list(singing.begin(), singing.end() - 1);
  auto alone = classify(plain(), std::span<const float>(short_list));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->group, Group::Drums);
  EXPECT_NE(alone->confidence, Confidence::High);
}

TEST(ContentClasses, BassGuitarInABassHeavySoundIsNotAGuitar) {
  const auto s = scores_with({{142, 0.5f}, {140, 0.6f}, {139, 0.5f}});
  Measures heavy = plain();
  heavy.band_shares[0] = 0.4f;
  auto bass = classify(heavy, std::span<const float>(s));
  ASSERT_TRUE(bass);
  EXPECT_EQ(bass->group, Group::Bass);
  EXPECT_EQ(bass->label, "Bass");
  EXPECT_EQ(bass->reason, "Sounds like bass guitar");
  for (auto [g, score] : bass->scores)
    if (g == Group::Guitars) {
      EXPECT_EQ(score, 0.0f);
    }

  auto guitar = classify(plain(), std::span<const float>(s));
  ASSERT_TRUE(guitar);
  EXPECT_EQ(guitar->group, Group::Guitars);
  EXPECT_EQ(guitar->label, "Guitar");
}

TEST(ContentClasses, ARepeatedLowHitIsAKickWhateverPartScoresHigher) {
  Measures m = plain();
  m.band_shares[0] = 0.65f;
  m.onset_rate = 0.8f;
  m.attack_db = 18;
  m.movement = 0.3f;
  const auto hats = scores_with({{172, 0.9f}});
  auto kick = classify(m, std::span<const float>(hats));
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->group, Group::Drums);
  EXPECT_EQ(kick->label, "Kick");
  m.movement = 0.6f;
  auto moving = classify(m, std::span<const float>(hats));
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->label, "Hats");
}

TEST(ContentClasses, EvidenceAndBothFeatureReasons) {
  Measures m = plain();
  m.band_shares[0] = 0.65f;
  m.median_pitch = 30;
  m.pitched_share = 0.6f;
  m.note_variety = 0.5f;
  m.onset_rate = 0.8f;
  m.attack_db = 18;
  const auto singing = scores_with({{27, 1.0f}});
  auto c = classify(m, std::span<const float>(singing));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, Group::Vocals);
  EXPECT_EQ(c->reason, "Sounds like singing; low notes that change; the same low hit repeated");
}

TEST(ContentClasses, AnInstrumentAtExactlyATenthStillNamesKeys) {
  const auto piano = scores_with({{153, 0.1f}});
  auto c = classify(plain(), std::span<const float>(piano));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, Group::Keys);
  EXPECT_EQ(c->label, "Piano");
}

TEST(ContentClasses, StrongestLabelsInScoreThenTableOrder) {
  const auto s = scores_with({{27, 0.3f}, {0, 0.3f}, {153, 0.6f}, {140, 0.049f}, {500, 0.9f}});
  const auto top = strongest(s, 5);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (std::pair<std::string, float>{"Piano", 0.6f}));
  EXPECT_EQ(top[1].first, "Speech");
  EXPECT_EQ(top[2].first, "Singing");
  EXPECT_EQ(strongest(s, 1).size(), 1u);
  EXPECT_EQ(strongest(std::vector<float>(10, 1.0f), 9).size(), 7u);  // only classes inside the list
}

TEST(ContentClasses, WhatTheFeaturesKeep) {
  EXPECT_EQ(stored_guess(std::nullopt), StoredGuess{});
  auto sound = classify(plain(), std::nullopt);  // every score 0
  ASSERT_TRUE(sound);
  EXPECT_EQ(stored_guess(sound), (StoredGuess{std::nullopt, "Not clear enough to name; nearest is Drums"}));
  const auto singing = scores_with({{27, 0.9f}});
  sound = classify(plain(), std::span<const float>(singing));
  EXPECT_EQ(stored_guess(sound), (StoredGuess{Classification{Group::Vocals, std::nullopt, Confidence::High,
                                                             LabelSource::Audio, std::nullopt},
                                              "Sounds like singing"}));
}

}  // namespace
}  // namespace quor_core::classify
