// Genre and mood guesses from an embedding, the embedding of a file's samples, and the user's
// style feedback file.
#include "quor-core/tagging/style.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "quor-core/testing/tagging_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::music_model {
namespace {

namespace fs = std::filesystem;

// A model without a network file: a front end whose band b takes bins b .. b + 3, and `plan`
// set by each test.
MusicModel bare_model() {
  // One row of 64 band weights for each of 513 bins, hence k * 64 + b. The last band ends at bin
  // 66, and the bins above it weigh nothing.
  std::vector<float> bank(513 * 64, 0.0f);
  for (std::size_t b = 0; b < 64; ++b)
    for (std::size_t k = b; k < b + 4; ++k) bank[k * 64 + b] = 1.0f;
  // The label file, text tasks and layers start empty as well, so a task is known only through
  // what a test adds.
  return MusicModel{*FrontEnd::make(bank), nullptr, std::nullopt, {}, {}};
}

std::vector<std::string> labels_of(const std::vector<StyleGuess>& g) {
  std::vector<std::string> out;
  for (const auto& x : g) out.push_back(x.label);
  return out;
}

TEST(Softmax, IgnoresNaNWhenFindingTheLargest) {
  EXPECT_TRUE(softmax({}).empty());
  const auto p = softmax(std::vector<float>{1.0f, 2.0f, 3.0f});
  // The reference is worked out in double with the largest value, 3, already subtracted: exponents
  // -2, -1 and 0.
  const double e1 = std::exp(-2.0), e2 = std::exp(-1.0), sum = e1 + e2 + 1.0;
  EXPECT_NEAR(p[0], e1 / sum, 1e-7);
  EXPECT_NEAR(p[2], 1.0 / sum, 1e-7);
  // exp(1000) is infinite in a float, so without the subtraction this would be inf / inf, not 0.5.
  const auto big = softmax(std::vector<float>{1000.0f, 1000.0f});
  EXPECT_EQ(big, (std::vector<float>{0.5f, 0.5f}));
  // The largest value found is 0, but the NaN is still put through exp and stays NaN.
  const auto with_nan = softmax(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.0f});
  EXPECT_TRUE(std::isnan(with_nan[0]));
}

TEST(Stretch, CubicConvolutionAsNumpyReadsIt) {
  temp_dir::TempDir dir("style-stretch");
  QUOR_NEED(tagging_fixtures::make("stretch", dir.path()), "python3 with numpy");
  // 1,001 frames of 64 values in, 1,024 frames expected out.
  const auto frames = tagging_fixtures::floats(dir.path() / "frames.f32");
  const auto want = tagging_fixtures::floats(dir.path() / "expected.f32");
  const auto got = stretch(frames, 1024);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5f) << i;
  // The first and last frames are compared exactly, without the tolerance used above: both ends
  // fall on a source frame, where one weight is 1 and the others are 0.
  for (std::size_t b = 0; b < 64; ++b) {
    EXPECT_EQ(got[b], frames[b]);
    EXPECT_EQ(got[1023 * 64 + b], frames[1000 * 64 + b]);
  }
  const std::vector<float> same(got.begin(), got.end());
  // Already 1,024 frames, so a plain copy comes back; a count of 1 below is also left alone rather
  // than squeezed to one frame.
  EXPECT_EQ(stretch(same, 1024), same);
  EXPECT_EQ(stretch(frames, 1), frames);
}

TEST(ConfidenceOf, GradesByTask) {
  struct Case {
    std::string_view task, label;
    float score;
    Confidence want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The bounds are tested from both sides, as a score equal to a bound gets the higher grade.
  // Gospel stops at Medium where blues is High, mood stops at Medium even at 0.99, and a task of
  // another name uses the bounds 0.5 and 0.25.
  const Case cases[] = {
      {"genre", "gospel", 0.95f, Confidence::Medium}, {"genre", "blues", 0.95f, Confidence::High},
      {"genre", "blues", 0.92f, Confidence::High},    {"genre", "blues", 0.6f, Confidence::Medium},
      {"genre", "blues", 0.59f, Confidence::Low},     {"mood", "calm", 0.99f, Confidence::Medium},
      {"mood", "calm", 0.54f, Confidence::Low},       {"other", "x", 0.5f, Confidence::High},
      {"other", "x", 0.25f, Confidence::Medium},      {"other", "x", 0.24f, Confidence::Low},
      {"genre", "blues", nan, Confidence::Low},
  };
  for (const Case& c : cases) EXPECT_EQ(confidence_of(c.task, c.label, c.score), c.want) << c.task << c.score;
}

TEST(StyleGuesses, KeepsTheBestAndThoseWithinAThirdOfIt) {
  MusicModel m = bare_model();
  // A label-file task of labels scored one by one: logits chosen for 0.5, ~0.1755, ~0.1694, 0.1.
  Labels labels;
  // With a scale of 1 and an embedding of the single value 1, each row's value is its logit.
  labels.logit_scale = 1.0f;
  // log(p / (1 - p)) undoes the one-by-one scoring, so each wanted score p comes out again; for
  // label "a" a logit of 0 gives 0.5.
  const float l2 = std::log(0.1755f / 0.8245f), l3 = std::log(0.1694f / 0.8306f), l4 = std::log(0.1f / 0.9f);
  labels.tasks["genre"] = TaskLabels{{"a", "b", "c", "d"}, {{0.0f}, {l2}, {l3}, {l4}}, true};
  m.labels = labels;
  const std::vector<float> one = {1.0f};
  const auto kept = style_guesses(m, one, {}, "genre");
  // The bar is 0.35 × 0.5 = 0.175, which "b" at 0.1755 just clears and "c" at 0.1694 just misses.
  EXPECT_EQ(labels_of(kept), (std::vector<std::string>{"a", "b"}));
  // Even the best guess is Low here, because genre asks for 0.6 to be Medium.
  EXPECT_EQ(kept[0].confidence, Confidence::Low);
  // Neither the text tasks nor the label file know "tempo", which gives an empty list and not an
  // error.
  EXPECT_TRUE(style_guesses(m, one, {}, "tempo").empty());
}

// Label data past the range of a float makes a score that isn't a number: no guess is made of it
// (the reason would read "(-9223372036854775808%)" and the stored style could not be read back).
TEST(StyleGuesses, AScoreThatIsNotANumberIsNoGuess) {
  MusicModel m = bare_model();
  Labels labels;
  labels.logit_scale = 1.0f;
  const float inf = std::numeric_limits<float>::infinity();
  // The infinite logit is also the largest, so inf - inf is NaN, the total becomes NaN and the
  // finite label "b" is lost with "a".
  labels.tasks["genre"] = TaskLabels{{"a", "b"}, {{inf}, {1.0f}}, false};  // a softmax: all of it
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Scored one by one, the NaN stays with "dark"; "calm" keeps its own score of about 0.62.
  labels.tasks["mood"] = TaskLabels{{"calm", "dark"}, {{0.5f}, {nan}}, true};  // one by one
  m.labels = labels;
  const std::vector<float> emb = {1.0f};
  EXPECT_TRUE(style_guesses(m, emb, {}, "genre").empty());
  // Mood gives the layer full weight, but this model has no layers, so the label file's scores
  // stand.
  const auto moods = style_guesses(m, emb, {}, "mood");
  EXPECT_EQ(labels_of(moods), std::vector<std::string>{"calm"});
}

TEST(StyleGuesses, MoodLayerSharesReplaceTheTextScores) {
  MusicModel m = bare_model();
  m.text_tasks.push_back({"mood", TaskLabels{{"calm", "energetic"}, {{1.0f, 0.0f}, {0.0f, 1.0f}}, false}});
  // The dot products are 0.01 and 0. Times 33 that makes logits of 0.33 and 0, so "calm" scores
  // about 0.58 and "energetic" about 0.42, above the bar of 0.35 × 0.58.
  const std::vector<float> emb = {0.01f, 0.0f};
  const auto text_only = style_guesses(m, emb, {}, "mood");
  ASSERT_EQ(text_only.size(), 2u);
  EXPECT_EQ(text_only[0].label, "calm");
  EXPECT_NEAR(text_only[0].score, 1.0 / (1.0 + std::exp(-0.33)),
              1e-6);  // the scale of 33 without a label file

  Layer layer;
  layer.labels = {"energetic", "calm", "other"};
  // Rows without weights leave the bias as the whole logit, so the layer answers the same for any
  // embedding: 1, 0 and 0.
  layer.w = {{}, {}, {}};
  layer.b = {1.0f, 0.0f, 0.0f};
  m.layers.push_back({"mood", layer});
  const auto mixed = style_guesses(m, emb, {}, "mood");
  // "other" isn't among the text labels and so is no guess. "calm" gets 1 / (e + 2), about 0.212,
  // and passes the bar of about 0.202.
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].label, "energetic");
  const double e2 = std::exp(1.0);
  // The 2 in the divisor counts "calm" and "other": the share of a label that isn't shown still
  // lowers the rest. Without it the score would be e / (e + 1).
  EXPECT_NEAR(mixed[0].score, e2 / (e2 + 2.0), 1e-6);
  // Genre guesses never take the layer.
  m.layers.push_back({"genre", layer});
  m.text_tasks.push_back({"genre", TaskLabels{{"rock"}, {{1.0f}}, false}});
  // Had the layer been used, "rock" would have got 0 from it, and here it keeps its share of 1.
  EXPECT_EQ(labels_of(style_guesses(m, emb, {}, "genre")), std::vector<std::string>{"rock"});

  // A layer whose scores add up to nothing leaves the text scores as they were.
  m.layers.clear();
  Layer silent;
  silent.labels = {"calm", "energetic"};
  silent.w = {{}, {}};
  // exp(1000) overflows to infinity, so 1 / (1 + inf) is exactly 0 for both labels and the total
  // is 0. Dividing by it would give NaN.
  silent.b = {-1000.0f, -1000.0f};
  silent.multi = true;
  m.layers.push_back({"mood", silent});
  EXPECT_EQ(style_guesses(m, emb, {}, "mood"), text_only);
}

TEST(StyleGuesses, ZeroEmbeddingKeepsTheLabelOrder) {
  MusicModel m = bare_model();
  m.text_tasks.push_back(
      {"genre", TaskLabels{{"a", "b", "c", "d"}, {{1.0f}, {2.0f}, {3.0f}, {4.0f}}, false}});
  // Each dot product is 0, so the four labels share equally at 0.25. Only the stable sort decides
  // the order then, and the limit of three drops "d".
  const auto g = style_guesses(m, std::vector<float>(512, 0.0f), {}, "genre");
  EXPECT_EQ(labels_of(g), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g[0].score, 0.25f);
}

// A network that remembers what it was given and answers with fixed values.
struct Recorder {
  std::mutex mutex;
  std::vector<std::vector<float>> inputs;
  // Longer than the 512 values embed keeps, so a test can put something in the part that must be
  // ignored.
  std::vector<float> answer = std::vector<float>(600, 0.0f);
  Network network() {
    // The lambda holds a pointer to this recorder, which must stay in place and outlive each call
    // of the model's `plan`.
    return [this](std::span<const float> in) -> Result<std::vector<float>> {
      const std::lock_guard lock(mutex);
      inputs.emplace_back(in.begin(), in.end());
      // Returns a copy of the current answer, so a test may change `answer` between two calls.
      return answer;
    };
  }
};

// Follows the steps embed takes for a window. resize would also pad a short result, while embed
// only cuts, so the two agree when a full window gives at least 1,001 frames.
std::vector<float> expected_input(const MusicModel& m, const std::vector<float>& window) {
  auto frames = m.front.compute(window);
  frames.resize(1001 * 64);
  return stretch(frames, 1024);
}

TEST(Embed, WindowsRepeatShortSignalsAndComeFromTheMiddle) {
  MusicModel m = bare_model();
  Recorder rec;
  m.plan = rec.network();

  // Three seconds, which fill the ten-second window three times and a third.
  std::vector<float> three(144000);
  for (std::size_t i = 0; i < three.size(); ++i) three[i] = std::sin(static_cast<float>(i) * 0.01f);
  // The length of (3, 4) is 5, hence 0.6 and 0.8. Had the 100 at the end been counted, the length
  // would be just over 100 and both values far smaller.
  rec.answer[0] = 3.0f;
  rec.answer[1] = 4.0f;
  rec.answer[600 - 1] = 100.0f;  // beyond the 512 that count
  auto e = embed(m, three, 1);
  ASSERT_TRUE(e) << e.error().display();
  ASSERT_EQ(e->size(), 512u);
  EXPECT_FLOAT_EQ((*e)[0], 0.6f);
  EXPECT_FLOAT_EQ((*e)[1], 0.8f);
  std::vector<float> repeated(kWindow);
  for (std::size_t i = 0; i < kWindow; ++i) repeated[i] = three[i % three.size()];
  EXPECT_EQ(rec.inputs.back(), expected_input(m, repeated));

  std::vector<float> minute(2880000);
  // The pattern repeats every 977 samples, so a window that starts a little too early or late
  // holds other values and fails the comparison.
  for (std::size_t i = 0; i < minute.size(); ++i) minute[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
  ASSERT_TRUE(embed(m, minute, 1));
  const std::vector<float> middle(minute.begin() + 1200000, minute.begin() + 1680000);  // 25 s to 35 s
  EXPECT_EQ(rec.inputs.back(), expected_input(m, middle));

  // The sum is zero here and must stay zero; dividing by its length would make NaN.
  rec.answer.assign(600, 0.0f);
  // Empty samples ask for three windows but use one, filled with zeros.
  EXPECT_EQ(*embed(m, std::vector<float>{}, 3), std::vector<float>(512, 0.0f));
  EXPECT_EQ(rec.inputs.back(), expected_input(m, std::vector<float>(kWindow, 0.0f)));

  // One value short of 1,024 × 64 = 65,536.
  auto wrong = embed_mel(m, std::vector<float>(65535));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "Shape product must be equal to data length");
}

// A network answer that isn't numbers (samples that aren't, or a damaged network) places the file
// nowhere: no embedding, so no guess is scored from it.
TEST(Embed, AnAnswerThatIsNotNumbersIsNoEmbedding) {
  MusicModel m = bare_model();
  Recorder rec;
  m.plan = rec.network();
  // One second, repeated ten times to fill the window. The signal itself is finite, so only the
  // answer can spoil the embedding.
  const std::vector<float> signal(48000, 0.25f);
  rec.answer[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(embed(m, signal, 1));
  // Infinity is refused like NaN: dividing by an infinite length would give NaN or zeros, not a
  // direction.
  rec.answer[7] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(embed(m, signal, 1));
  rec.answer[7] = 1.0f;
  // This value is never added to the sum, so the embedding still stands.
  rec.answer[600 - 1] = std::numeric_limits<float>::quiet_NaN();  // beyond the 512 that count
  ASSERT_TRUE(embed(m, signal, 1));
}

// Digital silence is not listened to: a silent file gets no genre or mood.
TEST(ReadMono, DigitalSilenceGivesNothingToHear) {
  temp_dir::TempDir dir("style-mono-silence");
  // One second of interleaved stereo, two values per frame.
  std::vector<float> silence(2 * 44100, 0.0f);
  wav_fixture::write_wav(dir.path() / "silent.wav", {.rate = 44100, .channels = 2, .bits = 16}, silence);
  EXPECT_FALSE(read_mono(dir.path() / "silent.wav", 60));
  // The right channel of frame 30,000. One sample that isn't zero is enough, even after mixing and
  // resampling.
  silence[2 * 30000 + 1] = 0.5f;
  wav_fixture::write_wav(dir.path() / "click.wav", {.rate = 44100, .channels = 2, .bits = 16}, silence);
  EXPECT_TRUE(read_mono(dir.path() / "click.wav", 60));
}

TEST(ReadMono, MixesDownResamplesAndStopsAtTheLimit) {
  temp_dir::TempDir dir("style-mono");
  const auto stereo = wav_fixture::sine(44100, 2, 2.0, 440.0, 0.5);
  wav_fixture::write_wav(dir.path() / "a.wav", {.rate = 44100, .channels = 2, .bits = 32}, stereo);
  auto mono = read_mono(dir.path() / "a.wav", 60);
  ASSERT_TRUE(mono);
  // Two seconds at 48 kHz are 96,000 samples; the margin allows for the resampler's ends.
  EXPECT_NEAR(static_cast<double>(mono->size()), 96000.0, 64.0);
  // A limit of zero seconds leaves no target to reach, so the result is none and not an empty
  // vector.
  EXPECT_FALSE(read_mono(dir.path() / "a.wav", 0));
  auto one = read_mono(dir.path() / "a.wav", 1);
  ASSERT_TRUE(one);
  // Exact, unlike the length above, because output past the limit is cut off.
  EXPECT_EQ(one->size(), 48000u);

  // Left and right cancel: the mix is their mean.
  std::vector<float> opposite(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i) {
    opposite[2 * i] = 0.5f;
    opposite[2 * i + 1] = -0.25f;
  }
  // Written at 48 kHz so that no resampler is involved. That is what allows an exact length and an
  // exact mean: (0.5 - 0.25) / 2 = 0.125.
  wav_fixture::write_wav(dir.path() / "b.wav", {.rate = 48000, .channels = 2, .bits = 32}, opposite);
  auto mean = read_mono(dir.path() / "b.wav", 60);
  ASSERT_TRUE(mean);
  ASSERT_EQ(mean->size(), 48000u);
  EXPECT_EQ((*mean)[100], 0.125f);

  EXPECT_FALSE(read_mono(dir.write("c.wav", "not audio"), 60));
  EXPECT_FALSE(read_mono(dir.path() / "missing.wav", 60));
}

TEST(Feedback, RecordsCleanedLinesAndRefusesOtherTasks) {
  temp_dir::TempDir dir("style-feedback");
  // Neither folder exists yet, so the first accepted record has to make both.
  const fs::path data = dir.path() / "deep" / "data";
  // The task is compared exactly, so the capital letter alone gets it refused. The time of 1 is
  // there to be overwritten.
  StyleFeedback f{"Genre", "confirmed", "rock", {}, "/m/a.wav", std::nullopt, 1};
  auto refused = record_feedback(data, f);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("not a genre or mood confirmation"), std::string::npos);
  f.task = "genre";
  f.action = "accepted";
  EXPECT_FALSE(record_feedback(data, f));
  // Refusal comes before the disk is touched, so two refused records leave no file behind.
  EXPECT_FALSE(fs::exists(data / kFeedbackFile));

  f.action = "corrected";
  f.value = "  deep \t  house  ";
  // JSON has no infinity: the score is written as null, and a line with a null score doesn't read
  // back.
  f.guesses = {{"house", 0.75f, Confidence::Medium},
               {"techno", std::numeric_limits<float>::infinity(), Confidence::Low}};
  ASSERT_TRUE(record_feedback(data, f));
  // Nothing is left of a blank value after cleaning, so it is stored as no value.
  f.value = "   ";
  f.guesses.clear();
  ASSERT_TRUE(record_feedback(data, f));
  // Longer than the 120 characters that are kept.
  f.value = std::string(130, 'x');
  f.task = "mood";
  ASSERT_TRUE(record_feedback(data, f));

  const std::string text = tagging_fixtures::text(data / kFeedbackFile);
  // The expected text has to start the first line and stops before the time, which is different on
  // each run.
  EXPECT_EQ(
      text.substr(0, text.find('\n'))
          .find(
              R"({"task":"genre","action":"corrected","value":"deep house","guesses":[{"label":"house","score":0.75,"confidence":"medium"},{"label":"techno","score":null,"confidence":"low"}],"file":"/m/a.wav","folder":null,"atUnix":)"),
      0u);
  const auto read = read_feedback(data);
  ASSERT_EQ(read.size(), 2u);  // the line with an infinite score does not read back
  // The first record read is the second one written, as the line with the null score is passed
  // over.
  EXPECT_EQ(read[0].value, std::nullopt);
  EXPECT_EQ(read[1].value, std::string(120, 'x'));
  EXPECT_GT(read[1].at_unix, 1700000000);
}

// A file whose last line was cut short keeps the next confirmation on a line of its own.
TEST(Feedback, ALineAfterACutShortLastLineStillReads) {
  temp_dir::TempDir dir("style-feedback-torn");
  // No newline follows the fragment. If the new record were joined to it, both would be lost; here
  // only the fragment is.
  dir.write(std::string(kFeedbackFile), "{\"task\":\"genre\",\"action\":\"confi");
  ASSERT_TRUE(
      record_feedback(dir.path(), StyleFeedback{"mood", "confirmed", "calm", {}, "/a", std::nullopt, 1}));
  const auto read = read_feedback(dir.path());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].value, "calm");
}

TEST(Feedback, ReadingSkipsLinesThatDoNotRead) {
  temp_dir::TempDir dir("style-feedback-read");
  // In order: a line ended by \r\n with its defaulted fields left out, a blank one, a cut one, one
  // without the required action, and a record in array form without a final newline. The first and
  // the last are read.
  dir.write(std::string(kFeedbackFile),
            "{\"task\":\"genre\",\"action\":\"confirmed\",\"value\":\"rock\",\"file\":\"/a\"}\r\n"
            "\n"
            "{\"task\":\"genre\",\n"
            "{\"task\":\"mood\",\"value\":\"calm\"}\n"
            "[\"mood\",\"cleared\",null,[],null,null,5]");
  const auto read = read_feedback(dir.path());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].guesses.empty());
  EXPECT_EQ(read[0].at_unix, 0);
  EXPECT_EQ(read[0].file, "/a");
  EXPECT_EQ(read[1].action, "cleared");
  EXPECT_EQ(read[1].at_unix, 5);
  // A folder that doesn't exist reads as no feedback, and so does a file holding only bytes that
  // aren't text.
  EXPECT_TRUE(read_feedback(dir.path() / "none").empty());
  dir.write("bad/" + std::string(kFeedbackFile), "\xff\xfe{}");
  EXPECT_TRUE(read_feedback(dir.path() / "bad").empty());
}

// One damaged line (bytes that aren't text) costs only itself, not every confirmation the user
// gave before and after it.
TEST(Feedback, ALineThatIsNotTextLeavesTheOthers) {
  temp_dir::TempDir dir("style-feedback-bytes");
  dir.write(std::string(kFeedbackFile),
            "{\"task\":\"genre\",\"action\":\"confirmed\",\"value\":\"rock\",\"file\":\"/a\"}\n"
            "{\"task\":\"genre\",\"action\":\"confirmed\",\"value\":\"\xff\xfe\"}\n"
            "{\"task\":\"mood\",\"action\":\"corrected\",\"value\":\"calm\",\"file\":\"/b\"}\n");
  // The middle line is well-formed JSON around two bytes that are not UTF-8. Checking the text
  // line by line is what keeps "rock" and "calm".
  const auto read = read_feedback(dir.path());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].value, "rock");
  EXPECT_EQ(read[1].value, "calm");
}

TEST(Display, FixedTextsAndCapitalisedWords) {
  // "Lo-fi" misses the fixed text because of its capital and only has its first letter raised. "a
  // b" keeps both spaces, and "ßa" shows that raising a letter can make the text longer in
  // characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"r&b", "R&B"},
      {"lo-fi", "Lo-Fi"},
      {"Lo-fi", "Lo-fi"},
      {"hip hop", "Hip Hop"},
      {"drum and bass", "Drum and Bass"},
      {"rock and roll", "Rock and Roll"},
      {"calm", "Calm"},
      {"Electronic", "Electronic"},
      {"a  b", "A  B"},
      {"dark/tense", "Dark / Tense"},
      {"dream", "Dreamy"},
      {"ßa", "SSa"},
  };
  for (auto [label, want] : cases) EXPECT_EQ(display(label), want) << label;
}

}  // namespace
}  // namespace quor_core::music_model
