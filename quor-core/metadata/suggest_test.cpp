/*
 * Checks the suggestions built from tagger scores, from a music model's style guesses and from the
 * user's own tags, then runs the whole of suggest() on a real WAV file. The first tests need no
 * model or audio: they feed hand-made scores or guesses and compare the order, values, confidences
 * and sentences that come out. The last test writes its own audio to a temporary folder, and also
 * checks that a text file named .wav is refused with an error that can be shown.
 */
#include "quor-core/metadata/suggest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::metadata::suggest {
namespace {

using music_model::Confidence;

// A tagger score list of `size` entries, all 0 but the given positions.
std::vector<float> suggest_scores(std::size_t size,
                                  std::initializer_list<std::pair<std::size_t, float>> set) {
  // The positions are not checked against the size, so each one given must be below it.
  std::vector<float> s(size, 0.0F);
  for (const auto& [p, v] : set) s[p] = v;
  return s;
}

// A suggestion without its reason, so that a table case can state what is expected without
// spelling out each sentence. The reasons are checked separately.
struct Brief {
  Field field;
  std::string value;
  Confidence confidence;
};

std::vector<Brief> briefly(const std::vector<Suggestion>& list) {
  std::vector<Brief> out;
  for (const auto& s : list) out.push_back({s.field, s.value, s.confidence});
  return out;
}

// EXPECT_EQ on two vectors needs this; it sits in the same namespace as Brief so that the lookup
// from inside the vector's comparison finds it.
bool operator==(const Brief& a, const Brief& b) {
  return a.field == b.field && a.value == b.value && a.confidence == b.confidence;
}
// GoogleTest picks this up by its name and argument types when a comparison fails. The enums are
// shown as their numbers.
void PrintTo(const Brief& b, std::ostream* os) {
  *os << static_cast<int>(b.field) << ":" << b.value << ":" << static_cast<int>(b.confidence);
}

TEST(SuggestFromTags, Cases) {
  struct Case {
    std::string name;
    std::vector<float> scores;
    std::vector<Brief> want;
  };
  // Confidence is judged per field, not by one scale: a score of 0.4 gives High for the mood Sad
  // but Medium for the genre Pop. Singing stays at Medium even with a score of 0.9, and a NaN
  // score yields no suggestion.
  const Case cases[] = {
      {"three genres by score, the fourth below its threshold",
       suggest_scores(300, {{216, 0.61F}, {219, 0.30F}, {232, 0.12F}, {235, 0.11F}}),
       {{Field::Genre, "Pop", Confidence::High},
        {Field::Genre, "Rock", Confidence::Medium},
        {Field::Genre, "Funk", Confidence::Low}}},
      {"at most three genres, equal scores in table order",
       suggest_scores(300, {{219, 0.4F}, {216, 0.4F}, {217, 0.4F}, {220, 0.4F}}),
       {{Field::Genre, "Pop", Confidence::Medium},
        {Field::Genre, "Hip Hop", Confidence::Medium},
        {Field::Genre, "Rock", Confidence::Medium}}},
      {"two moods at most",
       suggest_scores(300, {{278, 0.4F}, {276, 0.2F}, {282, 0.1F}}),
       {{Field::Mood, "Sad", Confidence::High}, {Field::Mood, "Happy", Confidence::Medium}}},
      {"a shorter instrument name is passed over",
       suggest_scores(300, {{140, 0.7F}, {141, 0.4F}, {153, 0.25F}}),
       {{Field::Instrumentation, "Electric Guitar", Confidence::Medium},
        {Field::Instrumentation, "Piano", Confidence::Low}}},
      {"singing from the largest vocal score",
       suggest_scores(40, {{27, 0.3F}, {33, 0.55F}}),
       {{Field::Instrumentation, "Female Vocals", Confidence::Medium},
        {Field::Vocals, "With vocals", Confidence::Medium}}},
      {"a short list hears nothing past its end", suggest_scores(100, {{27, 0.1F}}), {}},
      {"the shipped tagger's 39 classes",
       suggest_scores(39, {{32, std::nanf("")}, {35, 0.9F}}),
       {{Field::Vocals, "With vocals", Confidence::Medium}}},
      {"no scores", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(briefly(from_tags(c.scores)), c.want) << c.name;

  // "Vocals" is passed over for "Male Vocals" (not counted towards the six).
  const auto vocals = from_tags(suggest_scores(300, {{27, 0.9F}, {32, 0.8F}}));
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(vocals.size(), 2u);
  EXPECT_EQ(vocals[0].value, "Male Vocals");
  // The 90% is the score at position 27, whose label was passed over: a label left out of the
  // instruments still counts towards singing.
  EXPECT_EQ(vocals[1].reason, "The sound tagger heard singing (90%).");

  // The result runs genre, mood, instrument, singing, so the singing sentence is at index 3. 0.125
  // is exact as a float, which makes 12.5 a true tie and a real test of the rounding.
  const auto pop = from_tags(suggest_scores(300, {{216, 0.61F}, {281, 0.125F}, {33, 0.555F}}));
  EXPECT_EQ(pop[0].reason, "The sound tagger heard pop (61%).");
  EXPECT_EQ(pop[1].reason, "Sounds angry to the tagger (13%).");  // 12.5 rounds away from zero
  EXPECT_EQ(pop[3].reason, "The sound tagger heard singing (56%).");

  // Six instruments at most.
  std::vector<float> many(300, 0.0F);
  // Eight equal scores go in, so the limit and not a threshold decides which are left out.
  for (std::size_t p : {153, 155, 158, 162, 184, 185, 190, 196}) many[p] = 0.5F;
  const auto six = from_tags(many);
  EXPECT_EQ(six.size(), 6u);
  EXPECT_EQ(six.back().value, "Brass");
}

TEST(SuggestFromStyle, GenresThenMoodsWithTheirOwnConfidence) {
  // The model's labels are in lower case: the suggested value is capitalised, while the reason
  // keeps the label as it was.
  const music_model::Style style{{{"hip hop", 0.72F, Confidence::High}, {"jazz", 0.3F, Confidence::Low}},
                                 {{"calm", 0.5F, Confidence::Medium}}};
  const auto s = from_style(style);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].value, "Hip Hop");
  EXPECT_EQ(s[0].confidence, Confidence::High);
  EXPECT_EQ(s[0].reason, "Sounds like hip hop to Zelv's music model (72%).");
  EXPECT_EQ(s[2].field, Field::Mood);
  EXPECT_EQ(s[2].reason, "Sounds calm to Zelv's music model (50%).");
  // Pins the written form: the names of the members, their order and the lower-case enum names.
  EXPECT_EQ(
      *json::write(s[2]),
      R"({"field":"mood","value":"Calm","confidence":"medium","reason":"Sounds calm to Zelv's music model (50%)."})");
}

TEST(SuggestOwnTags, ReplaceTheirRepeatsAndComeBeforeTheStyleFields) {
  // The own "pop" removes the tagger's "Pop" because the field matches and case is ignored. The
  // mood "pop" stays, since its field differs. The own tags then go in as one block before "Rock",
  // the first genre left.
  const std::vector<Suggestion> list = {{Field::Vocals, "With vocals", Confidence::Medium, "v"},
                                        {Field::Genre, "Pop", Confidence::High, "tagger"},
                                        {Field::Genre, "Rock", Confidence::Low, "tagger"},
                                        {Field::Mood, "pop", Confidence::Low, "other field"}};
  const std::vector<Suggestion> own = {{Field::Genre, "pop", Confidence::High, "yours"},
                                       {Field::Keywords, "trailer", Confidence::Medium, "yours"}};
  EXPECT_EQ(briefly(internal::with_own_tags(list, own)),
            (std::vector<Brief>{{Field::Vocals, "With vocals", Confidence::Medium},
                                {Field::Genre, "pop", Confidence::High},
                                {Field::Keywords, "trailer", Confidence::Medium},
                                {Field::Genre, "Rock", Confidence::Low},
                                {Field::Mood, "pop", Confidence::Low}}));
  // No genre, mood or instrumentation: at the end.
  EXPECT_EQ(internal::with_own_tags({list[0]}, own).back().value, "trailer");
}

TEST(SuggestFile, MeasuresAndReadsTheName) {
  temp_dir::TempDir tmp;
  namespace wf = wav_fixture;
  // Clicks every half second over a low A: something to measure, and a name that says it is an
  // instrumental 30-second cutdown.
  const std::uint32_t rate = 22050;
  auto samples = wf::sine(rate, 1, 30.0, 110.0, 0.2);
  // A step of 11,025 samples at 22,050 a second gives 120 clicks a minute. Each click is 200
  // samples of alternating sign, about 9 ms.
  for (std::size_t i = 0; i < samples.size(); i += rate / 2)
    for (std::size_t j = 0; j < 200 && i + j < samples.size(); ++j)
      samples[i + j] += 0.6F * ((j % 2) ? 1.0F : -1.0F);
  const auto path = tmp.path() / "Rain (Instrumental) 30s.wav";
  wf::write_wav(path, {.rate = rate, .channels = 1, .bits = 16}, samples);
  auto list = suggest(path);
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_FALSE(list->empty());
  // The version type is gathered last, so it ends the list whatever was measured or heard before
  // it.
  EXPECT_EQ(list->back().field, Field::VersionType);
  EXPECT_EQ(list->back().value, "Instrumental, 30 s cutdown");
  // Tempo and key are not required to be in the list; where they are, their form is checked and
  // not an exact value.
  for (const auto& s : *list) {
    if (s.field == Field::Bpm) {
      EXPECT_EQ(s.reason, "Measured from the rhythm.");
      EXPECT_EQ(s.value.find_first_not_of("0123456789"), std::string::npos) << s.value;
    }
    if (s.field == Field::Key) {
      EXPECT_EQ(s.reason, "Measured from the notes.");
      EXPECT_TRUE(s.value.ends_with(" major") || s.value.ends_with(" minor")) << s.value;
    }
  }

  const auto text = tmp.path() / "notes.wav";
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // suggest() opens it.
  std::ofstream(text) << "not audio at all";
  auto refused = suggest(text);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().display().empty());
}

}  // namespace
}  // namespace quor_core::metadata::suggest
