// Sound groups, labels and reasons from the tagger's scores and the measured descriptors.
#include "quor-core/tagging/content_classes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fmt/format.h"
#include "quor-core/base/hash.hpp"

namespace quor_core::classify {
namespace {

using lexicon::Group;
using music_model::Confidence;

// A sound that every descriptor score leaves at zero: something is there, nothing stands out.
Measures plain() {
  // The other descriptors stay at zero. Tests start from this sound and set a few fields, so a
  // changed class comes from those fields or from the scores passed with them.
  Measures m;
  m.onsets = 1;
  m.pitched_share = 0.3f;
  m.attack_db = 8;
  m.movement = 0.5f;
  m.active_share = 0.5f;
  return m;
}

std::vector<float> scores_with(std::initializer_list<std::pair<std::size_t, float>> at) {
  // Exactly kTaggerClasses entries, because a shorter list would make `classify` fall back to the
  // descriptors. An index in `at` must be below 527, as nothing checks it, and a repeated index
  // keeps its last value.
  std::vector<float> s(kTaggerClasses, 0.0f);
  for (auto [i, v] : at) s[i] = v;
  return s;
}

TEST(ContentClasses, SilenceHasNoClass) {
  Measures m;
  EXPECT_FALSE(classify(m, std::nullopt));
  // One onset is enough to leave silence, even with nothing active and nothing pitched.
  m.onsets = 1;
  EXPECT_TRUE(classify(m, std::nullopt));
}

TEST(ContentClasses, EqualScoresFallToDrumsWithLowConfidence) {
  // Having no scores and having 527 zero scores must give the same class, since neither says
  // anything about the sound.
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
    // Equal scores must keep the order of the enum, which is why Drums, with value 0, comes first
    // and becomes the group.
    for (std::size_t g = 0; g < 8; ++g) EXPECT_EQ(c->scores[g].first, static_cast<Group>(g));
  }
}

TEST(ContentClasses, TaggerScoresNameTheGroupAndTheReason) {
  // Class 153 (piano) is there as weak evidence: at 0.2 it neither changes the group nor gets into
  // the reason, which names just the two singing classes.
  const auto singing = scores_with({{27, 0.9f}, {32, 0.4f}, {153, 0.2f}});
  auto c = classify(plain(), std::span<const float>(singing));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, Group::Vocals);
  EXPECT_EQ(c->label, "Vocal");
  EXPECT_EQ(c->confidence, Confidence::High);
  EXPECT_EQ(c->reason, "Sounds like singing, male singing");

  // Fewer than 527 scores are not read: the descriptors alone decide, never with high confidence.
  const std::vector<float> short_list(singing.begin(), singing.end() - 1);
  // The list has 526 entries and has lost just a trailing zero. Singing is still in it at 0.9, so
  // the length alone makes the difference.
  auto alone = classify(plain(), std::span<const float>(short_list));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->group, Group::Drums);
  EXPECT_NE(alone->confidence, Confidence::High);
}

TEST(ContentClasses, BassGuitarInABassHeavySoundIsNotAGuitar) {
  // Both halves of the test use these scores and differ just in the lowest band: a share of 0.4
  // gives Bass, a share of 0 gives Guitars, although class 140 has the highest score in both.
  const auto s = scores_with({{142, 0.5f}, {140, 0.6f}, {139, 0.5f}});
  Measures heavy = plain();
  heavy.band_shares[0] = 0.4f;
  auto bass = classify(heavy, std::span<const float>(s));
  ASSERT_TRUE(bass);
  EXPECT_EQ(bass->group, Group::Bass);
  EXPECT_EQ(bass->label, "Bass");
  EXPECT_EQ(bass->reason, "Sounds like bass guitar");
  // The entries are sorted by score, not by group, so Guitars has to be searched for. Its score
  // must be exactly zero, not merely lower than that of Bass.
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
  // The kick pattern: most of the energy in the lowest band, a steady 0.8 onsets per second, a
  // hard attack and little movement. Together these outrank a hats score of 0.9 when the label is
  // picked.
  m.band_shares[0] = 0.65f;
  m.onset_rate = 0.8f;
  m.attack_db = 18;
  m.movement = 0.3f;
  const auto hats = scores_with({{172, 0.9f}});
  auto kick = classify(m, std::span<const float>(hats));
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->group, Group::Drums);
  EXPECT_EQ(kick->label, "Kick");
  // Movement is the one value changed. At 0.3 the sound counts as the same hit repeated, at 0.6 it
  // does not, and the tagger's hats then decide the label.
  m.movement = 0.6f;
  auto moving = classify(m, std::span<const float>(hats));
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->label, "Hats");
}

TEST(ContentClasses, EvidenceAndBothFeatureReasons) {
  Measures m = plain();
  // These values meet the low-note and the repeated-hit conditions at once, while movement keeps
  // the 0.5 of `plain`. Singing at 1.0 still wins the group, so the reason can list features that
  // speak for other groups, after the tagger's words and joined by semicolons.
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
  // The score sits right on the limit, so a strict comparison in place of an inclusive one would
  // lose the Keys group or its label here.
  const auto piano = scores_with({{153, 0.1f}});
  auto c = classify(plain(), std::span<const float>(piano));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, Group::Keys);
  EXPECT_EQ(c->label, "Piano");
}

TEST(ContentClasses, StrongestLabelsInScoreThenTableOrder) {
  // Five results are asked for and three come back: 0.049 is under the 0.05 limit, and class 500
  // is not in the label table despite its 0.9. Classes 27 and 0 tie at 0.3 and are given here in
  // reverse, so Speech before Singing shows that ties follow the table.
  const auto s = scores_with({{27, 0.3f}, {0, 0.3f}, {153, 0.6f}, {140, 0.049f}, {500, 0.9f}});
  const auto top = strongest(s, 5);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (std::pair<std::string, float>{"Piano", 0.6f}));
  EXPECT_EQ(top[1].first, "Speech");
  EXPECT_EQ(top[2].first, "Singing");
  EXPECT_EQ(strongest(s, 1).size(), 1u);
  // Unlike `classify`, `strongest` accepts a list of any length. Seven table entries have an index
  // below 10, and the rest must be skipped, not read past the end.
  EXPECT_EQ(strongest(std::vector<float>(10, 1.0f), 9).size(), 7u);  // only classes inside the list
}

TEST(ContentClasses, WhatTheFeaturesKeep) {
  // Silence leaves the reason empty too, which sets it apart from a sound that is merely unclear.
  EXPECT_EQ(stored_guess(std::nullopt), StoredGuess{});
  auto sound = classify(plain(), std::nullopt);  // every score 0
  ASSERT_TRUE(sound);
  // The best score, 0, is under kGuessFloor (0.12), so no guess is kept, yet the reason still
  // names the nearest group.
  EXPECT_EQ(stored_guess(sound), (StoredGuess{std::nullopt, "Not clear enough to name; nearest is Drums"}));
  const auto singing = scores_with({{27, 0.9f}});
  sound = classify(plain(), std::span<const float>(singing));
  EXPECT_EQ(stored_guess(sound), (StoredGuess{Classification{Group::Vocals, std::nullopt, Confidence::High,
                                                             LabelSource::Audio, std::nullopt},
                                              "Sounds like singing"}));
}

// Measures and tagger scores from a fixed integer sequence, the same on every machine: every
// descriptor anywhere in its range, and now and then a few of the classes the groups read.
struct ClassifyDice {
  std::uint64_t state;
  float next() {  // [0, 1) in steps of 2⁻²⁴
    // A linear congruential step. The multiplication and addition wrap modulo 2⁶⁴, which is well
    // defined for unsigned integers and so repeats everywhere.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 24 bits are used because the low bits of such a generator repeat after short
    // periods. A 24-bit integer fits a float exactly, so the division loses nothing and the result
    // stays below 1.
    return static_cast<float>(state >> 40) / 16777216.0F;
  }
};

struct ClassifyInput {
  Measures measures;
  std::vector<float> scores;  // empty for none
};

ClassifyInput classify_input(std::uint64_t seed) {
  // A draw picks a position in this table, so reordering, inserting or removing entries changes
  // the generated sounds and with them the golden values.
  static constexpr std::array<std::size_t, 42> kHeard = {
      0,   27,  28,  36,  62,  63,  92,  139, 140, 141, 142, 143, 152, 153, 155, 158, 159, 162, 165, 168, 169,
      170, 171, 172, 176, 184, 185, 189, 191, 194, 196, 197, 239, 246, 283, 289, 426, 459, 501, 513, 517, 7};
  // Each call to `next` moves the sequence on, so adding, dropping or reordering a draw below
  // changes the later values for every seed.
  ClassifyDice dice{seed};
  ClassifyInput in;
  Measures& m = in.measures;
  m.onsets = static_cast<std::uint64_t>(20.0F * dice.next());
  // An exponent from 1 to just under 7 decides how uneven the bands are. Draws of 0.9 and 0.5
  // differ by a factor of 1.8 at exponent 1, but by about 61 at exponent 7, where a few bands
  // dominate.
  const float skew = 1.0F + 6.0F * dice.next();
  float total = 0;
  for (auto& b : m.band_shares) {
    b = std::pow(dice.next(), skew);
    total += b;
  }
  // A second pass is needed because the total is known only after all nine draws. It turns the
  // values into shares that add up to about 1.
  for (auto& b : m.band_shares) b /= total;
  m.pitched_share = dice.next();
  m.median_pitch = 25.0F + 70.0F * dice.next();
  m.glide_share = dice.next();
  m.onset_rate = 8.0F * dice.next();
  m.attack_db = 24.0F * dice.next();
  m.isolated_per_minute = 60.0F * dice.next();
  m.active_share = dice.next();
  m.note_variety = dice.next();
  m.movement = dice.next();
  // About four sounds in ten get no tagger scores. The empty vector stands for that, and
  // `classify_input_class` turns it into `std::nullopt`.
  if (dice.next() < 0.4F) return in;
  in.scores.assign(kTaggerClasses, 0.0F);
  const auto heard = static_cast<std::size_t>(5.0F * dice.next());
  // Zero to four rounds; with zero the list stays at 527 zeros, which is not the same input as no
  // list. The right side of an assignment is evaluated first, so each round draws the score before
  // the class. A class drawn twice keeps the later score.
  for (std::size_t k = 0; k < heard; ++k)
    in.scores[kHeard[static_cast<std::size_t>(dice.next() * kHeard.size())]] = dice.next();
  return in;
}

// One line of everything a class holds, with its scores to the bit.
std::string classify_line(const std::optional<SoundClass>& c) {
  if (!c) return "none";
  // Confidence and group are written as numbers, so renumbering either enum changes the digest
  // even if no class changes.
  std::string line = fmt::format("{}|{}|{}|{}", c->label, c->reason, static_cast<int>(c->confidence),
                                 static_cast<int>(c->group));
  // Hexadecimal floats show the exact value, so a change in the last bit of one score is visible.
  // The order of the entries is recorded as well.
  for (auto [g, score] : c->scores) line += fmt::format("|{}:{:a}", static_cast<int>(g), score);
  return line;
}

std::optional<SoundClass> classify_input_class(const ClassifyInput& in) {
  if (in.scores.empty()) return classify(in.measures, std::nullopt);
  // The span only borrows `in.scores`. A temporary argument lives until the end of the calling
  // expression, and the returned class owns its strings and scores.
  return classify(in.measures, std::span<const float>(in.scores));
}

// A group the tagger is unsure of is never sure; its scores, label and reason stay, and the other
// groups keep their confidence.
TEST(ContentClasses, AGroupTheTaggerIsUnsureOfIsAtMostMedium) {
  const std::array unsure{Group::StringsBrass};
  const struct {
    std::uint64_t seed;
    Confidence want;
  } cases[] = {
      {207, Confidence::Medium},  // violin, high without the tagger's word
      {82, Confidence::Medium},   // brass, high without it
      {29, Confidence::Medium},   // flute, medium already
      {28, Confidence::High},     // keys
      {160, Confidence::High},    // choir
  };
  for (const auto& c : cases) {
    const ClassifyInput in = classify_input(c.seed);
    const auto plain = classify_input_class(in);
    // The scores go in directly here, so the seeds above must be ones that have scores: an empty
    // vector would arrive as an empty span, not as `std::nullopt`.
    const auto capped = classify(in.measures, std::span<const float>(in.scores), unsure);
    ASSERT_TRUE(plain && capped) << c.seed;
    EXPECT_EQ(capped->confidence, c.want) << c.seed;
    EXPECT_EQ(capped->label, plain->label) << c.seed;
    EXPECT_EQ(capped->reason, plain->reason) << c.seed;
    EXPECT_EQ(capped->scores, plain->scores) << c.seed;
  }
}

// Classes of generated sounds as `classify` gave them when its stages were first named. The
// table holds one sound of each label with its reason; the digest holds the whole of 400 sounds,
// every group score to the bit (print `classify_line` of each to see which one moved).
TEST(ContentClasses, GoldenClassesToTheBit) {
  // Label and reason are found separately and need not match: seed 48 is a Snare that sounds like
  // cymbal, and seed 30 is a Kick whose reason also mentions low notes that change.
  const struct {
    std::uint64_t seed;
    const char* label;
    const char* reason;
    Confidence confidence;
    Group group;
  } cases[] = {
      {1, "Whoosh", "Sounds like whoosh, swoosh, swish", Confidence::High, Group::Fx},
      {2, "Vocal", "From its pitch, tone and rhythm", Confidence::Medium, Group::Vocals},
      {3, "Drums", "From its pitch, tone and rhythm", Confidence::Low, Group::Drums},
      {4, "Pluck", "Sounds like sine wave", Confidence::Medium, Group::Synths},
      {5, "Percussion", "Sounds like clapping, cymbal", Confidence::High, Group::Drums},
      {7, "Electric Guitar", "Sounds like electric guitar", Confidence::High, Group::Guitars},
      {8, "Kick", "From its pitch, tone and rhythm", Confidence::Low, Group::Drums},
      {11, "Noise", "Sounds like noise", Confidence::Low, Group::Fx},
      {14, "Hats", "From its pitch, tone and rhythm", Confidence::Medium, Group::Drums},
      {16, "Ambience", "Sounds like wind", Confidence::High, Group::Fx},
      {22, "Upright Bass", "Sounds like double bass", Confidence::Low, Group::Bass},
      {28, "Keys", "Sounds like keyboard (musical)", Confidence::High, Group::Keys},
      {29, "Flute", "Sounds like flute", Confidence::Medium, Group::StringsBrass},
      {30, "Kick", "low notes that change; the same low hit repeated", Confidence::Medium, Group::Drums},
      {38, "Orchestra", "Sounds like orchestra", Confidence::Low, Group::StringsBrass},
      {40, "Bass", "Sounds like bass guitar", Confidence::Low, Group::Bass},
      {48, "Snare", "Sounds like cymbal", Confidence::Low, Group::Drums},
      {50, "Pad", "Sounds like ambient music", Confidence::Medium, Group::Synths},
      {56, "Lead", "Sounds like sampler", Confidence::High, Group::Synths},
      {72, "Piano", "Sounds like piano", Confidence::High, Group::Keys},
      {73, "Sax", "Sounds like saxophone", Confidence::Medium, Group::StringsBrass},
      {74, "Strings", "From its pitch, tone and rhythm", Confidence::Medium, Group::StringsBrass},
      {81, "Guitar", "Sounds like guitar", Confidence::High, Group::Guitars},
      {82, "Brass", "Sounds like brass instrument", Confidence::High, Group::StringsBrass},
      {83, "Organ", "Sounds like organ", Confidence::High, Group::Keys},
      {87, "Toms", "Sounds like timpani", Confidence::Low, Group::Drums},
      {92, "Acoustic Guitar", "Sounds like acoustic guitar, distortion", Confidence::Medium, Group::Guitars},
      {96, "Arp", "From its pitch, tone and rhythm", Confidence::Low, Group::Synths},
      {133, "Dialogue", "Sounds like speech", Confidence::Medium, Group::Vocals},
      {159, "Synth", "Sounds like sine wave", Confidence::Medium, Group::Synths},
      {160, "Choir", "Sounds like choir", Confidence::High, Group::Vocals},
      {164, "Rap", "Sounds like rapping", Confidence::Low, Group::Vocals},
      {199, "Impact", "Sounds like explosion", Confidence::Medium, Group::Fx},
      {207, "Violin", "Sounds like violin, fiddle", Confidence::High, Group::StringsBrass},
      {241, "Synth Bass", "low notes that change", Confidence::Medium, Group::Bass},
      {315, "FX", "From its pitch, tone and rhythm", Confidence::Medium, Group::Fx},
  };
  for (const auto& c : cases) {
    const auto got = classify_input_class(classify_input(c.seed));
    ASSERT_TRUE(got) << c.seed;
    EXPECT_EQ(got->label, c.label) << c.seed;
    EXPECT_EQ(got->reason, c.reason) << c.seed;
    EXPECT_EQ(got->confidence, c.confidence) << c.seed;
    EXPECT_EQ(got->group, c.group) << c.seed;
  }
  // One line per seed in rising order, with "none" for a silent one, so the digest also depends on
  // the seed range and the line format.
  std::string all;
  for (std::uint64_t seed = 1; seed <= 400; ++seed)
    all += classify_line(classify_input_class(classify_input(seed))) + "\n";
  EXPECT_EQ(hash::to_hex(hash::blake3(all)),
            "7fffb25754dfde4976cd3e161b111b2cddc266696f423a0652826a607552203e");
}

}  // namespace
}  // namespace quor_core::classify
