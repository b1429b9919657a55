/*
 * Adds the colour of each bar to a map: how busy the drums get, the chroma, the timbre, and the
 * key of the whole song. colour_bars needs map.bars filled beforehand, with boundaries in seconds,
 * and replaces what those four members held. The key is summed from the chroma rows, so it has to
 * come last. The helpers in internal work on plain lists and share nothing but a cosine table that
 * is built once. Bars without frames get not-a-number levels and timbres.
 */
#include "quor-core/structure/bar_colour.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/structure/bars.hpp"

namespace quor_core::arrange {
namespace {

// Turns boundaries in seconds into the frame positions of drum hits: 2.0 s is frame 100.
constexpr double kFrameRate = 50.0;
constexpr std::size_t kMinFillBars = 8;
constexpr double kDrumHighPass = 80.0;
constexpr double kMinHitThreshold = 3.0;
// Three frames to each side, which is 60 ms at 50 frames a second.
constexpr std::size_t kHitRadius = 3;
constexpr double kQuietDrumsDb = 3.0;
constexpr std::size_t kCoefficients = 13;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The least spread of a timbre coefficient over the bars that is standardised to one: about a fifth
// of a decibel of spectral tilt. Arranged songs spread 5 to 20.
constexpr double kLeastTimbreSpread = 1.0;

constexpr std::array<const char*, 12> kPitchNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                     "F#", "G",  "Ab", "A",  "Bb", "B"};

double bar_mean(std::span<const double> series, std::span<const double> lines, std::size_t bar,
                std::size_t frames) {
  // The bar is limited both by the length of the mix and by the length of this series; with no
  // frame left there is no mean to give.
  const auto range = bar_frames(lines, bar, frames, series.size());
  if (!range) return kNaN;
  double sum = 0;
  for (std::size_t i = range->first; i < range->second; ++i) sum += series[i];
  return sum / static_cast<double>(range->second - range->first);
}

// Chroma frame index of a time: rounded down, negative (and NaN) to 0.
std::size_t chroma_frame(double seconds, double rate) { return dsp::to_index(std::floor(seconds * rate)); }

}  // namespace

void colour_bars(StructureMap& map, const Outline& outline, const PartLevels& parts) {
  // The sizes are unsigned, so an empty list must be caught before subtracting one, or the count
  // would wrap to a huge number.
  const std::size_t n = map.bars.empty() ? 0 : map.bars.size() - 1;
  const std::size_t frames = outline.levels.size();

  // Zeros go in first, so a map without drums or with fewer than eight bars still has one entry
  // for each bar.
  map.fill_busy.assign(n, 0);
  const auto drums = std::ranges::find(parts.groups, "drums");
  if (drums != parts.groups.end() && n >= kMinFillBars) {
    // The group names and their level series run in parallel, so the position of "drums" in one is
    // its index in the other.
    const auto& levels = parts.group_levels[static_cast<std::size_t>(drums - parts.groups.begin())];
    std::vector<double> drum_db;
    for (std::size_t i = 0; i < n; ++i) drum_db.push_back(bar_mean(levels, map.bars, i, frames));
    const auto hits = internal::drum_hits(dsp::band_onsets(outline.drums, kDrumHighPass, std::nullopt));
    map.fill_busy = internal::busy_bars(hits.frames, map.bars, drum_db);
  }

  map.chroma.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const auto bar = internal::bar_chroma(outline.tonal, map.bars[i], map.bars[i + 1]);
    map.chroma.emplace_back(bar.begin(), bar.end());
  }
  map.timbre = internal::bar_timbres(outline.mel, map.bars, frames);
  map.key = internal::key_name(map.chroma);
}

namespace internal {

// Picks hits in two steps: a threshold from the onsets themselves, then peaks that nothing within
// three frames exceeds. The threshold is the 85th percentile of the positive values but at least
// 3.0, so a track of faint onsets around 1 gives no hits at all.
DrumHits drum_hits(std::span<const double> onsets) {
  std::vector<double> positive;
  for (double v : onsets) {
    if (v > 0) positive.push_back(v);
  }
  DrumHits out;
  out.threshold =
      positive.empty() ? kMinHitThreshold : std::max(dsp::percentile(positive, 85.0), kMinHitThreshold);
  // The first and last frames are never hits. Writing i + 1 < size rather than i < size - 1 keeps
  // an empty list from wrapping around.
  for (std::size_t i = 1; i + 1 < onsets.size(); ++i) {
    // The negated test also skips not-a-number onsets, which a plain less-than would let through.
    if (!(onsets[i] >= out.threshold)) continue;
    const std::size_t from = i >= kHitRadius ? i - kHitRadius : 0;
    const std::size_t to = std::min(i + kHitRadius + 1, onsets.size());
    bool largest = true;
    // Only a strictly larger neighbour rules a frame out, so two equal peaks side by side both
    // count as hits.
    for (std::size_t j = from; j < to; ++j) largest = largest && !(onsets[j] > onsets[i]);
    if (largest) out.frames.push_back(i);
  }
  return out;
}

// Gives each bar 0, 1 or 2 by counting hits in its two halves and comparing them with what is
// usual for this song.
std::vector<std::uint8_t> busy_bars(std::span<const std::size_t> hits, std::span<const double> lines,
                                    std::span<const double> drum_db) {
  const std::size_t n = lines.empty() ? 0 : lines.size() - 1;
  std::vector<std::pair<std::size_t, std::size_t>> counts;
  std::vector<double> nonzero;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = kFrameRate * lines[i];
    const double b = kFrameRate * lines[i + 1];
    // A bar from 2.0 to 4.0 s spans frames 100 to 200 with its middle at 150. The ranges are
    // half-open, so a hit at 150 counts once, in the second half, and one at 200 belongs to the
    // next bar.
    const double m = (a + b) / 2.0;
    std::size_t first = 0;
    std::size_t second = 0;
    for (std::size_t h : hits) {
      const auto x = static_cast<double>(h);
      if (a <= x && x < m) ++first;
      if (m <= x && x < b) ++second;
    }
    counts.emplace_back(first, second);
    for (std::size_t c : {first, second}) {
      // Empty halves are left out, so long stretches without drums don't pull the median down.
      if (c != 0) nonzero.push_back(static_cast<double>(c));
    }
  }
  // A usual count of 4 gives 4 * 1.6 + 1 = 7.4, so a half needs 8 hits to be busy. 2.6 is the
  // lowest this can be, with or without hits, so a half with fewer than 3 is never busy.
  const double busy = nonzero.empty() ? 2.6 : std::max(dsp::percentile(nonzero, 50.0), 1.0) * 1.6 + 1.0;
  const double reference = dsp::percentile(drum_db, 50.0) - kQuietDrumsDb;
  std::vector<std::uint8_t> out(n, 0);
  for (std::size_t i = 0; i < n && i < drum_db.size(); ++i) {
    const auto [first, second] = counts[i];
    // The second half decides: a bar that is busy only in its first half stays 0. Bars more than 3
    // dB under the median drum level stay 0 too, as do bars whose level is not a number.
    if (!(drum_db[i] >= reference) || static_cast<double>(second) < busy) continue;
    // 2 means both halves are busy, 1 just the second.
    out[i] = static_cast<double>(first) >= busy ? 2 : 1;
  }
  return out;
}

std::array<double, 12> bar_chroma(const dsp::ChromaFrames& chroma, double from, double to) {
  const std::size_t start = chroma_frame(from, chroma.rate);
  // Asks for at least one frame even when both ends round down to the same one: at 10 frames a
  // second, 0.51 to 0.58 s gives 5 to 6.
  const std::size_t end = std::max(chroma_frame(to, chroma.rate), start + 1);
  std::array<double, 12> m = chroma.mean(start, end);
  double lowest = std::numeric_limits<double>::infinity();
  for (double v : m) {
    if (!std::isnan(v)) lowest = std::min(lowest, v);
  }
  double norm = 0;
  // The weakest pitch class is moved to zero and the row is scaled to unit length, so bars compare
  // by shape and not by loudness. Values of 3 and 5 over a floor of 1 become 2 and 4, then about
  // 0.45 and 0.89. A single not-a-number value spreads to the whole row through the norm.
  for (double& v : m) {
    v -= lowest;
    norm += v * v;
  }
  // The small addend keeps a flat bar, whose values are all zero by now, from dividing zero by
  // zero; it stays all zero.
  const double divisor = std::sqrt(norm) + 1e-9;
  for (double& v : m) v /= divisor;
  return m;
}

std::vector<double> mel_coefficients(std::span<const float> mel, std::size_t from, std::size_t to,
                                     std::size_t count) {
  constexpr std::size_t bands = beats::kBands;
  // The basis is the same for every call; built once per process, read only afterwards.
  static const std::vector<std::array<double, bands>> basis = [] {
    std::vector<std::array<double, bands>> rows(kCoefficients);
    for (std::size_t k = 0; k < kCoefficients; ++k) {
      for (std::size_t b = 0; b < bands; ++b) {
        // Using k + 1 leaves out the constant row, whose coefficient would just be the sum of the
        // bands.
        rows[k][b] = std::cos((static_cast<double>(b) + 0.5) * std::numbers::pi / static_cast<double>(bands) *
                              static_cast<double>(k + 1));
      }
    }
    return rows;
  }();
  count = std::min(count, kCoefficients);
  // Whole frames only: values left over after the last full set of bands are ignored.
  const std::size_t whole = mel.size() / bands;
  const std::size_t s = std::min(from, whole);
  const std::size_t e = std::min(to, whole);
  std::vector<double> coefficients(count, kNaN);
  // An empty range answers with not-a-number rather than zeros, which the caller could not tell
  // from a measured bar.
  if (s >= e) return coefficients;
  std::ranges::fill(coefficients, 0.0);
  for (std::size_t f = s; f < e; ++f) {
    const auto frame = mel.subspan(f * bands, bands);
    for (std::size_t k = 0; k < count; ++k) {
      double sum = 0;
      for (std::size_t b = 0; b < bands; ++b) sum += static_cast<double>(frame[b]) * basis[k][b];
      coefficients[k] += sum;
    }
  }
  for (double& c : coefficients) c /= static_cast<double>(e - s);
  return coefficients;
}

std::vector<std::vector<double>> bar_timbres(std::span<const float> mel, std::span<const double> lines,
                                             std::size_t frames) {
  const std::size_t n = lines.empty() ? 0 : lines.size() - 1;
  std::vector<std::vector<double>> raw;
  for (std::size_t i = 0; i < n; ++i) {
    // The range is cut to the mix first, then to the mel frames that exist.
    const auto range = bar_frames(lines, i, frames, frames);
    // A bar can also lack numbers when the mix covers it but the mel frames end before it;
    // mel_coefficients then returns the same kind of row.
    raw.push_back(range ? mel_coefficients(mel, range->first, range->second, kCoefficients)
                        : std::vector<double>(kCoefficients, kNaN));
  }
  // A bar without frames has nothing to standardise and must not poison the mean and spread of the
  // bars that were measured; it stays NaN.
  for (std::size_t k = 0; k < kCoefficients; ++k) {
    // Each coefficient is standardised on its own, across the bars and not within a bar.
    double mean = 0;
    std::size_t measured = 0;
    for (const auto& row : raw) {
      if (std::isnan(row[k])) continue;
      mean += row[k];
      ++measured;
    }
    if (measured == 0) continue;
    mean /= static_cast<double>(measured);
    double spread = 0;
    for (const auto& row : raw) {
      if (!std::isnan(row[k])) spread += (row[k] - mean) * (row[k] - mean);
    }
    const double deviation = std::sqrt(spread / static_cast<double>(measured));
    // Bars that differ by less than the least spread sound alike: a loop repeated bar for bar only
    // differs at the file's edges, and scaling that up to a unit spread would make its first bar
    // look like another part. Every real arrangement spreads far wider and is scaled as before.
    const double scale = std::max(1e-6 + deviation, kLeastTimbreSpread);
    // Values of 2 and 10 have mean 6 and deviation 4 and become about -1 and 1. Values of 5.0 and
    // 5.2 deviate by just 0.1, so they are divided by 1 and stay at -0.1 and 0.1.
    for (auto& row : raw) row[k] = (row[k] - mean) / scale;
  }
  return raw;
}

std::string key_name(const std::vector<std::vector<double>>& chroma) {
  std::array<double, 12> sum{};
  for (const auto& row : chroma) {
    // A row shorter than twelve adds what it has. Rows from bar_chroma have unit length at most,
    // so a loud bar weighs no more in the key than a quiet one.
    for (std::size_t c = 0; c < 12 && c < row.size(); ++c) sum[c] += row[c];
  }
  return key_text(key_of(sum));
}

std::string key_text(const Key& key) {
  // The remainder keeps the index inside the table: tonic 9 gives "A", and 14 would give "D".
  return std::string(kPitchNames[key.tonic % 12]) + " " + std::string(key.mode);
}

}  // namespace internal

}  // namespace quor_core::arrange
