// The signal toolkit of the song-structure analysis: mono analysis signals at 22,050 Hz and the
// series made from them (levels and onset curves at 50 frames a second, chroma at 10). Every
// function is pure; their edge handling, floors and roundings are fixed, because the analysis
// thresholds are tuned on exactly these outputs. The cutdown engine uses some of them too.
//
//   auto kick = dsp::band_onsets(mono, std::nullopt, 120.0);   // low-pass onset curve
//   double p95 = dsp::percentile(levels, 95.0);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quor_core::arrange::dsp {

// The analysis rate, its frame hop (50 frames a second) and the chroma hop (10 a second).
inline constexpr double kRate = 22050.0;
inline constexpr std::size_t kHop = 441;
inline constexpr std::size_t kChromaHop = 2205;

// The linearly interpolated percentile between closest ranks, p in percent (0 to 100; above 100
// has no answer and must not be asked). Values sort in IEEE total order, so a positive NaN is
// the largest value. NaN for an empty list or a NaN p.
[[nodiscard]] double percentile(std::span<const double> values, double p);

struct LowPass {
  double f = 0;
};
struct HighPass {
  double f = 0;
};
struct BandPass {
  double lo = 0;
  double hi = 0;
};
using Band = std::variant<LowPass, HighPass, BandPass>;

// A digital Butterworth filter as second-order sections {b0, b1, b2, a0 = 1, a1, a2}, run one
// after another in list order; the overall gain sits in the first section's numerator.
struct Butter {
  std::vector<std::array<double, 6>> sections;

  // Bilinear design with pre-warped edges; order n gives n/2 (rounded up) sections, twice that
  // for a band-pass.
  [[nodiscard]] static Butter design(int order, const Band& band, double fs);
};

// The onset curve of a band of the signal: the half-wave rectified change of the 20 ms level in
// dB, one value per frame. Both edges give a band-pass, one a high- (lo) or low-pass (hi), none
// the whole signal.
[[nodiscard]] std::vector<double> band_onsets(std::span<const float> signal, std::optional<double> lo,
                                              std::optional<double> hi);

// Rational resampling by up/down with a Kaiser-windowed (beta 5) polyphase low-pass, output sample
// 0 on input sample 0; ceil(n * up / down) samples. `down` must not be 0.
[[nodiscard]] std::vector<float> resample_poly(std::span<const float> signal, std::uint64_t up,
                                               std::uint64_t down);

// The running maximum over `size` values centred on each (start size/2 before it), the ends
// repeated; NaN is skipped, and a window of nothing but NaN (or size 0) gives -infinity.
[[nodiscard]] std::vector<double> maximum_filter1d(std::span<const double> values, std::size_t size);

// The running rank filter over the same windows: element floor(size * p / 100) (at most size - 1)
// of the sorted window. `size` must be at least 1 for a non-empty input.
[[nodiscard]] std::vector<double> percentile_filter(std::span<const double> values, std::size_t size,
                                                    double p);

// Short-time chroma at 10 frames a second (4,096-point Hann windows centred on every 2,205th
// sample): per pitch class (0 = C) the summed power (`power`) or log magnitude of the FFT bins
// from 80 Hz (55 Hz for log magnitude) to 2 kHz.
struct ChromaFrames {
  std::vector<std::array<double, 12>> frames;
  double rate = 10.0;

  // The mean of frames [from, to); `from` is pulled back to the last frame. Twelve NaNs when
  // nothing is left.
  [[nodiscard]] std::array<double, 12> mean(std::size_t from, std::size_t to) const;
};
[[nodiscard]] ChromaFrames chroma_frames_with(std::span<const float> signal, bool power);

// z-scores with the population deviation (plus 1e-9, so a flat list gives zeros); n <= 1 gives
// zeros.
[[nodiscard]] std::vector<double> zs(std::span<const double> values);
// The population standard deviation; NaN for an empty list.
[[nodiscard]] double std_dev(std::span<const double> values);
// max(x[i] - x[i-1], 0), with 0 for the first value and for a NaN difference.
[[nodiscard]] std::vector<double> rise(std::span<const double> values);
// True wherever a true value lies within `radius` places.
[[nodiscard]] std::vector<bool> dilate(const std::vector<bool>& mask, std::size_t radius);
// The level in dB of `window` samples centred on every 441st sample (outside the signal counts as
// silence, always divided by `window`): n/441 + 1 frames, silence about -119.99 dB.
[[nodiscard]] std::vector<double> frame_db(std::span<const float> signal, std::size_t window);

// A float turned into an index: negative and NaN give 0, too large the largest index.
[[nodiscard]] std::size_t to_index(double value) noexcept;

// Where the strongest onset sits in `samples` (mono, cut from a longer signal whose frame `start`
// is its first sample), in seconds relative to the reference time `x`: the 1 ms block before the
// steepest rise of the block peak envelope, 3 ms early so that an edit lands just ahead of the
// hit. Exactly 0 when there is no clear attack (silence, less than two blocks, or no rise above
// 0.02); a negative offset is returned as is. The song-structure analysis relies on that 0.
[[nodiscard]] double attack_time(std::span<const float> samples, std::int64_t start, std::uint32_t rate,
                                 double x);

}  // namespace quor_core::arrange::dsp
