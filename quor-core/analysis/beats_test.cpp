/*
 * Checks the beat code in layers: frame counts and filter shapes, then the front end against a
 * numpy script run as a separate process, then flux and chunk arithmetic on hand-worked cases.
 * Small fixture networks follow, whose outputs are simple functions of their input, so a misplaced
 * frame shows up as a wrong number. The last test walks the process-wide model through its states
 * and depends on nothing having used that model earlier in the same process.
 */
#include "quor-core/analysis/beats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::beats {
namespace {

// The front end in float64 numpy, as the beat model's trainer computes it. Reads samples, one per
// line, and prints the window, the 513 × 128 bank and the frames.
constexpr const char* kReference = R"PY(import sys, numpy as np
def mel_filterbank():
    i = np.arange(130)
    m = 0.45 + i * 49.427578 / 129
    edges = np.where(m < 15, m * 200 / 3, 1000 * np.exp((m - 15) * np.log(6.4) / 27))
    f = np.arange(513) * 11025 / 512
    bank = np.zeros((513, 128))
    for j in range(128):
        lo, c, hi = edges[j], edges[j + 1], edges[j + 2]
        bank[:, j] = np.maximum(0, np.minimum((f - lo) / (c - lo), (hi - f) / (hi - c)))
    return bank
def front_end(x):
    n = len(x)
    if n == 0:
        return np.zeros((0, 128))
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1024) / 1024)
    bank = mel_filterbank()
    frames = n // 441 + 1
    out = np.zeros((frames, 128))
    for i in range(frames):
        p = 441 * i - 512 + np.arange(1024)
        if n == 1:
            q = np.zeros(1024, dtype=int)
        else:
            q = np.mod(p, 2 * n - 2)
            q = np.where(q >= n, 2 * n - 2 - q, q)
        mag = np.abs(np.fft.rfft(x[q] * window)) / 32
        out[i] = np.log(1 + 1000 * (mag @ bank))
    return out
x = np.atleast_1d(np.loadtxt(sys.argv[1], dtype=np.float64))
for v in 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1024) / 1024): print(repr(float(v)))
for v in mel_filterbank().ravel(): print(repr(float(v)))
for v in front_end(x).ravel(): print(repr(float(v)))
)PY";

// Returns the script's numbers as one flat list: 1,024 window values, 65,664 weights, then the
// frames. If the script fails the list is empty, which the caller's size check turns into a test
// failure.
std::vector<double> reference(const std::filesystem::path& dir, std::span<const float> x) {
  {
    // The inner scope closes the sample file, flushing it to disk before Python opens it.
    std::ofstream f(dir / "x.txt");
    // Nine significant digits are enough for a 32-bit float to survive the trip through text
    // unchanged, so both sides start from the same samples.
    f.precision(9);
    for (float v : x) f << v << '\n';
    std::ofstream(dir / "ref.py") << kReference;
  }
  auto ran = tools::run("python3", {(dir / "ref.py").native(), (dir / "x.txt").native()});
  std::vector<double> out;
  if (!ran.ok()) return out;
  std::istringstream in(ran.out);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

TEST(BeatFrontEnd, FrameCounts) {
  const FrontEnd front;
  // The pair 440 and 441 straddles one hop, where the second frame appears. 22,050 samples are
  // exactly 50 hops, so the last frame is centred one past the final sample and relies on
  // mirroring.
  for (const auto& [samples, frames] : {std::pair<std::size_t, std::size_t>{0, 0},
                                        {1, 1},
                                        {440, 1},
                                        {441, 2},
                                        {22050, 51},
                                        {29 * 22050, 1451}}) {
    EXPECT_EQ(FrontEnd::frame_count(samples), frames) << samples;
    EXPECT_EQ(front.compute(std::vector<float>(samples, 0.25F)).size(), frames * kBands) << samples;
  }
}

TEST(BeatFrontEnd, SilenceGivesZerosAndFiltersPeakAtOne) {
  const FrontEnd front;
  // Exact equality holds because zero magnitudes lead to ln(1 + 0), which is exactly 0.
  for (float v : front.compute(std::vector<float>(5000, 0.0F))) EXPECT_EQ(v, 0.0F);
  const auto bank = mel_filterbank();
  ASSERT_EQ(bank.size(), 65664U);
  for (std::size_t j = 0; j < kBands; ++j) {
    float top = 0;
    for (std::size_t k = 0; k < kBins; ++k) top = std::max(top, bank[kBands * k + j]);
    // A band without weight would be silent for any input. The narrowest triangles span about 51
    // Hz against a bin spacing of about 21.5 Hz, so even those catch a bin. The peak may stay
    // below 1, since a bin rarely falls right on a centre.
    EXPECT_GT(top, 0.0F) << j;
    EXPECT_LE(top, 1.0F) << j;
  }
}

// The window, every bank weight and the frames of a noisy chord (and of a single sample) against
// the float64 numpy version of the same formulas.
TEST(BeatFrontEnd, MatchesNumpy) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  temp_dir::TempDir dir("beats-front");
  // A fixed seed keeps the signal the same from run to run on a given standard library.
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0F, 0.05F);
  // 9,001 samples make 21 frames. The last is centred on sample 8820 and reaches 511 samples
  // further, past the end, so mirroring is compared at both edges.
  std::vector<float> x(9001);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double s = static_cast<double>(i) / 22050.0;
    x[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 110 * s) +
                              0.2 * std::sin(2 * std::numbers::pi * 2750 * s)) +
           noise(rng);
  }
  const FrontEnd front;
  // The single sample takes the separate path where the mirror period would be 0.
  for (const auto& signal : {x, std::vector<float>{0.5F}}) {
    const auto ref = reference(dir.path(), signal);
    const auto out = front.compute(signal);
    // Must come before the indexing below, which trusts this layout. For the long signal it is
    // 1,024 + 65,664 + 21 · 128 = 69,376 values.
    ASSERT_EQ(ref.size(), kFftLength + kBins * kBands + out.size());
    for (std::size_t i = 0; i < kFftLength; ++i) ASSERT_NEAR(front.window()[i], ref[i], 1e-7) << i;
    const auto bank = mel_filterbank();
    for (std::size_t i = 0; i < bank.size(); ++i) ASSERT_NEAR(bank[i], ref[kFftLength + i], 2e-5) << i;
    const double* frames = ref.data() + kFftLength + bank.size();
    // Just the largest deviation is kept, so a mismatch reports one figure instead of thousands of
    // lines. The tolerance is wider than for the window or the weights because float errors add up
    // through the FFT and the filters.
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - frames[i]));
    EXPECT_LT(worst, 1e-3) << signal.size() << " samples";
  }
}

TEST(BeatFrontEnd, MelFluxSumsTheRisesOfEachFrame) {
  // Three frames: the second rises by 2 in one band and falls in another, the third only falls.
  std::vector<float> mel(3 * beats::kBands + 5, 1.0F);  // a partial last frame is left out
  mel[beats::kBands + 7] = 3.0F;
  mel[beats::kBands + 9] = 0.0F;
  // Holds band 9 at 0; the fill value of 1 would make it rise again and give the third frame a
  // flux of 1.
  mel[2 * beats::kBands + 9] = 0.0F;
  const auto flux = beats::mel_flux(mel);
  ASSERT_EQ(flux.size(), 3U);
  EXPECT_FLOAT_EQ(flux[0], 0.0F);
  // The fall of 1 in band 9 must not offset the rise in band 7, or this would be 1.
  EXPECT_FLOAT_EQ(flux[1], 2.0F);
  EXPECT_FLOAT_EQ(flux[2], 0.0F);
  EXPECT_TRUE(beats::mel_flux({}).empty());
}

TEST(BeatChunks, StartsCoverEveryFrameOnce) {
  const struct {
    std::size_t frames;
    std::vector<std::ptrdiff_t> starts;
  } cases[] = {
      {0, {}}, {1, {-6}}, {1488, {-6}}, {1489, {-6, -5}}, {2000, {-6, 506}}, {3000, {-6, 1482, 1506}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_starts(c.frames), c.starts) << c.frames;
}

class BeatModelTest : public onnx_fixtures::Suite {};

// The fixture model's first curve repeats band 0 and its second is 2·band 1 + 1, so every frame
// shows where it landed.
TEST_F(BeatModelTest, ChunksLandOnTheirFrames) {
  auto model = BeatModel::load(fx_.path("beats"));
  ASSERT_TRUE(model) << model.error().display();
  // The counts repeat those of the chunk-start test: empty input, one chunk, the step to two, and
  // overlapping last chunks.
  for (std::size_t frames : {0, 1, 1488, 1489, 2000, 3000}) {
    std::vector<float> mel(frames * kBands + 5, 7.0F);  // a partial frame at the end is ignored
    for (std::size_t i = 0; i < frames; ++i) {
      // The frame number itself is the marker, so a shift by one frame fails. Frame 13 must come
      // back as 13 in the first curve and 2 · 3 + 1 = 7 in the second. These small integers are
      // exact in float, which allows strict equality.
      mel[kBands * i] = static_cast<float>(i);
      mel[kBands * i + 1] = static_cast<float>(i % 10);
    }
    auto curves = model->activations_for_mel(mel);
    ASSERT_TRUE(curves) << curves.error().display();
    ASSERT_EQ(curves->first.size(), frames);
    ASSERT_EQ(curves->second.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_EQ(curves->first[i], static_cast<float>(i)) << frames << " frames, frame " << i;
      ASSERT_EQ(curves->second[i], 2.0F * static_cast<float>(i % 10) + 1.0F)
          << frames << " frames, frame " << i;
    }
  }
}

TEST_F(BeatModelTest, RefusesWhatDoesNotFit) {
  auto model = BeatModel::load(fx_.path("beats"));
  ASSERT_TRUE(model);
  // One frame short: 1499 · 128 = 191,872 values, the figure in the message below.
  auto short_chunk = model->run_chunk(std::vector<float>(1499 * kBands));
  ASSERT_FALSE(short_chunk);
  EXPECT_EQ(short_chunk.error().display(),
            "A chunk for the beat model must hold 192000 values; this one holds 191872.");
  auto whole = model->run_chunk(std::vector<float>(kChunkFrames * kBands, 0.5F));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->first.size(), kChunkFrames);

  EXPECT_EQ(BeatModel::load(fx_.path("pair")).error().display(),
            "The beat model must take one input and give two curves; this network doesn't.");
  // This network passes the input and output count check and fails later, when its input is fixed
  // to the chunk shape.
  EXPECT_EQ(BeatModel::load(fx_.path("frames")).error().display(),
            "The network's input \"mel\" takes the shape [1, any, 8], not [1, 1500, 128].");
  EXPECT_EQ(BeatModel::load(fx_.dir / "nowhere.onnx").error().kind(), error::ErrorKind::Io);
  EXPECT_FALSE(BeatModel::load(fx_.path("broken")));
}

// The process-wide model: "ready" before its first use, "loaded" after, and the same model for
// every caller. Runs in a process of its own under ctest; elsewhere an earlier use may have
// settled the model already.
TEST_F(BeatModelTest, ProcessModelLoadsOnceWithItsStatusWords) {
  // Once the model has been used its outcome is final, so the earlier states can no longer be
  // observed in this process.
  if (status() == onnx::kLoaded || status() == onnx::kCouldntLoad)
    GTEST_SKIP() << "the model was already used";
  ::unsetenv("ZELV_BEATS_MODEL");
  // The variable was just cleared and no path is set, so neither source names a file.
  EXPECT_EQ(status(), onnx::kMissing);
  set_model_path(fx_.dir / "nowhere.onnx");
  // A path to a file that doesn't exist still counts as missing, not ready.
  EXPECT_EQ(status(), onnx::kMissing);
  set_model_path(fx_.path("beats"));
  EXPECT_EQ(status(), onnx::kReady);
  const BeatModel* first = model();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(status(), onnx::kLoaded);
  // Changing the path after the load must neither reload the model nor invalidate the pointer
  // callers already hold.
  set_model_path(fx_.path("broken"));
  EXPECT_EQ(model(), first);
  EXPECT_EQ(status(), onnx::kLoaded);
}

}  // namespace
}  // namespace quor_core::beats
