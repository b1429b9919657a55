/*
 * Checks the signal functions in two ways: small inputs whose results can be worked out by hand,
 * and longer ones compared with numpy and scipy. For the second kind a test sends a Python script,
 * with its data as text where it needs any, to dsp_reference and gets back one vector per printed
 * line. The order of the script's print calls therefore fixes the indices used in the assertions.
 * Functions that pick out input values are compared exactly, while filters and interpolation get a
 * tolerance.
 */
#include "quor-core/structure/dsp.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/tools.hpp"

namespace quor_core::arrange::dsp {
namespace {

constexpr double kDspNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDspInf = std::numeric_limits<double>::infinity();

// Runs a python3 script with numpy and scipy on `input` and reads every number it prints, line by
// line; an empty result when the run failed.
std::vector<std::vector<double>> dsp_reference(const std::string& script, const std::string& input) {
  const tools::Ran ran = tools::run("python3", {"-c", script}, input);
  // A fatal ASSERT cannot be used in a function that returns a value. After a failed run the
  // callers stop at their own check of the line count.
  EXPECT_TRUE(ran.ok()) << ran.out;
  std::vector<std::vector<double>> lines;
  std::istringstream text(ran.out);
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    std::vector<double> values;
    for (std::string w; words >> w;) values.push_back(std::stod(w));
    lines.push_back(std::move(values));
  }
  return lines;
}

std::string dsp_numbers(const auto& values) {
  std::ostringstream out;
  out.precision(17);
  for (auto v : values) out << static_cast<double>(v) << ' ';
  out << '\n';
  return out.str();
}

// Evaluates the filter at frequency f. z holds the inverse, e^(-i * 2 * pi * f / fs), so its
// powers are the delays of the coefficients. Sections run one after another, so their responses
// multiply.
std::complex<double> dsp_response(const Butter& b, double f, double fs) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  std::complex<double> h = 1.0;
  for (const auto& s : b.sections) h *= (s[0] + s[1] * z + s[2] * z * z) / (s[3] + s[4] * z + s[5] * z * z);
  return h;
}

// Compares for exact equality, with a branch of its own for NaN, which never equals itself. The
// size check is fatal because the loop indexes both lists; it ends this helper, not the calling
// test.
void expect_dsp_series(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << what << " at " << i;
    }
  }
}

TEST(StructureDsp, PercentileInterpolatesAndSortsNanLast) {
  struct Case {
    std::vector<double> values;
    double p;
    double want;
  };
  // The cases cover unsorted input, a single value (where the rank is 0 for any p), NaN as largest
  // value, a NaN p, and extrapolation: {1, 3} at -50 has rank -0.5, so 1 + 2 * -0.5 = 0.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 50, 2.5},
      {{4, 3, 2, 1}, 0, 1},
      {{1, 2, 3, 4}, 100, 4},
      {{}, 50, kDspNan},
      {{7}, 0, 7},
      {{7}, 63, 7},
      {{7}, 100, 7},
      {{kDspNan, 1, 2}, 0, 1},
      {{kDspNan, 1, 2}, 100, kDspNan},
      {{1, 2, 3}, kDspNan, kDspNan},
      {{1, 3}, -50, 0},
      {{-0.0, 0.0}, 0, -0.0},
  };
  for (const Case& c : cases) {
    const double got = percentile(c.values, c.p);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.p;
    } else {
      EXPECT_EQ(got, c.want) << c.p;
    }
  }
}

TEST(StructureDsp, SmallSeriesOperations) {
  expect_dsp_series(maximum_filter1d(std::vector<double>{1, 5, 2}, 3), {5, 5, 5}, "max 3");
  expect_dsp_series(maximum_filter1d(std::vector<double>{1, 5, 2}, 1), {1, 5, 2}, "max 1");
  // Size 2 looks at the value before and the value itself. The middle window {1, NaN} gives 1 and
  // the last one {NaN, 2} gives 2.
  expect_dsp_series(maximum_filter1d(std::vector<double>{1, kDspNan, 2}, 2), {1, 1, 2}, "max skips NaN");
  expect_dsp_series(maximum_filter1d(std::vector<double>{kDspNan, kDspNan}, 1), {-kDspInf, -kDspInf},
                    "max of only NaN");
  expect_dsp_series(maximum_filter1d(std::vector<double>{1, 2}, 0), {-kDspInf, -kDspInf}, "max of size 0");
  // The rank is floor(3 * 50 / 100) = 1. The first window repeats the end value, {3, 3, 1}, whose
  // middle element is 3; the others are {3, 1, 2} and {1, 2, 2}, both with 2.
  expect_dsp_series(percentile_filter(std::vector<double>{3, 1, 2}, 3, 50), {3, 2, 2}, "median 3");
  // floor(3 * 100 / 100) is 3, one past the window, so the limit turns this into a running
  // maximum.
  expect_dsp_series(percentile_filter(std::vector<double>{3, 1, 2}, 3, 100), {3, 3, 2},
                    "rank limited to size - 1");
  EXPECT_TRUE(percentile_filter(std::vector<double>{}, 3, 50).empty());
  expect_dsp_series(rise(std::vector<double>{3, 1, 4}), {0, 0, 3}, "rise");
  // Each step here has a NaN on one side, so even the final 5 does not count as a rise.
  expect_dsp_series(rise(std::vector<double>{kDspNan, 1, kDspNan, 5}), {0, 0, 0, 0}, "rise over NaN");
  expect_dsp_series(zs(std::vector<double>{5}), {0}, "zs of one");
  expect_dsp_series(zs(std::vector<double>{2, 2, 2}), {0, 0, 0}, "zs of flat");
  const auto z = zs(std::vector<double>{1, 3});
  // Not exact, because the deviation of 1 is enlarged by 1e-9 before dividing.
  EXPECT_NEAR(z[0], -1.0, 1e-8);
  EXPECT_NEAR(z[1], 1.0, 1e-8);
  EXPECT_TRUE(std::isnan(std_dev(std::vector<double>{})));
  EXPECT_DOUBLE_EQ(std_dev(std::vector<double>{1, 3}), 1.0);
  EXPECT_EQ(dilate({false, false, true, false, false, false}, 1),
            (std::vector<bool>{false, true, true, true, false, false}));
  // Radius 0 must return the mask unchanged, with both ends set to exercise the limits of the two
  // sweeps.
  EXPECT_EQ(dilate({true, false, false, false, false, true}, 0),
            (std::vector<bool>{true, false, false, false, false, true}));
  EXPECT_TRUE(dilate({}, 3).empty());
  EXPECT_EQ(to_index(-2.0), 0U);
  EXPECT_EQ(to_index(kDspNan), 0U);
  EXPECT_EQ(to_index(1e300), std::numeric_limits<std::size_t>::max());
}

TEST(StructureDsp, FrameLevels) {
  const auto silence = frame_db(std::vector<float>(44100, 0.0F), 882);
  ASSERT_EQ(silence.size(), 44100U / 441 + 1);
  for (double v : silence) EXPECT_NEAR(v, -119.99, 0.01);
  std::vector<float> square(22050);
  // A wave of +1 and -1 has a square of 1 at every sample, so a window wholly inside the signal
  // has a mean square of 1, or 0 dB.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 == 0 ? 1.0F : -1.0F;
  const auto full = frame_db(square, 882);
  // Frame 25 is centred on sample 25 * 441 = 11,025, the middle of the signal and far from both
  // ends.
  EXPECT_NEAR(full[25], 0.0, 1e-6);
  // Half of the first and last windows lie outside the signal: 3 dB down.
  EXPECT_NEAR(full.front(), full[25] - 10 * std::log10(2.0), 0.02);
  EXPECT_NEAR(full.back(), full[25] - 10 * std::log10(2.0), 0.02);
  // Even an empty signal has the frame centred on sample 0.
  EXPECT_EQ(frame_db(std::vector<float>{}, 441).size(), 1U);

  const auto plain = band_onsets(square, std::nullopt, std::nullopt);
  ASSERT_EQ(plain.size(), 22050U / 441 + 1);
  EXPECT_EQ(plain[0], 0.0);
  // 441 samples is the 20 ms window band_onsets uses; without edges the signal must reach frame_db
  // unfiltered, hence the exact comparison.
  expect_dsp_series(plain, rise(frame_db(square, 441)), "unfiltered onsets");
}

TEST(StructureDsp, ChromaFramesAndTheirMeans) {
  EXPECT_EQ(chroma_frames_with(std::vector<float>{}, true).frames.size(), 1U);
  EXPECT_EQ(chroma_frames_with(std::vector<float>(2205, 0.0F), true).frames.size(), 2U);
  // Two seconds of a 440 Hz sine, which is the pitch A and so belongs to class 9. They give 44100
  // / 2205 + 1 = 21 frames.
  std::vector<float> a440(22050 * 2);
  for (std::size_t i = 0; i < a440.size(); ++i)
    a440[i] =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 22050.0));
  for (bool power : {true, false}) {
    const ChromaFrames c = chroma_frames_with(a440, power);
    EXPECT_EQ(c.rate, 10.0);
    // Leaves out three frames at both ends, where windows can reach past the signal and the cut
    // edge of the sine spreads energy into other bins.
    for (std::size_t f = 3; f + 3 < c.frames.size(); ++f) {
      const auto& v = c.frames[f];
      EXPECT_EQ(std::distance(v.begin(), std::max_element(v.begin(), v.end())), 9) << f;
    }
  }
  ChromaFrames three;
  three.frames = {{}, {}, {}};
  three.frames[2].fill(4.0);
  three.frames[1].fill(2.0);
  // Frames 1 and 2 hold 2 and 4, so their mean is 3; the end index is exclusive.
  EXPECT_EQ(three.mean(1, 3)[0], 3.0);
  EXPECT_EQ(three.mean(7, 9)[5], 4.0);  // from past the end: the last frame alone
  // The start is pulled back to 2, which equals the end, so no frame is left.
  EXPECT_TRUE(std::isnan(three.mean(7, 2)[0]));
  EXPECT_TRUE(std::isnan(ChromaFrames{}.mean(0, 5)[11]));
}

TEST(StructureDsp, ButterworthDesignsMatchTheReferenceSections) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy", "scipy"}), "python3 with numpy and scipy");
  // Prints one line per design with six numbers per section, in the same b0, b1, b2, a0, a1, a2
  // order as Butter. That lets value i be compared with coefficient i % 6 of section i / 6.
  const auto want = dsp_reference(
      "from scipy.signal import butter\n"
      "for sos in (butter(4, 120, 'low', fs=22050, output='sos'), butter(4, 80, 'high', fs=22050, "
      "output='sos'),\n"
      "            butter(4, [1500, 5000], 'band', fs=22050, output='sos')):\n"
      "    print(' '.join(repr(float(v)) for v in sos.ravel()))\n",
      "");
  ASSERT_EQ(want.size(), 3U);
  const std::vector<Butter> ours = {Butter::design(4, LowPass{120}, 22050),
                                    Butter::design(4, HighPass{80}, 22050),
                                    Butter::design(4, BandPass{1500, 5000}, 22050)};
  // Low- and high-pass sections are the reference's exactly. The band-pass pairs its zeros as
  // [1, 0, -1] in every section where the reference groups them as [1, 2, 1] and [1, -2, 1]: the
  // same filter, so its whole response is compared.
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(ours[k].sections.size() * 6, want[k].size()) << k;
    // The tolerance is relative for coefficients above 1 and absolute below, so that tiny
    // numerators do not demand more digits than the design yields.
    for (std::size_t i = 0; i < want[k].size(); ++i)
      EXPECT_NEAR(ours[k].sections[i / 6][i % 6], want[k][i], 1e-9 * std::max(1.0, std::fabs(want[k][i])))
          << "design " << k << " value " << i;
  }
  // Puts the reference's numbers into a Butter so that dsp_response evaluates both filters with
  // the same code.
  Butter reference_band;
  for (std::size_t i = 0; i + 6 <= want[2].size(); i += 6)
    reference_band.sections.push_back(
        {want[2][i], want[2][i + 1], want[2][i + 2], want[2][i + 3], want[2][i + 4], want[2][i + 5]});
  // The paired zeros are exactly 1 and -1, so the middle coefficient is exactly 0 and the outer
  // ones are opposite, even after the gain is applied.
  for (const auto& s : ours[2].sections) {
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], -s[0]);
  }
  // Samples the response below the band, at both edges, inside and above it.
  for (double f : {50.0, 800.0, 1500.0, 2700.0, 5000.0, 8000.0})
    EXPECT_NEAR(std::abs(dsp_response(ours[2], f, 22050)), std::abs(dsp_response(reference_band, f, 22050)),
                1e-9)
        << f;
  EXPECT_NEAR(std::abs(dsp_response(ours[0], 0, 22050)), 1.0, 1e-9);
  // At its cutoff a Butterworth filter has a gain of 1 / sqrt(2); this would drift if the edge
  // were not warped before the bilinear mapping.
  EXPECT_NEAR(std::abs(dsp_response(ours[0], 120, 22050)), 1 / std::sqrt(2.0), 1e-9);
  // 11,025 Hz is half the sample rate, the top of a high-pass's pass band, where the gain must be
  // 1.
  EXPECT_NEAR(std::abs(dsp_response(ours[1], 11025, 22050)), 1.0, 1e-9);
  // A band-pass of order 4 has eight poles, hence four sections.
  EXPECT_EQ(ours[2].sections.size(), 4U);
}

TEST(StructureDsp, ResamplingAndFiltersMatchTheReference) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy", "scipy"}), "python3 with numpy and scipy");
  // The seed is fixed so that runs can be repeated. The exact noise values do not matter, as both
  // sides work on the same numbers.
  std::mt19937 rng(49);
  std::normal_distribution<float> noise(0.0F, 0.3F);
  // An odd length makes the ratio 1/2 round up, to 1,501 samples.
  std::vector<float> signal(3001);
  for (float& v : signal) v = noise(rng);
  std::vector<double> series(700);
  // Rounds to multiples of 0.25, so that windows hold equal values and the rank filters have to
  // deal with them.
  for (double& v : series) v = std::round(static_cast<double>(noise(rng)) * 40.0) / 4.0;  // with ties
  const auto want = dsp_reference(
      "import sys, numpy as np\n"
      "from scipy.signal import resample_poly\n"
      "from scipy.ndimage import maximum_filter1d, percentile_filter\n"
      "lines = sys.stdin.read().splitlines()\n"
      "x = np.array([float(v) for v in lines[0].split()], dtype=np.float32)\n"
      "s = np.array([float(v) for v in lines[1].split()])\n"
      "out = lambda a: print(' '.join(repr(float(v)) for v in a))\n"
      "for up, down in ((1, 2), (147, 320), (320, 147), (3, 1)): out(resample_poly(x, up, down))\n"
      "for size in (26, 3, 4): out(maximum_filter1d(s, size, mode='nearest'))\n"
      "for size, p in ((201, 90), (3, 50), (26, 90)): out(percentile_filter(s, p, size=size, "
      "mode='nearest'))\n"
      "for p in (0, 12.5, 50, 95, 100): out([np.percentile(s, p)])\n",
      dsp_numbers(signal) + dsp_numbers(series));
  // Four resampled signals (0 to 3), three maximum filters (4 to 6), three percentile filters (7
  // to 9) and five single percentiles (10 to 14).
  ASSERT_EQ(want.size(), 15U);
  const std::vector<std::pair<int, int>> ratios = {{1, 2}, {147, 320}, {320, 147}, {3, 1}};
  for (std::size_t r = 0; r < ratios.size(); ++r) {
    // The ratios must stay in the order of the script's loop, since r also selects the reference
    // line.
    const auto got = resample_poly(signal, ratios[r].first, ratios[r].second);
    ASSERT_EQ(got.size(), want[r].size()) << r;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], want[r][i], 2e-6) << "ratio " << r << " at " << i;
  }
  // Sizes 26 and 4 check which side of an even window gets the extra value. These filters return
  // input values unchanged, so no tolerance is needed.
  expect_dsp_series(maximum_filter1d(series, 26), want[4], "max 26");
  expect_dsp_series(maximum_filter1d(series, 3), want[5], "max 3");
  expect_dsp_series(maximum_filter1d(series, 4), want[6], "max 4");
  expect_dsp_series(percentile_filter(series, 201, 90), want[7], "p90 of 201");
  expect_dsp_series(percentile_filter(series, 3, 50), want[8], "median of 3");
  expect_dsp_series(percentile_filter(series, 26, 90), want[9], "p90 of 26");
  // Must list the same values in the same order as the script's last loop; each printed line holds
  // one number. Interpolation does arithmetic, so the comparison allows for rounding.
  const std::vector<double> ps = {0, 12.5, 50, 95, 100};
  for (std::size_t k = 0; k < ps.size(); ++k)
    EXPECT_NEAR(percentile(series, ps[k]), want[10 + k][0], 1e-12) << ps[k];

  // Equal factors return the input; halving 22,050 samples gives 11,025; the taps sum to `up`, so
  // a constant keeps its level (within the filter's ripple) once the filter is full.
  EXPECT_EQ(resample_poly(signal, 2, 2), signal);
  EXPECT_EQ(resample_poly(std::vector<float>(22050, 0.25F), 1, 2).size(), 11025U);
  const auto doubled = resample_poly(std::vector<float>(400, 0.25F), 2, 1);
  // Output 400 sits on input 200. The filter reaches 10 input samples to either side, so it lies
  // fully inside the constant and sees no silence from the ends.
  EXPECT_NEAR(doubled[400], 0.25, 1e-3);
  EXPECT_TRUE(resample_poly(std::vector<float>{}, 3, 2).empty());
}

}  // namespace
}  // namespace quor_core::arrange::dsp
