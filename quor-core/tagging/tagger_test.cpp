// The sound tagger on a stand-in network: block shapes, resampling, the mean over blocks, and the
// process-wide tagger's status words.
#include "quor-core/tagging/tagger.hpp"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "quor-core/audio/resample.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/tagging_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::tagger {
namespace {

// Blocks of 3,200 samples (ten frames) keep the runs small.
constexpr std::size_t kSmall = 3200;

class TaggerTest : public tagging_fixtures::Suite<TaggerTest> {
 public:
  static constexpr std::string_view kKind = "tagger";
};

std::vector<float> tone(std::size_t n, float freq, float rate) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.4f * std::sin(6.2831855f * freq * static_cast<float>(i) / rate);
  return out;
}

TEST_F(TaggerTest, ScoresAMelSpectrogramAsNumpyDoes) {
  auto tagger = Tagger::load(dir_->path() / "tagger.onnx", kSmall);
  ASSERT_TRUE(tagger) << tagger.error().display();
  EXPECT_EQ(tagger->frames(), 10u);
  const auto mel = tagging_fixtures::floats(dir_->path() / "mel.f32");
  auto scores = tagger->scores_for_mel(mel);
  ASSERT_TRUE(scores) << scores.error().display();
  const auto want = tagging_fixtures::floats(dir_->path() / "scores.f32");
  ASSERT_EQ(scores->size(), 527u);
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR((*scores)[i], want[i], 1e-5f) << i;

  EXPECT_FALSE(tagger->scores_for_mel(std::vector<float>(mel.begin(), mel.end() - 1)));
}

TEST_F(TaggerTest, BlocksArePaddedOrCutToOneBlock) {
  auto tagger = Tagger::load(dir_->path() / "tagger.onnx", kSmall);
  ASSERT_TRUE(tagger);
  const auto signal = tone(5000, 440.0f, 32000.0f);
  std::vector<float> padded(signal.begin(), signal.begin() + 1000);
  padded.resize(kSmall, 0.0f);
  EXPECT_EQ(*tagger->scores_32k(std::span(signal).first(1000)), *tagger->scores_32k(padded));
  EXPECT_EQ(*tagger->scores_32k(signal), *tagger->scores_32k(std::span(signal).first(kSmall)));
}

TEST_F(TaggerTest, TheMeanOfTheBlocksThatScore) {
  auto tagger = Tagger::load(dir_->path() / "tagger.onnx", kSmall);
  ASSERT_TRUE(tagger);
  const std::vector<std::vector<float>> blocks = {tone(kSmall, 440, 32000), tone(kSmall, 3000, 32000)};
  auto mean = tagger->tag_blocks(blocks, 32000);
  ASSERT_TRUE(mean);
  const auto a = *tagger->scores_32k(blocks[0]);
  const auto b = *tagger->scores_32k(blocks[1]);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_FLOAT_EQ((*mean)[i], (a[i] + b[i]) / 2.0f);
  EXPECT_FALSE(tagger->tag_blocks({}, 32000));

  // Blocks at another rate are resampled one by one, each with a fresh resampler.
  const std::vector<std::vector<float>> at_44k = {tone(4410, 440, 44100), tone(4410, 880, 44100)};
  auto resampled = tagger->tag_blocks(at_44k, 44100);
  ASSERT_TRUE(resampled);
  resample::Resampler r(44100, 32000, 1);
  std::vector<float> second;
  r.push(at_44k[1], second);
  r.produce(second, true);
  auto first_alone = tagger->tag_blocks(std::span(at_44k).first(1), 44100);
  const auto s2 = *tagger->scores_32k(second);
  for (std::size_t i = 0; i < s2.size(); ++i)
    ASSERT_FLOAT_EQ((*resampled)[i], ((*first_alone)[i] + s2[i]) / 2.0f);
}

// Scores that aren't numbers (samples that aren't, or a damaged network) are no scores: such a
// block is left out of the mean, so it can't decide a sound's class.
TEST_F(TaggerTest, ABlockThatScoresAsNoNumbersIsLeftOut) {
  auto tagger = Tagger::load(dir_->path() / "tagger.onnx", kSmall);
  ASSERT_TRUE(tagger);
  auto mel = tagging_fixtures::floats(dir_->path() / "mel.f32");
  mel[5] = std::nanf("");
  EXPECT_FALSE(tagger->scores_for_mel(mel));

  std::vector<std::vector<float>> blocks = {tone(kSmall, 440, 32000), tone(kSmall, 880, 32000)};
  blocks[1][100] = std::nanf("");
  auto mean = tagger->tag_blocks(blocks, 32000);
  ASSERT_TRUE(mean);
  EXPECT_EQ(*mean, *tagger->scores_32k(blocks[0]));
  EXPECT_FALSE(tagger->tag_blocks(std::span(blocks).last(1), 32000));
}

TEST_F(TaggerTest, FilesThatAreNotNetworksDoNotLoad) {
  EXPECT_FALSE(Tagger::load(dir_->path() / "missing.onnx", kSmall));
  EXPECT_FALSE(Tagger::load(dir_->write("junk.onnx", "not a network"), kSmall));
}

// The file itself says which groups the network can't be sure of.
TEST_F(TaggerTest, ReadsTheGroupsItIsUnsureOfFromItsFile) {
  auto plain = Tagger::load(dir_->path() / "tagger.onnx", kSmall);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->unsure_groups().empty());

  const auto network = files::read_whole(dir_->path() / "tagger.onnx", 1 << 26);
  ASSERT_TRUE(network);
  const std::string bytes(reinterpret_cast<const char*>(network->data()), network->size());
  // A key and value entry of the model, as protobuf writes it after the graph.
  const auto with_entry = [&](const std::string& name, const std::string& value) {
    const std::string entry = std::string("\x0a") + static_cast<char>(13) + "unsure_groups" + "\x12" +
                              static_cast<char>(value.size()) + value;
    return dir_->write(name, bytes + "\x72" + static_cast<char>(entry.size()) + entry);
  };
  auto unsure = Tagger::load(with_entry("unsure.onnx", "stringsBrass, synths,"), kSmall);
  ASSERT_TRUE(unsure) << unsure.error().display();
  EXPECT_EQ(std::vector(unsure->unsure_groups().begin(), unsure->unsure_groups().end()),
            (std::vector{lexicon::Group::StringsBrass, lexicon::Group::Synths}));

  auto unknown = Tagger::load(with_entry("unknown.onnx", "strings"), kSmall);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "The sound tagger's file names a sound group the program doesn't know: \"strings\".");
}

// The process-wide tagger is built once; this is the one test of the binary that asks for it.
TEST(SharedTagger, StatusWordsBeforeAndAfterTheOneLoad) {
  ::unsetenv("QUOR_TAGGER_MODEL");
  temp_dir::TempDir dir("tagger-status");
  EXPECT_EQ(status(), "missing");
  set_model_path(dir.path() / "tagger.onnx");
  EXPECT_EQ(status(), "missing");
  dir.write("tagger.onnx", "not a network");
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(shared(), nullptr);
  EXPECT_EQ(status(), "couldn't load");
  set_model_path(dir.path() / "other.onnx");
  EXPECT_EQ(shared(), nullptr);
  EXPECT_EQ(status(), "couldn't load");
}

}  // namespace
}  // namespace quor_core::tagger
