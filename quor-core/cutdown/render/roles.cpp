/*
 * Finds which stems carry a lead line while the vocal rests and which sound like a copy of the
 * vocal, and words a sentence for each finding. stem_roles turns the parts into mono signals at
 * one analysis rate, then measures per bar how much the summed vocals sing. Both searches use
 * those shares: lead_line compares activity, level and pitch focus on the mono signals, while
 * find_vocal_like checks when a part plays and compares band shapes of the parts' own audio. Bar b
 * spans bars[b] to bars[b + 1], so n bars need n + 1 boundaries.
 */
#include "quor-core/cutdown/render/roles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/render/band.hpp"
#include "quor-core/structure/beat_grid.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::cutdown::render {
namespace {

// Marks a share with nothing to measure. Threshold comparisons with NaN are false, so such a bar
// or part fails its tests without a separate check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kAnalysisRate = 22050;

// The test is written as !(t > 0) so that NaN lands on 0 together with negatives. Huge values stop
// at a quarter of the size_t range, which leaves room for the callers' + 1 without wrapping.
std::size_t trunc_index(double v) {
  const double t = std::trunc(v);
  if (!(t > 0)) return 0;
  return t >= 9.2e18 ? std::numeric_limits<std::size_t>::max() / 4 : static_cast<std::size_t>(t);
}

// Casting NaN or an out-of-range double to an integer is undefined, so both are dealt with before
// the cast.
std::int64_t trunc_signed(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::trunc(v), -9.2e18, 9.2e18));
}

// The half-open range of level frames a bar covers, at 50 frames a second, cut to the frames there
// are. A very short bar still asks for one frame: from 1.0 s to 1.01 s both ends truncate to 50,
// so the end is raised to 51. A bar past the end of the signal comes back with a == z.
std::pair<std::size_t, std::size_t> bar_range(const std::vector<double>& bars, std::size_t b,
                                              std::size_t frames) {
  const std::size_t start = trunc_index(bars[b] * 50.0);
  const std::size_t a = std::min(start, frames);
  const std::size_t z = std::min(std::max(trunc_index(bars[b + 1] * 50.0), start + 1), frames);
  return {a, z};
}

// A bar past the end of the flags gives NaN, not 0: for the vocal, 0 would count as resting and
// could let a lead line through.
double bar_share(const std::vector<double>& bars, std::size_t b, const std::vector<bool>& flags) {
  const auto [a, z] = bar_range(bars, b, flags.size());
  if (z <= a) return kNaN;
  std::size_t set = 0;
  for (std::size_t i = a; i < z; ++i) set += flags[i] ? 1 : 0;
  return static_cast<double>(set) / static_cast<double>(z - a);
}

// Averages power, not decibels, so loud frames outweigh quiet ones: 0 dB and -20 dB average to
// 0.505, about -3 dB. The 1e-12 keeps the logarithm finite and puts an empty bar at -120 dB.
double bar_level(const std::vector<double>& bars, std::size_t b, const std::vector<double>& levels) {
  const auto [a, z] = bar_range(bars, b, levels.size());
  double m = 0;
  if (z > a) {
    for (std::size_t i = a; i < z; ++i) m += std::pow(10.0, levels[i] / 10.0);
    m /= static_cast<double>(z - a);
  }
  return 10.0 * std::log10(m + 1e-12);
}

std::vector<double> levels_of(std::span<const float> signal) { return arrange::dsp::frame_db(signal, 882); }

}  // namespace

std::vector<float> mix_signals(const std::vector<std::vector<float>>& signals,
                               std::span<const std::size_t> indices) {
  std::vector<float> out;
  bool started = false;
  for (auto i : indices) {
    const auto& s = signals[i];
    if (!started) {
      if (s.empty()) continue;
      out = s;
      started = true;
      continue;
    }
    for (std::size_t k = 0; k < std::min(out.size(), s.size()); ++k) out[k] += s[k];
  }
  return out;
}

// An unknown or empty role counts as melodic too, so this list is wider than the four roles
// stem_roles tests for lead lines.
std::vector<std::size_t> melodic_stems(std::span<const Part> parts) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& r = parts[i].role;
    if (r != "fx" && r != "bass" && r != "drums" && r != "vocal") out.push_back(i);
  }
  return out;
}

double share_playing(std::size_t n, const std::vector<bool>& vocal, const std::vector<bool>& playing,
                     bool wanted) {
  std::size_t count = 0;
  std::size_t set = 0;
  for (std::size_t b = 0; b < n && b < vocal.size() && b < playing.size(); ++b) {
    if (vocal[b] != wanted) continue;
    ++count;
    set += playing[b] ? 1 : 0;
  }
  return count == 0 ? kNaN : static_cast<double>(set) / static_cast<double>(count);
}

namespace {

// Each part's mono at the analysis rate, made in parallel.
std::vector<std::vector<float>> analysis_signals(std::span<const Part> parts, std::uint32_t rate) {
  // A part's ready analysis signal is used as it is; otherwise the interleaved stereo pairs are
  // averaged and resampled. Rate 0 gives no usable ratio and returns the plain average. A part
  // with neither gives an empty signal, which keeps signal and part indices equal.
  const auto analysis_of = [&](std::size_t i) -> std::vector<float> {
    const Part& p = parts[i];
    if (!p.analysis.empty()) return {p.analysis.begin(), p.analysis.end()};
    if (p.audio.empty()) return {};
    std::vector<float> mono(p.audio.size() / 2);
    for (std::size_t k = 0; k < mono.size(); ++k) mono[k] = (p.audio[2 * k] + p.audio[2 * k + 1]) * 0.5F;
    if (rate == kAnalysisRate || rate == 0) return mono;
    return arrange::dsp::resample_poly(mono, kAnalysisRate, rate);
  };
  std::vector<std::vector<float>> signals;
  if (auto made = parallel::map_index(parts.size(), {.width = parts.size()}, analysis_of)) {
    signals = std::move(*made);
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) signals.push_back(analysis_of(i));
  }
  return signals;
}

// How much of each chroma frame its strongest pitch class holds.
std::vector<double> focus_frames_of(std::span<const float> signal) {
  const auto chroma = arrange::dsp::chroma_frames_with(signal, true);
  std::vector<double> focus_frames;
  for (const auto& frame : chroma.frames) {
    float most = -std::numeric_limits<float>::infinity();
    double sum = 0;
    for (double v : frame) {
      if (!std::isnan(v)) most = std::max(most, static_cast<float>(v));
      sum += v;
    }
    // The small term keeps a silent frame at 0 instead of dividing by zero. A strongest class of 3
    // in a frame summing to 5 gives 0.6.
    focus_frames.push_back(static_cast<double>(most / (static_cast<float>(sum) + 1e-12F)));
  }
  return focus_frames;
}

// The bars where a melodic part plays a lead line while the vocal rests (it plays, the vocal
// sings in under 30% of the bar, one pitch class holds 60% of it, and it is as loud as the other
// melodic parts), in runs of two bars or more; none when it plays in fewer than four bars or leads
// in more than half of those.
std::optional<std::vector<bool>> lead_line(const std::vector<std::vector<float>>& signals, std::size_t i,
                                           std::span<const std::size_t> melodic,
                                           const std::vector<double>& bars,
                                           const std::vector<double>& vocal_share) {
  const std::size_t n = bars.size() - 1;
  const auto levels = levels_of(signals[i]);
  const auto active = arrange::active_frames(levels);
  std::vector<std::size_t> rest;
  for (auto m : melodic) {
    if (m != i) rest.push_back(m);
  }
  // The other melodic parts are summed before measuring, so the candidate has to match their
  // combined level.
  const std::vector<double> rest_levels =
      rest.empty() ? std::vector<double>{} : levels_of(mix_signals(signals, rest));
  const auto focus_frames = focus_frames_of(signals[i]);
  std::vector<bool> on(n), lead(n);
  std::size_t on_count = 0;
  for (std::size_t b = 0; b < n; ++b) {
    const double plays = bar_share(bars, b, active);
    const double level = bar_level(bars, b, levels);
    // With no other melodic part the background takes the level of an empty bar, so a lone part
    // passes the loudness test.
    const double rest_level = rest.empty() ? -120.0 : bar_level(bars, b, rest_levels);
    // Chroma frames are counted at 10 a second, not 50 like the levels. A bar from 2.0 s to 4.0 s
    // takes frames 20 to 39.
    const std::size_t c0 = trunc_index(bars[b] * 10.0);
    const std::size_t c1 = std::max(trunc_index(bars[b + 1] * 10.0), c0 + 1);
    double focus = 0;
    // A bar reaching past the last chroma frame keeps focus 0 and so can't lead; the check also
    // keeps the copy inside the vector.
    if (c1 <= focus_frames.size()) {
      std::vector<double> v(focus_frames.begin() + static_cast<std::ptrdiff_t>(c0),
                            focus_frames.begin() + static_cast<std::ptrdiff_t>(c1));
      focus = arrange::dsp::percentile(v, 50.0);
    }
    on[b] = plays >= 0.5;
    on_count += on[b] ? 1 : 0;
    // A NaN vocal share, from a bar beyond the vocal's end, fails its comparison, so that bar
    // isn't taken as a rest.
    lead[b] = on[b] && vocal_share[b] < 0.3 && focus >= 0.6 && level - rest_level >= 0;
  }
  if (on_count < 4) return std::nullopt;
  // Drops leads with no leading neighbour on either side: 0 1 0 1 1 0 becomes 0 0 0 1 1 0.
  std::vector<bool> kept = lead;
  for (std::size_t b = 0; b < n; ++b) {
    const bool before = b > 0 && lead[b - 1];
    const bool after = b + 1 < n && lead[b + 1];
    if (lead[b] && !before && !after) kept[b] = false;
  }
  const auto k = static_cast<std::size_t>(std::ranges::count(kept, true));
  // The ceiling is measured against the bars the part plays, not the whole song: with 16 playing
  // bars, 8 leads pass and 9 don't.
  if (!(k >= 1 && static_cast<double>(k) <= 0.5 * static_cast<double>(on_count))) return std::nullopt;
  return kept;
}

// The correlation of two band shapes over the bands both have; none with fewer than seven.
std::optional<double> shape_correlation(const std::array<double, kShapeBands>& part,
                                        const std::array<double, kShapeBands>& vocal) {
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t k = 0; k < kShapeBands; ++k) {
    if (!std::isnan(part[k]) && !std::isnan(vocal[k])) pairs.emplace_back(part[k], vocal[k]);
  }
  if (pairs.size() < 7) return std::nullopt;
  double mx = 0, my = 0;
  for (const auto& [x, y] : pairs) {
    mx += x;
    my += y;
  }
  mx /= static_cast<double>(pairs.size());
  my /= static_cast<double>(pairs.size());
  double sxy = 0, sxx = 0, syy = 0;
  for (const auto& [x, y] : pairs) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
    syy += (y - my) * (y - my);
  }
  // Pearson's correlation: adding a constant to a shape or scaling it by a positive factor leaves
  // the score unchanged.
  return sxy / std::sqrt(sxx * syy);
}

// The vocal stems summed, and each bar's band shape of that sum, made once when first asked.
class VocalShapes {
 public:
  // The first vocal stem sets the length, so vocals must not be empty; longer stems are cut to it
  // and shorter ones add only as far as they reach.
  VocalShapes(std::span<const Part> parts, std::span<const std::size_t> vocals, std::uint32_t rate)
      : rate_(rate) {
    const std::size_t frames = parts[vocals.front()].audio.size() / 2;
    sum_.assign(2 * frames, 0.0F);
    for (auto i : vocals) {
      const auto& audio = parts[i].audio;
      for (std::size_t k = 0; k < std::min(sum_.size(), audio.size()); ++k) sum_[k] += audio[k];
    }
  }

  // Shapes are kept by bar alone, so a bar must be asked for with the same start and end each
  // time. A bar without a shape is remembered too and not tried again. The returned reference
  // stays valid as bars are added, since map nodes don't move.
  const std::optional<std::array<double, kShapeBands>>& at(std::size_t bar, std::int64_t start,
                                                           std::int64_t end, ShapeContext& context) {
    auto found = shapes_.find(bar);
    if (found == shapes_.end())
      found = shapes_.emplace(bar, band_shape(sum_, rate_, start, end, context)).first;
    return found->second;
  }

 private:
  std::uint32_t rate_;
  std::vector<float> sum_;
  std::map<std::size_t, std::optional<std::array<double, kShapeBands>>> shapes_;
};

// How much a part sounds like the vocal: the median correlation of their band shapes over the
// first 24 bars where both play; none when no bar could be compared.
std::optional<double> shape_like_vocal(const Part& part, const std::vector<bool>& playing,
                                       const std::vector<bool>& vocal_bar, const std::vector<double>& bars,
                                       std::uint32_t rate, VocalShapes& vocal, ShapeContext& context) {
  const std::size_t n = bars.size() - 1;
  std::vector<double> correlations;
  std::size_t looked = 0;
  for (std::size_t b = 0; b < n && looked < 24; ++b) {
    if (!(playing[b] && vocal_bar[b])) continue;
    // Counted before the shapes are tried, so bars without a usable shape also use up the 24.
    ++looked;
    const std::int64_t s = trunc_signed(bars[b] * rate);
    const std::int64_t e = trunc_signed(bars[b + 1] * rate);
    const auto part_shape = band_shape(part.audio, rate, s, e, context);
    const auto& vocal_shape = vocal.at(b, s, e, context);
    if (!part_shape || !vocal_shape) continue;
    if (const auto c = shape_correlation(*part_shape, *vocal_shape)) correlations.push_back(*c);
  }
  if (correlations.empty()) return std::nullopt;
  return arrange::dsp::percentile(correlations, 50.0);
}

// Parts that sound like the vocal and play only with it: a vocal return or double.
void find_vocal_like(const std::vector<std::vector<float>>& signals, std::span<const Part> parts,
                     std::span<const std::size_t> vocals, const std::vector<double>& bars,
                     const std::vector<double>& vocal_share, std::uint32_t rate, arrange::Roles& roles,
                     std::vector<std::pair<std::string, std::string>>& why) {
  const std::size_t n = bars.size() - 1;
  std::vector<bool> vocal_bar(n);
  // A bar past the vocal's end has a NaN share and counts here as one without the vocal.
  for (std::size_t b = 0; b < n; ++b) vocal_bar[b] = vocal_share[b] >= 0.5;
  const auto v = static_cast<std::size_t>(std::ranges::count(vocal_bar, true));
  VocalShapes vocal(parts, vocals, rate);
  ShapeContext context;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& r = parts[i].role;
    if (r == "bass" || r == "vocal" || r == "drums") continue;
    const auto active = arrange::active_frames(levels_of(signals[i]));
    std::vector<bool> playing(n);
    for (std::size_t b = 0; b < n; ++b) playing[b] = bar_share(bars, b, active) >= 0.5;
    const auto p = static_cast<std::size_t>(std::ranges::count(playing, true));
    // v never exceeds n, so n - v can't wrap. In 16 bars, 12 with the vocal leave just the four
    // without it that are needed; 13 leave three and the part is skipped.
    if (!(v >= 4 && p >= 4 && n - v >= 4)) continue;
    const double with = share_playing(n, vocal_bar, playing, true);
    const double without = share_playing(n, vocal_bar, playing, false);
    const auto shape = shape_like_vocal(parts[i], playing, vocal_bar, bars, rate, vocal, context);
    if (!shape) continue;
    // Of four bars without the vocal, a single one where the part plays is already 0.25 and fails
    // the 0.15 limit. Of twelve with it, the part must play in eight, as seven give only 0.58.
    if (with >= 0.6 && without <= 0.15 && *shape >= 0.8) {
      roles.vocal_like.push_back(i);
      why.emplace_back(
          parts[i].name,
          fmt::format("plays only while the vocal sings and sounds like it (shape {:.2f}): a vocal "
                      "return or double, out of Instrumental and Underscore",
                      *shape));
    }
  }
}

}  // namespace

arrange::Roles stem_roles(const arrange::StructureMap& song, std::span<const Part> parts,
                          std::uint32_t rate) {
  arrange::Roles roles;
  const auto& bars = song.bars;
  const std::size_t n = bars.empty() ? 0 : bars.size() - 1;
  if (n < 4) return roles;
  const auto signals = analysis_signals(parts, rate);

  std::vector<std::size_t> vocals;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].role == "vocal") vocals.push_back(i);
  }
  // Without a vocal part the shares stay 0, so the whole song counts as resting and lead lines are
  // still looked for.
  std::vector<double> vocal_share(n, 0.0);
  if (!vocals.empty()) {
    const auto active = arrange::active_frames(levels_of(mix_signals(signals, vocals)));
    for (std::size_t b = 0; b < n; ++b) vocal_share[b] = bar_share(bars, b, active);
  }

  // Lead lines while the vocal rests.
  std::vector<std::pair<std::string, std::string>> lead_why;
  const auto melodic = melodic_stems(parts);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& r = parts[i].role;
    if (r != "keys" && r != "pads" && r != "other" && r != "guitar") continue;
    auto kept = lead_line(signals, i, melodic, bars, vocal_share);
    if (!kept) continue;
    const auto k = static_cast<std::size_t>(std::ranges::count(*kept, true));
    roles.lead_bars.emplace_back(i, std::move(*kept));
    lead_why.emplace_back(
        parts[i].name,
        fmt::format("plays a lead line in {} (while the vocal rests): out of the Underscore there",
                    text::count(k, "bar", "bars")));
  }

  std::vector<std::pair<std::string, std::string>> like_why;
  // VocalShapes reads the first vocal stem, so this search needs at least one.
  if (!vocals.empty()) find_vocal_like(signals, parts, vocals, bars, vocal_share, rate, roles, like_why);
  roles.why = std::move(lead_why);
  roles.why.insert(roles.why.end(), like_why.begin(), like_why.end());
  return roles;
}

}  // namespace quor_core::cutdown::render
