/*
 * Turns pitch energy into a ranked list of the 24 major and minor keys and picks the winner with a
 * confidence. Fine-grained chroma is folded onto 12 pitch classes, corrected for tuning, and
 * correlated with fixed profiles; that result also gates whether a key is reported at all. When
 * the key model is present and the input fits it, its probabilities decide instead, otherwise the
 * profile result stands. For a whole file the same ranking is repeated per block, and the share of
 * blocks that agree with the winner is reported along with the score and margin.
 */
#include "quor-core/analysis/key.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "quor-core/analysis/key_model.hpp"

namespace quor_core::chroma {
namespace {

using music_model::Confidence;

// Expected weight of the pitch classes by semitones above the tonic. The fifth (index 7) is strong
// in both; the thirds tell them apart, with index 4 at 0.6 against 0.4 for index 3 in major, and
// 0.33 against 0.58 in minor.
constexpr std::array<double, 12> kMajor{1.0, 0.29, 0.5, 0.4, 0.6, 0.56, 0.32, 0.8, 0.31, 0.45, 0.42, 0.39};
constexpr std::array<double, 12> kMinor{1.0,  0.31, 0.44, 0.58, 0.33, 0.49,
                                        0.29, 0.78, 0.43, 0.29, 0.53, 0.32};
constexpr double kSilence = 1e-9;
// The best profile correlation must reach this before any key is reported, even when the model
// makes the final choice.
constexpr double kProfileGate = 0.4;

// Sorts best first. `strong_order` is a total order even with NaN scores, which a plain `>` would
// not give the sort, and stability keeps ties in the order they were added.
void sort_candidates(std::vector<Candidate>& candidates) {
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::strong_order(a.score, b.score) > 0;
  });
}

// Maps a bin of a tenth of a semitone to its nearest pitch class after taking off the tuning
// offset, also in bins. Bin 14 with offset 3 gives 1.1 and so 1; bin 118 with offset 0 rounds to
// 12 and wraps to 0; bin 0 with offset 6 rounds to -1 and becomes 11, since `fmod` keeps the sign.
// A NaN offset lands on class 0.
std::size_t fold_index(std::size_t i, double offset) {
  double q = std::round((static_cast<double>(i) - offset) / 10.0);
  if (std::isnan(q)) q = 0;
  auto pc = static_cast<long>(std::fmod(q, 12.0));
  if (pc < 0) pc += 12;
  return static_cast<std::size_t>(pc);
}

std::array<double, 12> fold_chroma(const std::array<double, 120>& chroma, double offset) {
  std::array<double, 12> c{};
  for (std::size_t i = 0; i < chroma.size(); ++i) c[fold_index(i, offset)] += chroma[i];
  return c;
}

double sum(std::span<const double> values) {
  double s = 0;
  for (double v : values) s += v;
  return s;
}

features::KeyEstimate estimate_of(const Candidate& c, Confidence confidence) {
  return {.key = {.tonic = tonic_name(c.tonic), .mode = c.mode}, .confidence = confidence};
}

}  // namespace

const char* tonic_name(std::size_t index) {
  static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "Eb", "E",  "F",
                                                      "F#", "G",  "Ab", "A",  "Bb", "B"};
  // An index past 11 wraps into the octave, so 14 reads "D".
  return kNames[index % 12];
}

// Pearson correlation, from -1 to 1, so overall loudness and a constant background don't change
// the result. A flat vector has no variance and gives 0 instead of a division by zero.
double correlation(std::span<const double, 12> a, std::span<const double, 12> b) {
  const double ma = sum(a) / 12;
  const double mb = sum(b) / 12;
  double sab = 0;
  double saa = 0;
  double sbb = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  if (saa <= 0 || sbb <= 0) return 0;
  return sab / (std::sqrt(saa) * std::sqrt(sbb));
}

std::vector<Candidate> ranked(std::span<const double, 12> profile) {
  std::vector<Candidate> out;
  out.reserve(24);
  for (std::size_t t = 0; t < 12; ++t) {
    std::array<double, 12> r{};
    // Rotates the profile so the candidate tonic sits at index 0, where the fixed profiles expect
    // it: for t = 2 (D), r[7] is profile[9], the A.
    for (std::size_t k = 0; k < 12; ++k) r[k] = profile[(t + k) % 12];
    out.push_back({correlation(r, kMajor), t, lexicon::Mode::Major});
    out.push_back({correlation(r, kMinor), t, lexicon::Mode::Minor});
  }
  sort_candidates(out);
  return out;
}

// Turns a band into shares of its own sum, takes logs and subtracts the mean, so only the shape
// within the band counts. With floor 0.01, a band with all its energy in one class gives about
// 4.23 there and -0.38 elsewhere. A silent band comes out as essentially zeros, and trailing
// values that don't fill a band stay 0.
std::vector<double> band_features(std::span<const double> values, double floor) {
  std::vector<double> out(values.size());
  for (std::size_t start = 0; start + 12 <= values.size(); start += 12) {
    const double s = sum(values.subspan(start, 12));
    double mean = 0;
    for (std::size_t i = start; i < start + 12; ++i) {
      out[i] = s > 0 ? std::log(values[i] / s + floor) : std::log(floor);
      mean += out[i];
    }
    mean /= 12;
    for (std::size_t i = start; i < start + 12; ++i) out[i] -= mean;
  }
  return out;
}

// Rotates the features to each of the 12 tonics and scores them with the same weights, so one row
// for major and one for minor serve all 24 keys. An empty result tells the callers to fall back on
// the profiles.
std::vector<Candidate> layer_ranked(std::span<const double> values) {
  const KeyModel* model = key_model();
  if (model == nullptr || values.size() != model->inputs()) return {};
  const auto f = band_features(values, model->floor);
  const std::size_t bands = values.size() / 12;
  std::vector<Candidate> out;
  out.reserve(24);
  std::vector<double> x(values.size());
  std::vector<double> h;
  for (std::size_t t = 0; t < 12; ++t) {
    for (std::size_t b = 0; b < bands; ++b)
      for (std::size_t k = 0; k < 12; ++k) x[b * 12 + k] = f[b * 12 + (t + k) % 12];
    // Without a hidden layer the output rows apply directly to the rotated features; otherwise
    // they see the hidden units, whose negative sums are cut to 0.
    if (model->hidden_w.empty()) {
      h = x;
    } else {
      h.assign(std::min(model->hidden_w.size(), model->hidden_b.size()), 0.0);
      for (std::size_t j = 0; j < h.size(); ++j) {
        double s = model->hidden_b[j];
        for (std::size_t i = 0; i < std::min(model->hidden_w[j].size(), x.size()); ++i)
          s += model->hidden_w[j][i] * x[i];
        h[j] = std::max(0.0, s);
      }
    }
    for (std::size_t row = 0; row < 2; ++row) {
      double s = model->out_b[row];
      for (std::size_t i = 0; i < std::min(model->out_w[row].size(), h.size()); ++i)
        s += model->out_w[row][i] * h[i];
      out.push_back({s, t, row == 0 ? lexicon::Mode::Major : lexicon::Mode::Minor});
    }
  }
  // Softmax over all 24 scores. Subtracting the top score first keeps `exp` from overflowing and
  // makes the largest term 1, so the total can't be zero.
  double top = out[0].score;
  for (const Candidate& c : out) top = std::max(top, c.score);
  double total = 0;
  for (Candidate& c : out) total += (c.score = std::exp(c.score - top));
  for (Candidate& c : out) c.score /= total;
  sort_candidates(out);
  return out;
}

// The decision without the model. `whole` must hold at least two ranked candidates, as the margin
// needs a runner-up, and the confidence stops at Medium.
KeyFinding profile_estimate(std::span<const Salience> blocks, std::span<const Candidate> whole,
                            double offset) {
  const Candidate& best = whole[0];
  const double r = best.score;
  const double margin = r - whole[1].score;
  std::size_t counted = 0;
  std::size_t agree = 0;
  for (const Salience& block : blocks) {
    std::array<double, 120> folded{};
    // Grid bin 0 lands on chroma bin 330 % 120 = 90, which is pitch class 9, an A; from there the
    // bins wrap round the octave.
    for (std::size_t j = 0; j < kGrid; ++j) folded[(330 + j) % 120] += block[j];
    const auto c = fold_chroma(folded, offset);
    // Silent blocks have no opinion, so they are left out of the count instead of lowering the
    // agreement.
    if (sum(c) <= kSilence) continue;
    ++counted;
    const auto mine = ranked(c);
    if (mine[0].tonic == best.tonic && mine[0].mode == best.mode) ++agree;
  }
  const double agreement = counted == 0 ? 0.0 : static_cast<double>(agree) / static_cast<double>(counted);
  const Confidence confidence =
      r >= 0.7 && (agreement >= 0.7 || margin >= 0.05) ? Confidence::Medium : Confidence::Low;
  return {estimate_of(best, confidence),
          {static_cast<float>(r), static_cast<float>(margin), static_cast<float>(agreement),
           static_cast<float>(counted)}};
}

std::optional<KeyFinding> estimate_key(const Reading& reading) {
  const double offset = reading.tuning_offset();
  const auto c = fold_chroma(reading.chroma, offset);
  const double total = sum(c);
  if (total <= kSilence) return std::nullopt;
  const auto profile = ranked(c);
  // Checked before the model is asked, because the model's probabilities sum to 1 and would name a
  // winner for any input, even noise.
  if (profile[0].score < kProfileGate) return std::nullopt;
  const KeyModel* model = key_model();
  if (model == nullptr) return profile_estimate(reading.blocks, profile, offset);
  const auto m = layer_ranked(bands(reading.salience, offset));
  if (m.empty()) return profile_estimate(reading.blocks, profile, offset);

  const double p = m[0].score;
  const double margin = p - m[1].score;
  // The blocks vote through the same model as the whole file. Their agreement goes into the
  // reported scores but doesn't affect the confidence here.
  std::size_t counted = 0;
  std::size_t agree = 0;
  for (const Salience& block : reading.blocks) {
    const auto v = bands(block, offset);
    if (sum(v) <= kSilence) continue;
    ++counted;
    const auto mine = layer_ranked(v);
    if (!mine.empty() && mine[0].tonic == m[0].tonic && mine[0].mode == m[0].mode) ++agree;
  }
  const double agreement = counted == 0 ? 0.0 : static_cast<double>(agree) / static_cast<double>(counted);
  // One pitch class carrying most of the file (a drone, a single held note) says little of a key.
  const double loudest = std::max(0.0, *std::ranges::max_element(c));
  Confidence confidence = Confidence::Low;
  // With a total of 10 and 7 of it in one class, 7 is above 6 and the confidence stays Low however
  // high the probability is.
  if (loudest <= 0.6 * total) {
    if (p >= model->sure_from) {
      confidence = Confidence::High;
    } else if (p >= model->likely_from) {
      confidence = Confidence::Medium;
    }
  }
  return KeyFinding{estimate_of(m[0], confidence),
                    {static_cast<float>(p), static_cast<float>(margin), static_cast<float>(agreement),
                     static_cast<float>(counted)}};
}

std::optional<KeyFinding> key_from_chroma(std::span<const double> values) {
  if (values.empty() || sum(values) <= kSilence) return std::nullopt;
  std::array<double, 12> c{};
  // Folds by position, so element 0 of each group of 12 must be C. The model sees the unfolded
  // values and is used only if their count matches its inputs; a plain 12-value chroma is judged
  // by the profiles.
  for (std::size_t i = 0; i < values.size(); ++i) c[i % 12] += values[i];
  const auto profile = ranked(c);
  if (profile[0].score < kProfileGate) return std::nullopt;
  if (const KeyModel* model = key_model()) {
    if (const auto m = layer_ranked(values); !m.empty()) {
      const double p = m[0].score;
      const Confidence confidence = p >= model->sure_from     ? Confidence::High
                                    : p >= model->likely_from ? Confidence::Medium
                                                              : Confidence::Low;
      return KeyFinding{estimate_of(m[0], confidence),
                        {static_cast<float>(p), static_cast<float>(p - m[1].score)}};
    }
  }
  const double r = profile[0].score;
  const double margin = r - profile[1].score;
  // There are no blocks to vote here, so a strong correlation and a clear margin are both required
  // for Medium.
  const Confidence confidence = r >= 0.7 && margin >= 0.05 ? Confidence::Medium : Confidence::Low;
  return KeyFinding{estimate_of(profile[0], confidence), {static_cast<float>(r), static_cast<float>(margin)}};
}

}  // namespace quor_core::chroma
