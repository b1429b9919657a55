/*
 * Turns mono samples into level, onset and chroma curves, and supplies the statistics and rank
 * filters that work on such series. An onset curve runs from a filter design through its sections,
 * then to levels in frame_db and to positive changes in rise. Chroma windows the samples,
 * transforms them with one shared plan and folds the bins into twelve pitch classes. Percentiles
 * and the rank filter share one total ordering, so a NaN has a definite place in a sort. That FFT
 * plan is the sole state that outlives a call, so calls need no particular order.
 */
#include "quor-core/structure/dsp.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>

#include "quor-core/base/numbers.hpp"

namespace quor_core::arrange::dsp {
namespace {

using Complex = std::complex<double>;

// IEEE total order for doubles: negative NaNs first, then -inf ... -0.0, +0.0 ... +inf, NaNs.
std::int64_t total_key(double v) noexcept {
  auto k = std::bit_cast<std::int64_t>(v);
  // For a negative value k >> 63 is all ones, and the unsigned shift turns that into a mask of all
  // bits but the sign. Flipping those bits gives larger magnitudes smaller keys: -0.0 becomes -1,
  // just below the 0 of +0.0. Non-negative values have a zero mask and keep their bits.
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}
bool total_less(double a, double b) noexcept { return total_key(a) < total_key(b); }

// Plain < is not a strict weak order once a NaN is present, and std::ranges::sort requires one;
// the integer keys provide it.
void sort_total(std::vector<double>& v) { std::ranges::sort(v, total_less); }

// Sums the power series of the Bessel function I0, whose k-th term is ((x/2)^k / k!)^2, getting a
// term from the one before by a factor (x/2/k)^2. It stops when a term no longer counts beside the
// sum; x = 0 stops after one pass with 1. The resampler passes values from 0 to 5.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double half = x / 2.0;
  for (int k = 1;; ++k) {
    const double f = half / k;
    term *= f * f;
    sum += term;
    if (term <= 1e-17 * sum) break;
  }
  return sum;
}

double sinc(double x) {
  // The quotient would be 0/0 here, a NaN that would spread through the tap sum to all taps; 1 is
  // its limit.
  if (x == 0.0) return 1.0;
  return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// One forward plan of 4,096 points, made once under the static's guard (the planner is not
// thread-safe); executing it on fresh aligned buffers is.
fftw_plan chroma_plan() {
  // Input and output are the same buffer, so the plan must also be executed in place, on memory
  // aligned as fftw_alloc_complex aligns it. The planning buffer can be freed at once because
  // chroma_frames_with hands its own to fftw_execute_dft.
  static const fftw_plan plan = [] {
    auto* buf = fftw_alloc_complex(4096);
    fftw_plan p = fftw_plan_dft_1d(4096, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
    fftw_free(buf);
    return p;
  }();
  return plan;
}

}  // namespace

std::size_t to_index(double value) noexcept {
  // Written as a negated test so that NaN, which fails every comparison, also lands on 0.
  if (!(value > 0.0)) return 0;
  // With a 64-bit size_t the maximum rounds up to 2^64 as a double, hence >=. Converting a double
  // outside the range would be undefined behaviour.
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

double percentile(std::span<const double> values, double p) {
  if (values.empty() || std::isnan(p)) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> s(values.begin(), values.end());
  sort_total(s);
  const std::size_t n = s.size();
  // The fractional rank: for {1, 2, 3, 4} and p = 50, a = 1.5, so i = 1, j = 2 and the result is 2
  // + (3 - 2) * 0.5 = 2.5. A negative p leaves i at 0 and extrapolates below the first value: {1,
  // 3} at -50 gives a = -0.5 and 0.
  const double a = static_cast<double>(n - 1) * (p / 100.0);
  const std::size_t i = to_index(std::floor(a));
  // At p = 100 i is already the last index, so the upper neighbour must be held inside the list.
  const std::size_t j = std::min(i + 1, n - 1);
  return s[i] + (s[j] - s[i]) * (a - static_cast<double>(i));
}

// Works in four steps: place the poles of the analog prototype, move them to the wanted band, map
// poles and zeros to the z-plane, then group them into second-order sections. The constant 4 in
// the warp and in the mapping is 2 * fs for a sample rate normalised to 2, so the two places must
// change together. Band edges must lie between 0 and fs / 2, where the tangent is finite and
// positive.
Butter Butter::design(int order, const Band& band, double fs) {
  const int n = order;
  std::vector<Complex> proto;
  for (int k = 0; k < n; ++k) {
    // Spreads the poles evenly over the left half of the unit circle, which makes the filter
    // stable. For n = 4 the angles are -3, -1, 1 and 3 times pi/8.
    const double theta = (2.0 * k + 1.0 - n) * std::numbers::pi / (2.0 * n);
    proto.emplace_back(-std::cos(theta), -std::sin(theta));
  }
  // The bilinear mapping compresses high frequencies; bending the edge beforehand makes it land
  // exactly on f after the mapping.
  auto warp = [fs](double f) { return 4.0 * std::tan(std::numbers::pi * f / fs); };
  std::vector<Complex> zeros;
  std::vector<Complex> poles;
  double gain = 1.0;
  if (const auto* lp = std::get_if<LowPass>(&band)) {
    const double w = warp(lp->f);
    for (Complex p : proto) poles.push_back(w * p);
    gain = std::pow(w, n);
  } else if (const auto* hp = std::get_if<HighPass>(&band)) {
    const double w = warp(hp->f);
    Complex prod = 1.0;
    for (Complex p : proto) {
      // Low-pass to high-pass swaps s for w / s, which inverts the poles and brings n zeros to s =
      // 0. The gain then depends on the prototype alone, so w drops out of it.
      poles.push_back(w / p);
      prod *= -p;
    }
    zeros.assign(static_cast<std::size_t>(n), Complex{});
    gain = (1.0 / prod).real();
  } else {
    const auto& bp = std::get<BandPass>(band);
    const double wlo = warp(bp.lo);
    const double whi = warp(bp.hi);
    const double bw = whi - wlo;
    const double w0 = std::sqrt(wlo * whi);
    // One prototype pole p becomes the two roots of s^2 - p * bw * s + w0^2 = 0, so order n yields
    // 2n poles. Of the zeros n lie at s = 0 and the other n at infinity; those are added later as
    // z = -1.
    for (Complex p : proto) {
      const Complex q = p * bw / 2.0;
      const Complex s = std::sqrt(q * q - w0 * w0);
      poles.push_back(q + s);
      poles.push_back(q - s);
    }
    zeros.assign(static_cast<std::size_t>(n), Complex{});
    gain = std::pow(bw, n);
  }
  Complex num = 1.0;
  Complex den = 1.0;
  std::vector<Complex> dz;
  std::vector<Complex> dp;
  // The bilinear map z = (4 + s) / (4 - s), with the factors 4 - s gathered for the gain. An
  // analog zero at 0 becomes z = 1.
  for (Complex z : zeros) {
    num *= 4.0 - z;
    dz.push_back((4.0 + z) / (4.0 - z));
  }
  for (Complex p : poles) {
    den *= 4.0 - p;
    dp.push_back((4.0 + p) / (4.0 - p));
  }
  while (dz.size() < dp.size()) dz.emplace_back(-1.0, 0.0);
  // Poles come in conjugate pairs or are real, so the imaginary part of the quotient is rounding
  // noise.
  gain *= (num / den).real();

  std::vector<Complex> complex_group;
  std::vector<double> real_group;
  // Keeps the upper pole of a conjugate pair and drops the lower one, because a section restores
  // both from 2 * Re(p) and |p|^2. Without this the filter would get twice its poles.
  for (Complex p : dp) {
    if (p.imag() > 1e-12)
      complex_group.push_back(p);
    else if (std::fabs(p.imag()) <= 1e-12)
      real_group.push_back(p.real());
  }
  // Sections run in this order, so the poles nearest the unit circle, which resonate most, come
  // last.
  std::ranges::stable_sort(complex_group,
                           [](Complex a, Complex b) { return total_less(std::abs(a), std::abs(b)); });

  std::vector<double> zr;
  for (Complex z : dz) zr.push_back(z.real());
  sort_total(zr);
  std::vector<double> positive;
  std::vector<double> rest;
  for (double z : zr) (z > 0.0 ? positive : rest).push_back(z);
  std::vector<std::pair<std::optional<double>, std::optional<double>>> pairs;
  // With zeros on both sides, as in a band-pass, a positive one is paired with one that is not: 1
  // and -1 give the numerator [1, 0, -1]. Otherwise neighbours are paired, so a low-pass gets [1,
  // 2, 1] and a high-pass [1, -2, 1].
  if (!positive.empty() && !rest.empty()) {
    for (std::size_t k = 0; k < std::max(positive.size(), rest.size()); ++k) {
      pairs.emplace_back(k < positive.size() ? std::optional(positive[k]) : std::nullopt,
                         k < rest.size() ? std::optional(rest[k]) : std::nullopt);
    }
  } else {
    for (std::size_t k = 0; k < zr.size(); k += 2)
      pairs.emplace_back(zr[k], k + 1 < zr.size() ? std::optional(zr[k + 1]) : std::nullopt);
  }

  Butter out;
  // Expands (1 - z1/z)(1 - z2/z) into coefficients. A lone zero leaves a first-order numerator: a
  // low-pass of order 3 has three zeros at -1, giving [1, 2, 1] and then [1, 1, 0].
  auto numerator = [&](std::size_t m) -> std::array<double, 3> {
    if (m >= pairs.size()) return {1.0, 0.0, 0.0};
    const auto& [z1, z2] = pairs[m];
    if (z1 && z2) return {1.0, -(*z1 + *z2), *z1 * *z2};
    if (z1 || z2) return {1.0, -(z1 ? *z1 : *z2), 0.0};
    return {1.0, 0.0, 0.0};
  };
  auto push = [&](std::array<double, 3> a) {
    // The section count before the insertion is the index of the new section, which ties zero pair
    // m to section m. Complex poles are pushed first and therefore take the first pairs.
    const auto b = numerator(out.sections.size());
    out.sections.push_back({b[0], b[1], b[2], a[0], a[1], a[2]});
  };
  for (Complex p : complex_group) push({1.0, -2.0 * p.real(), std::norm(p)});
  for (std::size_t k = 0; k < real_group.size(); k += 2) {
    if (k + 1 < real_group.size()) {
      const double r1 = real_group[k];
      const double r2 = real_group[k + 1];
      push({1.0, -(r1 + r2), r1 * r2});
    } else {
      push({1.0, -real_group[k], 0.0});
    }
  }
  // Applied to one section only, since the sections multiply and the gain would otherwise be
  // raised to a power.
  if (!out.sections.empty()) {
    for (int i = 0; i < 3; ++i) out.sections[0][static_cast<std::size_t>(i)] *= gain;
  }
  return out;
}

std::vector<double> band_onsets(std::span<const float> signal, std::optional<double> lo,
                                std::optional<double> hi) {
  if (!lo && !hi) return rise(frame_db(signal, kHop));
  // Reached with at least one edge set, so when lo is missing hi can be dereferenced.
  Band band = lo && hi ? Band{BandPass{*lo, *hi}} : lo ? Band{HighPass{*lo}} : Band{LowPass{*hi}};
  const Butter filter = Butter::design(4, band, kRate);
  std::vector<double> y(signal.begin(), signal.end());
  // Runs a section over the whole signal before the next one starts, in transposed direct form II
  // with zero initial state. s[3] is 1 and needs no division. Samples stay in double between
  // sections, so rounding to float happens once, at the end.
  for (const auto& s : filter.sections) {
    double z1 = 0.0;
    double z2 = 0.0;
    for (double& v : y) {
      const double x = v;
      const double out = s[0] * x + z1;
      z1 = s[1] * x - s[4] * out + z2;
      z2 = s[2] * x - s[5] * out;
      v = out;
    }
  }
  std::vector<float> filtered(y.size());
  std::ranges::transform(y, filtered.begin(), [](double v) { return static_cast<float>(v); });
  return rise(frame_db(filtered, kHop));
}

std::vector<float> resample_poly(std::span<const float> signal, std::uint64_t up, std::uint64_t down) {
  const std::uint64_t g = std::gcd(up, down);
  // The gcd is 0 when both factors are 0, and dividing by it would be undefined.
  if (g != 0) {
    up /= g;
    down /= g;
  }
  if (up == 1 && down == 1) return {signal.begin(), signal.end()};
  if (down == 0 || up == 0) return {};
  // The cutoff is the lower of the two Nyquist limits, 1/m of the one at the upsampled rate. For
  // 147/320 m is 320, so half is 3,200 and the filter has 6,401 taps.
  const std::uint64_t m = std::max(up, down);
  const std::uint64_t half = 10 * m;
  const std::uint64_t taps_n = 2 * half + 1;
  const double fc = 1.0 / static_cast<double>(m);
  const double i0_beta = bessel_i0(5.0);
  std::vector<double> h(taps_n);
  double sum = 0.0;
  for (std::uint64_t i = 0; i < taps_n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(taps_n - 1) - 1.0;
    // r runs from -1 to 1 over the taps, so the window is 1 in the middle and 1 / I0(5) at the
    // ends. The max keeps rounding from putting a negative number under the root.
    const double win = bessel_i0(5.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    h[i] = fc * sinc(fc * (static_cast<double>(i) - static_cast<double>(half))) * win;
    sum += h[i];
  }
  // Zeros in front make the centre tap's index a multiple of down, so dropping `skip` outputs puts
  // output 0 exactly on it. For 1/2 half is 20, pre 2 and skip 11, and q = 2 * 11 is the centre
  // index 22.
  const std::uint64_t pre = down - (half % down);
  std::vector<double> taps(pre, 0.0);
  taps.reserve(pre + taps_n);
  // Dividing by the sum gives unity gain at 0 Hz; the factor up makes up for the zeros that
  // upsampling puts between samples. The products are rounded to float, so computing them in
  // double would change the output slightly.
  for (double v : h)
    taps.push_back(static_cast<double>(static_cast<float>(v / sum) * static_cast<float>(up)));
  const std::uint64_t len = taps.size();
  const std::uint64_t skip = (half + pre) / down;
  const std::uint64_t n = signal.size();
  // Rounds up: 3,001 samples at 1/2 give 1,501.
  const std::uint64_t out_n = (n * up + down - 1) / down;
  std::vector<float> out(out_n);
  if (n == 0) return out;
  // Output o sums signal[k] * taps[q - up*k] over k, q = down*(skip + o). With the phase p = q % up
  // and j = q / up - k that is taps[p + up*j]: each phase's taps, reversed, turn the sum into a
  // contiguous dot product over the signal.
  std::vector<std::vector<double>> phases(up);
  for (std::uint64_t p = 0; p < up && p < len; ++p) {
    auto& rev = phases[p];
    rev.resize((len - p + up - 1) / up);
    for (std::uint64_t j = 0; j < rev.size(); ++j) rev[rev.size() - 1 - j] = taps[p + up * j];
  }
  for (std::uint64_t o = 0; o < out_n; ++o) {
    const std::uint64_t q = down * (skip + o);
    const std::vector<double>& rev = phases[q % up];
    const std::uint64_t base = q / up;
    const std::uint64_t taps_p = rev.size();
    if (taps_p == 0) continue;
    // Input base - j meets tap j of the phase, so the range starts taps_p - 1 before base and is
    // cut to the signal. The comparison comes before the subtraction because the values are
    // unsigned and would wrap.
    const std::uint64_t k_lo = base + 1 > taps_p ? base + 1 - taps_p : 0;
    const std::uint64_t k_hi = std::min(n - 1, base);
    if (k_lo > k_hi) continue;
    const float* x = signal.data() + k_lo;
    const double* t = rev.data() + (k_lo + taps_p - 1 - base);
    const std::uint64_t count = k_hi - k_lo + 1;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    std::uint64_t i = 0;
    // Four separate sums can be computed side by side. Floating-point addition is not associative,
    // so another grouping may change the last bits of the result.
    for (; i + 4 <= count; i += 4) {
      a0 += static_cast<double>(x[i]) * t[i];
      a1 += static_cast<double>(x[i + 1]) * t[i + 1];
      a2 += static_cast<double>(x[i + 2]) * t[i + 2];
      a3 += static_cast<double>(x[i + 3]) * t[i + 3];
    }
    for (; i < count; ++i) a0 += static_cast<double>(x[i]) * t[i];
    out[o] = static_cast<float>((a0 + a1) + (a2 + a3));
  }
  return out;
}

std::vector<double> maximum_filter1d(std::span<const double> values, std::size_t size) {
  const std::size_t n = values.size();
  std::vector<double> out(n);
  const auto half = static_cast<std::ptrdiff_t>(size / 2);
  for (std::size_t i = 0; i < n; ++i) {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < size; ++t) {
      // Positions outside the list are clamped to its ends. With size 26 the window runs from i -
      // 13 to i + 12, with size 2 from i - 1 to i.
      const std::ptrdiff_t at =
          std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(i) - half + static_cast<std::ptrdiff_t>(t),
                                     0, static_cast<std::ptrdiff_t>(n) - 1);
      const double v = values[static_cast<std::size_t>(at)];
      if (!std::isnan(v) && v > best) best = v;
    }
    out[i] = best;
  }
  return out;
}

std::vector<double> percentile_filter(std::span<const double> values, std::size_t size, double p) {
  const std::size_t n = values.size();
  if (n == 0 || size == 0) return {};
  // Size 201 with p = 90 gives floor(180.9) = 180. At p = 100 the rank would equal size, hence the
  // limit.
  const std::size_t rank = std::min(to_index(std::floor(static_cast<double>(size) * p / 100.0)), size - 1);
  const auto half = static_cast<std::ptrdiff_t>(size / 2);
  std::vector<double> out(n);
  std::vector<double> window(size);
  for (std::size_t i = 0; i < n; ++i) {
    // The window is refilled from scratch for each i, because nth_element leaves it reordered.
    for (std::size_t t = 0; t < size; ++t) {
      const std::ptrdiff_t at =
          std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(i) - half + static_cast<std::ptrdiff_t>(t),
                                     0, static_cast<std::ptrdiff_t>(n) - 1);
      window[t] = values[static_cast<std::size_t>(at)];
    }
    std::ranges::nth_element(window, window.begin() + static_cast<std::ptrdiff_t>(rank), total_less);
    out[i] = window[rank];
  }
  return out;
}

std::array<double, 12> ChromaFrames::mean(std::size_t from, std::size_t to) const {
  std::array<double, 12> out{};
  const std::size_t len = frames.size();
  // With three frames, mean(7, 9) starts at 2 and averages the last frame alone, while mean(7, 2)
  // leaves an empty range.
  const std::size_t first = len == 0 ? 0 : std::min(from, len - 1);
  const std::size_t last = std::min(to, len);
  if (first >= last) {
    out.fill(std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  for (std::size_t f = first; f < last; ++f) {
    for (std::size_t c = 0; c < 12; ++c) out[c] += frames[f][c];
  }
  for (double& v : out) v /= static_cast<double>(last - first);
  return out;
}

ChromaFrames chroma_frames_with(std::span<const float> signal, bool power) {
  constexpr std::size_t kSize = 4096;
  constexpr std::size_t kHalf = 2048;
  std::array<float, kSize> window{};
  // Dividing by 4095 instead of 4096 makes the window symmetric, with zero at both ends.
  for (std::size_t i = 0; i < kSize; ++i)
    window[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 4095.0));

  const double lo = power ? 80.0 : 55.0;
  std::vector<std::pair<std::size_t, std::size_t>> bins;  // (bin, pitch class)
  for (std::size_t k = 0; k < kHalf; ++k) {
    // Bins are about 5.38 Hz apart. The lower limit also drops bin 0, whose logarithm would be
    // minus infinity.
    const double f = static_cast<double>(k) * kRate / static_cast<double>(kSize);
    if (f < lo || f > 2000.0) continue;
    // Semitones from 440 Hz, shifted by 9 so that A is class 9. Bin 15, at 80.75 Hz, gives r =
    // -29; (-29 + 9) % 12 is -8, since % keeps the sign, and adding 12 gives class 4.
    const auto r = static_cast<long>(numbers::round_half_even(12.0 * std::log2(f / 440.0)));
    long pc = (r + 9) % 12;
    if (pc < 0) pc += 12;
    bins.emplace_back(k, static_cast<std::size_t>(pc));
  }

  fftw_plan plan = chroma_plan();
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> buf(fftw_alloc_complex(kSize), &fftw_free);

  ChromaFrames out;
  const std::size_t count = signal.size() / kChromaHop + 1;
  out.frames.resize(count);
  const auto n = static_cast<std::ptrdiff_t>(signal.size());
  for (std::size_t f = 0; f < count; ++f) {
    const auto centre = static_cast<std::ptrdiff_t>(f * kChromaHop);
    // The transform overwrites the buffer in place, so both parts must be written again for all
    // 4,096 points. Samples before the start or past the end count as 0; frame 0 is centred on
    // sample 0, so half of it is such padding.
    for (std::size_t i = 0; i < kSize; ++i) {
      const std::ptrdiff_t at = centre - static_cast<std::ptrdiff_t>(kHalf) + static_cast<std::ptrdiff_t>(i);
      const float x = at >= 0 && at < n ? signal[static_cast<std::size_t>(at)] : 0.0F;
      buf.get()[i][0] = static_cast<double>(x * window[i]);
      buf.get()[i][1] = 0.0;
    }
    fftw_execute_dft(plan, buf.get(), buf.get());
    auto& sums = out.frames[f];
    for (const auto& [k, pc] : bins) {
      const double mag = std::hypot(buf.get()[k][0], buf.get()[k][1]);
      sums[pc] += power ? mag * mag : std::log1p(100.0 * mag);
    }
  }
  return out;
}

std::vector<double> zs(std::span<const double> values) {
  const std::size_t n = values.size();
  std::vector<double> out(n, 0.0);
  if (n <= 1) return out;
  const double mu = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
  const double sigma = std_dev(values);
  // The small constant keeps a flat list from dividing 0 by 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = (values[i] - mu) / (sigma + 1e-9);
  return out;
}

double std_dev(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto n = static_cast<double>(values.size());
  const double mu = std::accumulate(values.begin(), values.end(), 0.0) / n;
  double ss = 0.0;
  for (double v : values) ss += (v - mu) * (v - mu);
  return std::sqrt(ss / n);
}

std::vector<double> rise(std::span<const double> values) {
  std::vector<double> out(values.size(), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first value is compared with itself, which gives 0 without reading before the list.
    const double d = values[i] - values[i == 0 ? 0 : i - 1];
    out[i] = d > 0.0 ? d : 0.0;  // a NaN difference fails the test and gives 0
  }
  return out;
}

// Two sweeps carry the nearest true index from the left and then from the right, so the cost does
// not grow with the radius. The carried index is never beyond i in the sweep's direction, so the
// unsigned differences cannot wrap.
std::vector<bool> dilate(const std::vector<bool>& mask, std::size_t radius) {
  const std::size_t n = mask.size();
  std::vector<bool> out(n, false);
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i]) last = i;
    if (last && i - *last <= radius) out[i] = true;
  }
  std::optional<std::size_t> next;
  for (std::size_t i = n; i-- > 0;) {
    if (mask[i]) next = i;
    if (next && *next - i <= radius) out[i] = true;
  }
  return out;
}

std::vector<double> frame_db(std::span<const float> signal, std::size_t window) {
  const std::size_t n = signal.size();
  const std::size_t count = n / kHop + 1;
  const std::size_t pad = window / 2;
  // Running sum of squares over the signal with `pad` zeros in front; past its end it stays flat.
  std::vector<double> cs(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    cs[i + 1] = cs[i] + static_cast<double>(signal[i]) * static_cast<double>(signal[i]);
  auto upto = [&](std::size_t padded) {  // sum of squares of padded samples [0, padded)
    if (padded <= pad) return 0.0;
    return cs[std::min(padded - pad, n)];
  };
  std::vector<double> out(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t a = j * kHop;
    // Frame j covers `window` samples from a - pad in signal terms. With a window of 882, frame 0
    // sees just the first 441 samples, yet the sum is still divided by 882.
    double mean = (upto(a + window) - upto(a)) / static_cast<double>(window);
    // The negated test also sends a NaN mean to 0, and so to the silence level.
    if (!(mean > 0.0)) mean = 0.0;
    out[j] = 20.0 * std::log10(std::sqrt(mean + 1e-12) + 1e-9);
  }
  return out;
}

double attack_time(std::span<const float> samples, std::int64_t start, std::uint32_t rate, double x) {
  if (std::ranges::all_of(samples, [](float v) { return v == 0.0F; })) return 0.0;
  // Whole samples in 1 ms: 44 at 44,100 Hz. The lower limit of 1 keeps the division below valid at
  // rates under 1,000 Hz. Samples after the last full block are ignored.
  const auto block = std::max<std::size_t>(static_cast<std::size_t>(0.001 * rate), 1);
  const std::size_t blocks = samples.size() / block;
  if (blocks < 2) return 0.0;
  std::vector<float> env(blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    float peak = 0.0F;
    for (float v : samples.subspan(k * block, block)) peak = std::max(peak, std::fabs(v));
    env[k] = peak;
  }
  // The first block of the steepest rise wins a tie, so an onset is placed at its earliest.
  std::size_t best = 0;
  // Starts from the first real rise instead of 0, so an envelope that falls throughout stays
  // negative and is caught by the threshold.
  float steepest = env[1] - env[0];
  for (std::size_t k = 1; k + 1 < blocks; ++k) {
    if (const float r = env[k + 1] - env[k]; r > steepest) {
      steepest = r;
      best = k;
    }
  }
  if (steepest <= 0.02F) return 0.0;
  // At 44,100 Hz with start = 44100, best = 10 and x = 1.0, the block begins at 44540 / 44100 =
  // 1.00998 s, so the result is about 0.00698.
  return static_cast<double>(start + static_cast<std::int64_t>(best * block)) / rate - x - 0.003;
}

}  // namespace quor_core::arrange::dsp
