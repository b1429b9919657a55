#include "quor-core/review/agreement.hpp"

#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/assets.hpp"

namespace quor_core::review {
namespace {

using assets::audio_asset;
using lexicon::Group;
using lexicon::Mode;
using music_model::Confidence;

struct Session {
  std::vector<model::Asset> assets;
  model::Asset& add(std::optional<float> named_bpm = std::nullopt, Group group = Group::Keys) {
    auto& a = assets.emplace_back(
        audio_asset(fmt::format("a{}", assets.size()), fmt::format("f{}.wav", assets.size())));
    a.tempo_bpm = named_bpm;
    a.label.group = group;
    return a;
  }
  model::Asset& heard(float bpm, Confidence c, Group group = Group::Keys) {
    auto& a = add(std::nullopt, group);
    a.features.emplace();
    a.features->tempo = features::TempoEstimate{bpm, c};
    return a;
  }
  SessionEstimate estimate(const Detectors& d = {}) const {
    std::vector<const model::Asset*> refs;
    for (const auto& a : assets) refs.push_back(&a);
    return session_estimate(refs, d);
  }
};

TEST(SessionTempo, NamesAndHearingAgreeOrDisagree) {
  {
    Session s;
    s.add(120.0f);
    const auto e = s.estimate();
    ASSERT_TRUE(e.tempo);
    EXPECT_EQ(*e.tempo, (SessionTempo{120.0f, Confidence::Medium, "from the file names", 1, 1, {}}));
    EXPECT_TRUE(e.warnings.empty());
  }
  {
    Session s;
    s.add(120.0f);
    s.add(120.0f);
    s.heard(60.0f, Confidence::High);
    const auto e = s.estimate();
    EXPECT_EQ(*e.tempo,
              (SessionTempo{120.0f, Confidence::High, "from the file names and the audio", 3, 3, {}}));
  }
  {
    Session s;
    for (int i = 0; i < 4; ++i) s.add(120.0f);
    for (int i = 0; i < 2; ++i) s.add(100.0f);
    const auto e = s.estimate();
    EXPECT_EQ(*e.tempo, (SessionTempo{120.0f, Confidence::Medium, "from the file names", 4, 6, {"100 BPM"}}));
    ASSERT_EQ(e.warnings.size(), 1u);
    EXPECT_EQ(e.warnings[0],
              "The files disagree on the tempo: 4 say 120 BPM, 2 say 100 BPM. Check it and confirm the right "
              "one: it goes "
              "into every bounce.");
  }
  {
    // A drum file on its own votes its heard tempo at double weight: 4.0, so high.
    Session s;
    s.heard(97.5f, Confidence::High, Group::Drums);
    EXPECT_EQ(s.estimate().tempo->confidence, Confidence::High);
    Session k;
    k.heard(97.5f, Confidence::High, Group::Keys);
    EXPECT_EQ(k.estimate().tempo->confidence, Confidence::Medium);
    EXPECT_EQ(k.estimate().tempo->value, 97.5f);
  }
}

TEST(SessionTempo, UnusableVotesGiveNoTempoRatherThanNan) {
  Session s;
  s.add(0.0f);
  s.heard(std::numeric_limits<float>::quiet_NaN(), Confidence::High);
  const auto e = s.estimate();
  EXPECT_FALSE(e.tempo);
  EXPECT_EQ(json::write(e).value(), R"({"tempo":null,"key":null,"sampleRate":48000,"warnings":[]})");
  // Beside a real vote, they do not count as voters.
  s.add(128.0f);
  EXPECT_EQ(s.estimate().tempo->voters, 1u);
}

TEST(SessionTempo, CombinedDrumTempoReplacesTheDrumFilesVotes) {
  Session s;
  for (int i = 0; i < 2; ++i) {
    auto& d = s.heard(70.0f, Confidence::High, Group::Drums);
    d.features->onsets.assign(static_cast<std::size_t>(100 + 50 * i), 10);
  }
  s.add(140.0f);
  std::size_t length = 0;
  Detectors d;
  d.tempo_from_onsets = [&](std::span<const float> env, float rate, float duration) {
    length = env.size();
    EXPECT_EQ(rate, 25.0f);
    EXPECT_EQ(duration, 12.0f);
    EXPECT_EQ(env[0], 20.0f);
    EXPECT_EQ(env[120], 10.0f);
    return std::optional<features::TempoEstimate>({140.0f, Confidence::High});
  };
  const auto e = s.estimate(d);
  EXPECT_EQ(length, 150u);
  EXPECT_EQ(e.tempo->voters, 2u);  // the named file and the combined estimate
  EXPECT_EQ(e.tempo->source, "from the file names and the audio");
  // Without the detector the drum files vote one by one.
  EXPECT_EQ(s.estimate().tempo->voters, 3u);
}

// The drum stems' beats together follow the rule of a file's own tempo: the onsets between the
// tracked beats set the level. Two drum files tracked every 0.64 s whose hits fall every 0.32 s, as
// drum and bass tracked at half tempo is: 187.5 BPM, not the 93.75 of the tracked beats.
TEST(SessionTempo, CombinedDrumBeatsAreCheckedAgainstTheirOnsets) {
  Session s;
  for (int i = 0; i < 2; ++i) {
    auto& d = s.heard(93.75f, Confidence::Medium, Group::Drums);
    d.features->beats.assign(1500, 0);  // 30 s at 50 a second
    for (std::size_t f = 10; f < 1500; f += 32) d.features->beats[f] = 230;
    d.features->onsets.assign(750, 0);  // 30 s at 25 a second
    for (std::size_t f = 5; f < 750; f += 8) d.features->onsets[f] = 200;
  }
  const auto e = s.estimate(standard_detectors());
  ASSERT_TRUE(e.tempo);
  EXPECT_EQ(e.tempo->voters, 1u);  // the combined estimate alone
  EXPECT_FLOAT_EQ(e.tempo->value, 187.5f);
  EXPECT_NE(e.tempo->confidence, Confidence::High);
}

TEST(SessionKey, RelativeKeysSupportEachOther) {
  Session s;
  s.add().key = lexicon::MusicalKey{"A", Mode::Minor};
  auto& heard = s.add();
  heard.features.emplace();
  heard.features->key = features::KeyEstimate{{"C", Mode::Major}, Confidence::High};
  const auto e = s.estimate();
  ASSERT_TRUE(e.key);
  EXPECT_EQ(e.key->value, (lexicon::MusicalKey{"A", Mode::Minor}));
  EXPECT_EQ(e.key->confidence, Confidence::High);
  EXPECT_EQ(e.key->source, "from the file names");
  EXPECT_TRUE(e.warnings.empty());
  EXPECT_EQ(
      json::write(*e.key).value(),
      R"({"value":{"tonic":"A","mode":"minor"},"confidence":"high","source":"from the file names","agree":1,"voters":2,"others":[]})");
}

TEST(SessionKey, SpellingsAndDisagreement) {
  Session s;
  s.add().key = lexicon::MusicalKey{"C#", Mode::Major};
  s.add().key = lexicon::MusicalKey{"Db", Mode::Major};
  s.add().key = lexicon::MusicalKey{"E", Mode::Major};
  s.add().key = lexicon::MusicalKey{"H", Mode::Major};  // names no note: counted, not tallied
  const auto e = s.estimate();
  EXPECT_EQ(e.key->value.tonic, "C#");
  EXPECT_EQ(e.key->agree, 2u);
  EXPECT_EQ(e.key->voters, 4u);
  EXPECT_EQ(e.key->others, std::vector<std::string>{"E major"});
  EXPECT_EQ(e.key->confidence,
            Confidence::Medium);  // share 6/12 = 0.5; the runner-up share 0.25 keeps it there
  ASSERT_EQ(e.warnings.size(), 1u);
  EXPECT_EQ(e.warnings[0],
            "The files disagree on the key: 2 say C# major, 1 says E major. Check it and confirm the right "
            "one: it goes "
            "into every bounce.");
}

TEST(SessionEstimate, SampleRateAndHelpers) {
  Session s;
  s.add().audio->sample_rate = 44100;
  s.add().audio->sample_rate = 48000;
  EXPECT_EQ(s.estimate().sample_rate, 48000u);  // a tie goes to the higher rate
  Session none;
  none.add().audio->sample_rate.reset();
  EXPECT_FALSE(none.estimate().sample_rate);

  const std::vector<std::pair<std::string, std::optional<int>>> tonics = {
      {"C", 0},       {" f# minor ", 6},  {"Cb", 11},          {"B#", 0}, {"E\u266D", 3},
      {"G\u266F", 8}, {"", std::nullopt}, {"H", std::nullopt}, {"Bbb", 9}};
  for (const auto& [t, pc] : tonics) EXPECT_EQ(pitch_class(t), pc) << t;
  EXPECT_EQ(best_name({{"Db", 1.0f}, {"C#", 1.0f}}), "C#");
  EXPECT_EQ(best_name({{"Db", 2.0f}, {"C#", 1.0f}}), "Db");
  EXPECT_EQ(best_name({}), "");
}

// Where Cutdowns found the song's structure, its tempo and key stand for the song on every screen.
// A tempo is sure only with a bar grid that holds and files that don't say otherwise; a key only
// when the files agree.
TEST(SongStructure, TakesThePlaceOfTheFilesAnswer) {
  const auto tempo = [](float bpm, Confidence c) {
    return SessionTempo{bpm, c, "from the file names", 2, 3, {"90 BPM"}};
  };
  const auto key = [](std::string tonic, Mode mode) {
    return SessionKey{{std::move(tonic), mode}, Confidence::High, "from the tonal stems", 2, 2, {}};
  };
  const std::string from = "from the song's structure";
  struct Case {
    std::optional<SessionTempo> files_tempo;
    std::optional<SessionKey> files_key;
    SongStructure song;
    std::optional<SessionTempo> tempo;
    std::optional<SessionKey> key;
  };
  const Case cases[] = {
      // 60 against 120: the structure's, only likely, with the files' among the others.
      {tempo(120.0f, Confidence::High),
       key("C", Mode::Minor),
       {60.004, true, "A major"},
       SessionTempo{60.0f, Confidence::Medium, from, 0, 0, {"120 BPM"}},
       SessionKey{{"A", Mode::Major}, Confidence::Medium, from, 0, 0, {"C minor"}}},
      // Agreeing within 2 % on a grid that holds, and the same key spelt otherwise: sure.
      {tempo(121.0f, Confidence::Medium),
       key("D#", Mode::Minor),
       {119.96, true, "Eb minor"},
       SessionTempo{120.0f, Confidence::High, from, 0, 0, {}},
       SessionKey{{"Eb", Mode::Minor}, Confidence::High, from, 0, 0, {}}},
      // A grid that doesn't hold leaves the tempo likely; files without a key leave the key likely.
      {tempo(120.0f, Confidence::High),
       std::nullopt,
       {120.0, false, "F# major"},
       SessionTempo{120.0f, Confidence::Medium, from, 0, 0, {}},
       SessionKey{{"F#", Mode::Major}, Confidence::Medium, from, 0, 0, {}}},
      // No files' tempo: the grid alone decides.
      {std::nullopt,
       std::nullopt,
       {98.5, true, ""},
       SessionTempo{98.5f, Confidence::High, from, 0, 0, {}},
       std::nullopt},
      // What the structure lacks (no tempo, an empty or unknown key) stays the files'.
      {tempo(120.0f, Confidence::High),
       key("C", Mode::Minor),
       {std::nullopt, true, "H dorian"},
       tempo(120.0f, Confidence::High),
       key("C", Mode::Minor)},
      {tempo(120.0f, Confidence::Low),
       std::nullopt,
       {std::numeric_limits<double>::quiet_NaN(), true, ""},
       tempo(120.0f, Confidence::Low),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SessionEstimate files;
    files.tempo = c.files_tempo;
    files.key = c.files_key;
    files.sample_rate = 48000;
    files.warnings = {"The files disagree on the tempo."};
    const auto song = with_structure(files, c.song);
    EXPECT_EQ(song.tempo, c.tempo) << c.song.key;
    EXPECT_EQ(song.key, c.key) << c.song.key;
    EXPECT_EQ(song.sample_rate, 48000U);
    EXPECT_EQ(song.warnings, files.warnings);
  }
}

}  // namespace
}  // namespace quor_core::review
