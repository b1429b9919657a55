/*
 * Checks the log-mel front end in two ways. Small inputs whose results can be worked out by hand
 * cover frame counts, blocks too short to transform, two samples, silence and a pure tone. A
 * longer noisy signal also goes through a Python script with the same formulas, and the window,
 * the band weights and the frames are compared with the numbers it prints, in that order.
 */
#include "quor-core/analysis/mel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::mel {
namespace {

std::vector<float> tone(double hz, std::size_t n, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude *
                                std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 32000.0));
  return out;
}

TEST(MelFrontEnd, FrameCountsAndShortBlocks) {
  const MelFrontEnd front;
  struct Case {
    std::size_t samples;
    std::size_t frames;
  };
  // The count steps up just after each multiple of 320: 320 samples give 319 / 320 + 1 = 1 frame,
  // 321 give 320 / 320 + 1 = 2.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{320, 1}, Case{321, 2}, Case{32000, 100}}) {
    SCOPED_TRACE(c.samples);
    const auto out = front.compute(tone(440, c.samples));
    EXPECT_EQ(out.size(), kBands * c.frames);
  }
  // Fewer than two samples: zeros, not the value of an empty band.
  for (std::size_t n : {0U, 1U}) {
    const auto out = front.compute(std::vector<float>(n, 0.7F));
    EXPECT_TRUE(std::ranges::all_of(out, [](float v) { return v == 0.0F; })) << n;
  }
}

TEST(MelFrontEnd, TwoSamplesMakeOneFrameOfTheirDifference) {
  // y(0) = x(1) - 0.97 x(0) fills the whole frame (every position mirrors onto it), so the frame is
  // the window times a constant: what a constant block with that y gives.
  const MelFrontEnd front;
  const auto two = front.compute(std::vector<float>{0.5F, 0.3F});
  const float y0 = 0.3F - 0.97F * 0.5F;
  // With x(0) = 0 the difference is y0 itself, 0.3 - 0.485 = -0.185, the same as in the first
  // block.
  const auto ref = front.compute(std::vector<float>{0.0F, y0});
  ASSERT_EQ(two.size(), kBands);
  for (std::size_t b = 0; b < kBands; ++b) EXPECT_NEAR(two[b], ref[b], 1e-5) << b;
  // Zero energy gives about -1.4026, so a value above -1.4 shows that the signal came through.
  EXPECT_GT(*std::ranges::max_element(two), -1.4F);  // not silence
}

TEST(MelFrontEnd, SilenceGivesTheFloorEverywhere) {
  const MelFrontEnd front;
  const auto out = front.compute(std::vector<float>(3200, 0.0F));
  ASSERT_EQ(out.size(), kBands * 10);
  for (float v : out) EXPECT_NEAR(v, (std::log(1e-5) + 4.5) / 5, 1e-6);
}

// 1 kHz is about 1000 mel. Band 36 has its centre at 37 * 27.17324, about 1005.4, and band 35 at
// about 978.2, so band 36 gives the tone the larger weight.
TEST(MelFrontEnd, ToneOf1kHzPeaksInBand36) {
  const MelFrontEnd front;
  const std::size_t frames = 100;
  const auto out = front.compute(tone(1000, 32000));
  ASSERT_EQ(out.size(), kBands * frames);
  // Windows near either end of the block reach mirrored samples, so the outer five frames on each
  // side are left out.
  for (std::size_t t = 5; t < frames - 5; t += 17) {
    std::size_t best = 0;
    for (std::size_t b = 1; b < kBands; ++b)
      if (out[b * frames + t] > out[best * frames + t]) best = b;
    EXPECT_EQ(best, 36U) << "frame " << t;
  }
}

// The window, the bank and the frames of a noisy chord against a float64 numpy implementation of
// the same formulas.
TEST(MelFrontEnd, MatchesNumpy) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  temp_dir::TempDir dir("mel");
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0F, 0.05F);
  // 5001 samples leave 5000 differences and give 16 frames. The last is centred on 4800 and its
  // window reaches 5199, so mirroring at the end is compared too.
  std::vector<float> x(5001);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double s = static_cast<double>(i) / 32000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * s) +
                              0.2 * std::sin(2 * std::numbers::pi * 3150 * s)) +
           noise(rng);
  }
  {
    std::ofstream f(dir.path() / "x.txt");
    // Nine significant digits are enough to restore a float exactly, so both sides start from the
    // same samples.
    f.precision(9);
    for (float v : x) f << v << '\n';
  }
  {
    std::ofstream f(dir.path() / "ref.py");
    f << R"(import sys, numpy as np
x = np.loadtxt(sys.argv[1], dtype=np.float64)
w = np.zeros(1024); i = np.arange(800); w[112:912] = 0.5 - 0.5*np.cos(2*np.pi*i/799)
mel = lambda f: 1127*np.log(1 + f/700)
s = 27.17324
m = mel(np.arange(513)*32000/1024)
W = np.zeros((128, 513))
for j in range(128):
    lo, c, hi = j*s, (j+1)*s, (j+2)*s
    W[j, :512] = np.maximum(0, np.minimum((m[:512]-lo)/(c-lo), (hi-m[:512])/(hi-c)))
y = x[1:] - 0.97*x[:-1]
n = len(x); mm = n - 1; T = (n-1)//320 + 1
out = np.zeros((128, T))
for t in range(T):
    p = np.arange(320*t - 512, 320*t + 512)
    q = np.mod(p, 2*mm - 2); q = np.where(q >= mm, 2*mm - 2 - q, q)
    P = np.abs(np.fft.rfft(y[q]*w))**2
    out[:, t] = (np.log(W @ P + 1e-5) + 4.5)/5
for v in w: print(repr(float(v)))
for v in W.ravel(): print(repr(float(v)))
for v in out.ravel(): print(repr(float(v)))
)";
  }
  auto ran = tools::run("python3", {(dir.path() / "ref.py").native(), (dir.path() / "x.txt").native()});
  ASSERT_TRUE(ran.ok());
  std::istringstream in(ran.out);
  std::vector<double> ref;
  for (double v; in >> v;) ref.push_back(v);

  const MelFrontEnd front;
  const auto out = front.compute(x);
  // The total is 1024 + 65664 + 2048 = 68736. It must hold before the pointers below step through
  // `ref`.
  ASSERT_EQ(ref.size(), kFftLength + kBands * kBins + out.size());
  for (std::size_t i = 0; i < kFftLength; ++i) ASSERT_NEAR(front.window()[i], ref[i], 1e-6) << i;
  const double* bank = ref.data() + kFftLength;
  for (std::size_t b = 0; b < kBands; ++b)
    for (std::size_t k = 0; k < kBins; ++k)
      ASSERT_NEAR(front.weight(b, k), bank[b * kBins + k], 1e-5) << b << ' ' << k;
  const double* frames = bank + kBands * kBins;
  // The limit on frames is wider than those on window and weights, because float rounding builds
  // up over the steps of a frame while the script works in float64.
  double worst = 0;
  for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - frames[i]));
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace quor_core::mel
