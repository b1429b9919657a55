// The music model's front end, layers, text bank, files and process-wide load.
#include "quor-core/tagging/music.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/tagging/style.hpp"
#include "quor-core/tagging/tagger.hpp"
#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/tagging_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::music_model {
namespace {

namespace fs = std::filesystem;

// A frame of 1,024 samples has 513 frequency bins, 0 to 512, so a filterbank holds 513 × 64 =
// 32,832 values.
constexpr std::size_t kFilterbank = 513 * 64;

// The floats go out as they lie in memory, which is the file format's little-endian order only on
// a little-endian machine.
std::string bytes_of(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// Band b takes bins b .. b + 3, so every band has weights.
std::vector<float> simple_bank() {
  std::vector<float> bank(kFilterbank, 0.0f);
  // Values are bin-major, so bin k of band b sits at k × 64 + b. The highest bin touched is 66,
  // for band 63, well inside the 513.
  for (std::size_t b = 0; b < 64; ++b)
    for (std::size_t k = b; k < b + 4; ++k) bank[k * 64 + b] = 1.0f;
  return bank;
}

// The tolerance is absolute for wanted values up to 1 in size and relative above that: at -100 dB
// a tolerance of 2e-4 allows 0.02. The size check comes first so that no index runs past `want`; a
// failed ASSERT leaves only this helper, not the calling test.
void expect_near_all(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tolerance * std::max(1.0f, std::fabs(want[i]))) << "at " << i;
}

TEST(FrontEnd, TakesExactlyTheFilterbankSize) {
  EXPECT_FALSE(FrontEnd::make(std::vector<float>(kFilterbank - 1)));
  EXPECT_FALSE(FrontEnd::make(std::vector<float>(kFilterbank + 1)));
  // Only the count is checked: a bank of nothing but zeros is accepted.
  EXPECT_TRUE(FrontEnd::make(std::vector<float>(kFilterbank)));
}

TEST(FrontEnd, FrameCountsSilenceAndEmptyBands) {
  auto bank = simple_bank();
  for (std::size_t k = 0; k < 513; ++k) bank[k * 64 + 9] = 0.0f;  // band 9: no weights
  for (std::size_t k = 0; k < 513; ++k) bank[k * 64 + 10] = 0.0f;
  bank[512 * 64 + 10] = 2.0f;  // band 10: only the last bin
  auto front = FrontEnd::make(bank);
  ASSERT_TRUE(front);
  // A band without weights must keep its place as an empty entry, or the bands after it would move
  // down and the 64 values of a frame would no longer line up.
  EXPECT_EQ(front->bands()[9].weights.size(), 0u);
  EXPECT_EQ(front->bands()[10].start, 512u);
  EXPECT_EQ(front->bands()[10].weights, std::vector<float>{2.0f});
  EXPECT_EQ(front->bands()[3].start, 3u);
  EXPECT_EQ(front->bands()[3].weights.size(), 4u);

  struct Case {
    std::size_t samples;
    std::size_t frames;
  };
  // The count is ⌊n / 480⌋ + 1: 479 samples give 0 + 1 = 1 frame, 480 give 2 and 480,000 give
  // 1,001. No samples is the exception, since the formula alone would give one frame.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{479, 1}, Case{480, 2}, Case{480000, 1001}})
    EXPECT_EQ(front->compute(std::vector<float>(c.samples, 0.0f)).size(), c.frames * 64) << c.samples;

  // Zero energy has no finite logarithm, so silence must land exactly on the floor of -100 and not
  // on minus infinity.
  const auto silent = front->compute(std::vector<float>(2000, 0.0f));
  for (float v : silent) ASSERT_EQ(v, -100.0f);
  // A constant signal does carry energy, yet band 9 has no weights to collect it and stays at the
  // floor in each frame.
  const auto noise = front->compute(std::vector<float>(2000, 0.25f));
  for (std::size_t f = 0; f < noise.size() / 64; ++f) EXPECT_EQ(noise[f * 64 + 9], -100.0f);
}

TEST(FrontEnd, MatchesTheNumpyReading) {
  temp_dir::TempDir dir("music-front");
  QUOR_NEED(tagging_fixtures::make("frontend", dir.path()), "python3 with numpy");
  auto front = FrontEnd::make(tagging_fixtures::floats(dir.path() / "melfb.f32"));
  ASSERT_TRUE(front);
  // One sample fills every position of the window; 1,000 samples reflect at both ends (frame 0
  // takes x[3] at position -3); 2,400 samples give five full frames and a last one.
  for (const char* name : {"one", "short", "long"}) {
    SCOPED_TRACE(name);
    const auto x = tagging_fixtures::floats(dir.path() / (std::string(name) + ".f32"));
    const auto want = tagging_fixtures::floats(dir.path() / (std::string(name) + "_expected.f32"));
    // Most values are decibels well above 1 in size, so the tolerance works as a relative one:
    // about 0.01 dB at -50.
    expect_near_all(front->compute(x), want, 2e-4f);
  }
}

TEST(Layer, MatchesTheNumpyReadingWithHiddenUnitsAndCues) {
  temp_dir::TempDir dir("music-layer");
  QUOR_NEED(tagging_fixtures::make("layer", dir.path()), "python3 with numpy");
  auto layer = json::read_text<Layer>(tagging_fixtures::text(dir.path() / "layer.json"));
  ASSERT_TRUE(layer) << layer.error().text();
  const auto x = tagging_fixtures::floats(dir.path() / "x.f32");
  const auto cues = tagging_fixtures::floats(dir.path() / "cues.f32");
  expect_near_all(layer->logits(x), tagging_fixtures::floats(dir.path() / "logits.f32"), 1e-5f);
  expect_near_all(layer->logits_with(x, cues), tagging_fixtures::floats(dir.path() / "logits_with.f32"),
                  1e-5f);

  // The blend needs cues of a weight above zero and as many values as their mean.
  const auto plain = layer->logits(x);
  // Three cues don't match the length of the layer's mean, so the blend is left out and the result
  // is compared exactly, not within a tolerance.
  EXPECT_EQ(layer->logits_with(x, std::vector<float>(3, 1.0f)), plain);
  Layer off = *layer;
  // A weight of zero switches the blend off even though the cue count fits.
  off.cues->weight = 0;
  EXPECT_EQ(off.logits_with(x, cues), plain);
  off.cues.reset();
  EXPECT_EQ(off.logits_with(x, cues), plain);
}

// Row 0 meets only two inputs: 1 × 1 + 2 × 1 + 0.5 = 3.5. Row 1 gives 1 + 1 - 1 = 1. Row 2 has no
// bias to go with it, so there is no third output.
TEST(Layer, OverlapsOnlyAndCueEdges) {
  Layer l;
  l.w = {{1, 2, 3, 4}, {1, 1}, {5}};
  l.b = {0.5f, -1};
  const std::vector<float> x = {1, 1};
  EXPECT_EQ(l.logits(x), (std::vector<float>{3.5f, 1.0f}));  // rows longer than the input; two biases

  l.cues = Cues{{0.0f}, {1.0f}, {{2.0f}, {0.0f}}, {1.0f, 0.0f}, 1.0f};
  // A cue of -3 has no logarithm, so it is raised to 0.0001 first. The log is about -9.21, which
  // makes the first output 2 × -9.21 + 1, about -17.42, and the second 0 × -9.21 + 0 = 0. At
  // weight 1 nothing of the plain logits 3.5 and 1 is left.
  const float ln = std::log(0.0001f);
  const auto alone = l.logits_with(x, std::vector<float>{-3.0f});  // weight 1: the cue score alone
  EXPECT_FLOAT_EQ(alone[0], 2.0f * ln + 1.0f);
  EXPECT_FLOAT_EQ(alone[1], 0.0f);
  // A cue that is not a number must end on the same floor as a negative one; otherwise it would
  // spread through the sum into the output.
  const auto nan_cue = l.logits_with(x, std::vector<float>{std::numeric_limits<float>::quiet_NaN()});
  EXPECT_FLOAT_EQ(nan_cue[0], alone[0]);

  Layer h;
  // The units see 2 and -2. With the second held at 0 the sum is 2; without that step the two
  // would cancel to 0.
  h.hidden = Hidden{{{1.0f}, {-1.0f}}, {0.0f, 0.0f}};
  h.w = {{1.0f, 1.0f}};
  h.b = {0.0f};
  EXPECT_EQ(h.logits(std::vector<float>{2.0f}), std::vector<float>{2.0f});  // the negative unit is held at 0
}

// In the object form an unknown key is skipped, null stands for an absent optional part and
// "multi" may be left out. The array form goes by position, in the order the fields are declared.
// A missing "b", a repeated key or text after the closing brace makes the read fail.
TEST(Layer, ReadsTheObjectAndArrayFormsAndRefusesRepeatedKeys) {
  EXPECT_TRUE(
      json::read_text<Layer>(R"({"labels":["a"],"w":[[1]],"b":[0],"hidden":null,"cues":null,"x":1})"));
  auto array = json::read_text<Layer>(R"([["a"],[[1]],[0],true,null,null])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_TRUE(array->multi);
  EXPECT_FALSE(json::read_text<Layer>(R"({"labels":["a"],"w":[[1]]})"));
  EXPECT_FALSE(json::read_text<Layer>(R"({"labels":["a"],"labels":["b"],"w":[[1]],"b":[0]})"));
  EXPECT_FALSE(json::read_text<Layer>(R"({"labels":["a"],"w":[[1]],"b":[0]} x)"));
}

TEST(Files, RawFloatsDropATrailingPartAndNormalisingZerosChangesNothing) {
  temp_dir::TempDir dir("music-files");
  // An empty file is a valid list of no floats, while a file that isn't there is an error; callers
  // can tell the two apart.
  EXPECT_EQ(*read_f32_file(dir.write("empty.f32", "")), std::vector<float>{});
  EXPECT_EQ(*read_f32_file(dir.write("three.f32", "abc")), std::vector<float>{});
  // Five bytes make one float and one stray byte, which is dropped.
  EXPECT_EQ(*read_f32_file(dir.write("one.f32", bytes_of({1.5f}) + "x")), std::vector<float>{1.5f});
  EXPECT_FALSE(read_f32_file(dir.path() / "none.f32"));
  // Dividing by a length of zero would turn the whole vector into NaN, and NaN never equals
  // anything, so this comparison would fail.
  EXPECT_EQ(normalised(std::vector<float>(512, 0.0f)), std::vector<float>(512, 0.0f));
  EXPECT_EQ(normalised({3.0f, 4.0f}), (std::vector<float>{0.6f, 0.8f}));
}

// A bank holding every mood word and genre word, with its templates; row (w, t) is all zeros but
// for a 1 at w modulo 512.
struct BankFixture {
  Bank bank;
  std::vector<float> floats;
  // Leaving out "lonely" makes one mood group incomplete while the genre words all stay.
  explicit BankFixture(bool with_lonely = true) {
    for (const auto& g : mood_groups().groups)
      for (const auto& w : g.words)
        if (with_lonely || w != "lonely") bank.words.push_back(w);
    // Mood words come first, so the words of the first mood group take the lowest row numbers.
    for (auto g : genres()) bank.words.emplace_back(g);
    bank.templates = mood_groups().templates;
    for (auto t : genre_templates()) bank.templates.emplace_back(t);
    fill();
  }
  // Must run again after the words or templates change, because the float count has to be exactly
  // words × templates × 512.
  void fill() {
    floats.assign(bank.words.size() * bank.templates.size() * kEmbedding, 0.0f);
    // Rows are grouped by word: with T templates, row (w, t) starts at (w × T + t) × 512. All rows
    // of word 1 thus have their 1 at place 1, whichever template they belong to.
    for (std::size_t w = 0; w < bank.words.size(); ++w)
      for (std::size_t t = 0; t < bank.templates.size(); ++t)
        floats[(w * bank.templates.size() + t) * kEmbedding + w % kEmbedding] = 1.0f;
  }
};

TEST(TextTasks, MoodThenGenreEachOnlyWhenEveryWordIsInTheBank) {
  BankFixture full;
  auto tasks = text_tasks(full.bank, full.floats);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].first, "mood");
  EXPECT_EQ(tasks[0].second.labels, (std::vector<std::string>{"calm", "happy/uplifting", "sad/melancholic",
                                                              "dark/tense", "energetic", "romantic"}));
  // A mood task is one distribution over the six groups, so its labels compete with each other.
  EXPECT_FALSE(tasks[0].second.multi);
  EXPECT_EQ(tasks[1].first, "genre");
  ASSERT_EQ(tasks[1].second.labels.size(), 29u);
  // Position 25 pins the order of the built-in genre list, which the labels must follow.
  EXPECT_EQ(tasks[1].second.labels[25], "gospel");
  // "calm" sums six words in three templates each: six equal entries of 3, normalised.
  const auto& calm = tasks[0].second.emb[0];
  ASSERT_EQ(calm.size(), kEmbedding);
  // The length of six entries of 3 is √(6 × 9) = 3√6, so each becomes 3 / (3√6) = 1/√6, about
  // 0.408.
  EXPECT_FLOAT_EQ(calm[0], 1.0f / std::sqrt(6.0f));
  // A genre's single word: one entry.
  const auto& blues = tasks[1].second.emb[0];
  EXPECT_FLOAT_EQ(
      blues[std::find(full.bank.words.begin(), full.bank.words.end(), "blues") - full.bank.words.begin()],
      1.0f);

  // One missing word drops the whole mood task rather than the one group, and leaves genre alone,
  // now first in the list.
  BankFixture without(false);
  tasks = text_tasks(without.bank, without.floats);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].first, "genre");

  // A single float too few means the rows can't be trusted to line up with the words, so neither
  // task is built.
  full.floats.pop_back();
  EXPECT_TRUE(text_tasks(full.bank, full.floats).empty());

  // A word given twice uses the rows of its first place.
  BankFixture twice;
  twice.bank.words.push_back("blues");
  twice.fill();
  tasks = text_tasks(twice.bank, twice.floats);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].second.emb[0], blues);
}

TEST(Load, FilterbankFailures) {
  temp_dir::TempDir dir("music-load");
  auto missing = MusicModel::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  // The folder has no "music.onnx" either, so getting this message shows that the filterbank is
  // checked before the network.
  dir.write("music_melfb.f32", bytes_of(std::vector<float>(kFilterbank - 1, 0.0f)));
  auto wrong = MusicModel::load(dir.path());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "music model filterbank is the wrong size");
}

// The process-wide model is loaded once; this is the one test of the binary that asks for it.
TEST(ProcessWideModel, StatusBeforeAndAfterTheOneLoad) {
  ::unsetenv("ZELV_MUSIC_DIR");
  temp_dir::TempDir dir("music-status");
  // No folder has been set yet, and the environment variable was cleared above so that it can't
  // name one.
  EXPECT_EQ(status(), "missing");
  EXPECT_FALSE(model_dir());
  set_model_dir(dir.path());
  EXPECT_EQ(model_dir(), dir.path());
  EXPECT_EQ(status(), "missing");  // no "music.onnx" in it
  dir.write("music.onnx", "not a network");
  // The filterbank is a good one, so the failure below comes from the network file alone.
  dir.write("music_melfb.f32", bytes_of(simple_bank()));
  // The state "ready" goes by the presence of the file, not its content: asking for the status
  // doesn't try to load it.
  EXPECT_EQ(status(), "ready");
  // This is the one load attempt; its failure is kept for the rest of the process.
  EXPECT_EQ(model(), nullptr);
  EXPECT_EQ(status(), "couldn't load");
  // A new folder after the first load changes nothing, neither the null model nor the status.
  set_model_dir(dir.path() / "elsewhere");
  EXPECT_EQ(model(), nullptr);
  EXPECT_EQ(status(), "couldn't load");
}

}  // namespace
}  // namespace quor_core::music_model

// A whole model folder on the ONNX engine: what loads, what is optional, and the embedding and
// guesses of a short signal against numpy.
namespace quor_core::music_model {
namespace {

// The fixture folder is shared by the tests of the suite, so a test that damages a file must do it
// in a copy.
class MusicFolder : public tagging_fixtures::Suite<MusicFolder> {
 public:
  static constexpr std::string_view kKind = "music";

 protected:
  static fs::path model() { return dir_->path() / "model"; }
  // A copy of the model folder to damage.
  static fs::path copy(const std::string& name) {
    const fs::path to = dir_->path() / name;
    // The copy would fail on files left from an earlier run, so the target is cleared first. With
    // default options only the files directly in the folder are copied, not its subfolders.
    fs::remove_all(to);
    fs::copy(model(), to);
    return to;
  }
};

TEST_F(MusicFolder, LoadsEveryPart) {
  auto m = MusicModel::load(model());
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_TRUE(m->labels);
  EXPECT_EQ(m->labels->logit_scale, 20.0f);
  ASSERT_EQ(m->text_tasks.size(), 2u);
  // The two lists are in opposite order: text tasks have mood first, layers have genre first. A
  // task has to be matched by name, not by position.
  EXPECT_EQ(m->text_tasks[0].first, "mood");
  EXPECT_EQ(m->text_tasks[1].first, "genre");
  ASSERT_EQ(m->layers.size(), 2u);
  EXPECT_EQ(m->layers[0].first, "genre");
  EXPECT_EQ(m->layers[1].first, "mood");
}

TEST_F(MusicFolder, EmbeddingAndGuessesAsNumpyGivesThem) {
  auto m = MusicModel::load(model());
  ASSERT_TRUE(m);
  const auto signal = tagging_fixtures::floats(dir_->path() / "signal.f32");
  auto e = embed(*m, signal, 1);
  ASSERT_TRUE(e) << e.error().display();
  const auto want = tagging_fixtures::floats(dir_->path() / "embedding.f32");
  ASSERT_EQ(e->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR((*e)[i], want[i], 2e-4f) << i;

  // Genre from the text bank alone (the genre layer has weight 0), mood from the mood layer.
  auto genre = scores_mixed_with(*m, *e, "genre", 0.0f, {});
  auto mood = scores_mixed_with(*m, *e, "mood", 1.0f, {});
  ASSERT_TRUE(genre && mood);
  const auto want_genre = tagging_fixtures::floats(dir_->path() / "genre_scores.f32");
  const auto want_mood = tagging_fixtures::floats(dir_->path() / "mood_scores.f32");
  const auto genres_list = genres();
  // The scores are looked up by label because their order need not be that of `genres()`, which
  // the expected values follow.
  for (const auto& g : *genre) {
    const auto at = std::find(genres_list.begin(), genres_list.end(), g.label) - genres_list.begin();
    EXPECT_NEAR(g.score, want_genre[static_cast<std::size_t>(at)], 2e-3f) << g.label;
  }
  // The expected moods follow the order of the compiled groups; the search counts on each label
  // being the name of one of them.
  for (const auto& g : *mood) {
    std::size_t at = 0;
    while (mood_groups().groups[at].name != g.label) ++at;
    EXPECT_NEAR(g.score, want_mood[at], 1e-3f) << g.label;
  }
  const auto kept = style_guesses(*m, *e, {}, "genre");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].label, (*genre)[0].label);
  EXPECT_EQ(kept[0].confidence, confidence_of("genre", kept[0].label, kept[0].score));
}

TEST_F(MusicFolder, OptionalFilesLeaveTheirPartEmpty) {
  const fs::path short_bank = copy("short-bank");
  // Four bytes are exactly one float, so the count no longer fits the bank and the text tasks drop
  // out, while labels and layers still load.
  fs::resize_file(short_bank / "music_text_bank.f32", fs::file_size(short_bank / "music_text_bank.f32") - 4);
  auto m = MusicModel::load(short_bank);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->text_tasks.empty());
  EXPECT_TRUE(m->labels);
  EXPECT_EQ(m->layers.size(), 2u);

  const fs::path mood_only = copy("mood-only");
  fs::remove(mood_only / "music_layer_genre.json");
  fs::remove(mood_only / "music_labels.json");
  { std::ofstream(mood_only / "music_text_bank.json") << "{\"logit_scale\":1,\"words\":[] } junk"; }
  // The bank was rewritten in a block of its own, so the stream is closed and its text is on disk
  // before this load reads it.
  m = MusicModel::load(mood_only);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->layers.size(), 1u);
  EXPECT_EQ(m->layers[0].first, "mood");
  EXPECT_FALSE(m->labels);
  EXPECT_TRUE(m->text_tasks.empty());
  // Without text tasks or a label file no task is known.
  EXPECT_FALSE(scores_mixed_with(*m, std::vector<float>(512, 0.1f), "genre", 0.0f, {}));

  // A filterbank of 32,832 values and one stray byte still loads.
  const fs::path stray = copy("stray-byte");
  { std::ofstream(stray / "music_melfb.f32", std::ios::app | std::ios::binary) << 'x'; }
  // The file is now 131,329 bytes: 32,832 × 4 and one more, which is dropped before the size
  // check.
  EXPECT_TRUE(MusicModel::load(stray));
}

// During a scan the tagger and the music model run on many files at once, each run on a network
// of its own: the answers must be those of one run at a time.
TEST_F(MusicFolder, TaggerAndMusicModelRunTogetherFromManyThreads) {
  ASSERT_TRUE(tagging_fixtures::make("tagger", dir_->path() / "tagger"));
  auto tagger = tagger::Tagger::load(dir_->path() / "tagger" / "tagger.onnx", 3200);
  auto m = MusicModel::load(model());
  ASSERT_TRUE(tagger && m);
  std::vector<std::vector<float>> signals;
  // The signals differ in length (48,000 to 51,000 samples) and in pitch, so an answer that
  // belongs to another thread's signal shows up.
  for (int i = 0; i < 4; ++i) {
    std::vector<float> s(48000 + 1000 * static_cast<std::size_t>(i));
    for (std::size_t k = 0; k < s.size(); ++k)
      s[k] = std::sin(static_cast<float>(k) * 0.001f * static_cast<float>(i + 1));
    signals.push_back(std::move(s));
  }
  // The reference answers are made first, on this thread alone.
  std::vector<std::vector<float>> embeddings, scores;
  for (const auto& s : signals) {
    embeddings.push_back(*embed(*m, s, 1));
    scores.push_back(*tagger->scores_32k(s));
  }
  // Sized before the threads start, so that each thread writes to its own slot and no vector grows
  // while others use it.
  std::vector<std::vector<float>> got_e(8), got_s(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Threads t and t + 4 share a signal, so each signal is in work twice. Even threads start
      // with the embedding and odd ones with the tagger, which makes the two models overlap.
      const auto& s = signals[t % 4];
      if (t % 2 == 0) {
        got_e[t] = *embed(*m, s, 1);
        got_s[t] = *tagger->scores_32k(s);
      } else {
        got_s[t] = *tagger->scores_32k(s);
        got_e[t] = *embed(*m, s, 1);
      }
    });
  // The results may be read only after the join; a thread object destroyed while still joinable
  // would also end the program.
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < 8; ++t) {
    // Compared for equality, not nearness: running side by side must not change a single bit of
    // the value.
    EXPECT_EQ(got_e[t], embeddings[t % 4]) << t;
    EXPECT_EQ(got_s[t], scores[t % 4]) << t;
  }
}

TEST_F(MusicFolder, TheNetworkIsNeeded) {
  // Both a file that isn't a network and no file at all must fail the whole load, unlike the
  // optional files, which only leave their part empty.
  const fs::path broken = copy("broken");
  { std::ofstream(broken / "music.onnx", std::ios::binary | std::ios::trunc) << "not a network"; }
  EXPECT_FALSE(MusicModel::load(broken));
  fs::remove(broken / "music.onnx");
  EXPECT_FALSE(MusicModel::load(broken));
}

}  // namespace
}  // namespace quor_core::music_model
