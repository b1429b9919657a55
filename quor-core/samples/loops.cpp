/*
 * Decides whether a sample is a loop and, if so, estimates its tempo and names its part. The
 * verdict rests on three signs: the name, a sound that repeats or fills whole beats, and a loops
 * folder, with the name giving the highest confidence. The repetition test compares an onset
 * envelope with itself shifted by a bar. Tempo is then taken from the first source that has one:
 * the name, a search over bar counts, the audio estimate, or the length alone.
 */
#include "quor-core/samples/loops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "quor-core/samples/class_words.hpp"

namespace quor_core::samples {
namespace {

using music_model::Confidence;

// The upper end is excluded: 70 is in range and 180 is not.
bool in_range(double t) { return t >= 70.0 && t < 180.0; }

struct Fit {
  double tempo = 0;
  bool whole = false;
};

// The tempo the length fits best among the estimate and its simple ratios; none when no ratio
// leaves at least one beat.
std::optional<Fit> tempo_fit(double bpm, double d) {
  // The estimate itself comes first and the other ratios pay 0.3 extra. Only a strictly smaller
  // penalty replaces the best, so a tie keeps the earlier ratio.
  static constexpr std::array<double, 5> kFactors = {1.0, 0.5, 2.0, 2.0 / 3.0, 1.5};
  std::optional<Fit> best;
  double best_penalty = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < kFactors.size(); ++i) {
    const double t = bpm * kFactors[i];
    const double beats = d * t / 60.0;
    const double b = std::round(beats);
    // Skipping zero beats also protects the division by `b` below.
    if (b < 1) continue;
    Fit fit;
    double penalty = 0;
    // When the length is within 4% of whole beats, the tempo is recomputed to fit it exactly: 118
    // BPM over 8 seconds is 15.73 beats, taken as 16, which gives 120. A count that isn't a
    // multiple of four costs 0.5.
    if (std::abs(beats / b - 1.0) < 0.04) {
      fit = {b * 60.0 / d, true};
      if (!in_range(fit.tempo)) penalty += 1;
      if (std::fmod(b, 4.0) != 0) penalty += 0.5;
    } else {
      fit = {t, false};
      if (!in_range(t)) penalty += 1;
      penalty += 0.5;
    }
    if (i > 0) penalty += 0.3;
    if (penalty < best_penalty) {
      best_penalty = penalty;
      best = fit;
    }
  }
  return best;
}

double round_half_even(double x) { return std::nearbyint(x); }

double confidence_weight(Confidence c) {
  switch (c) {
    case Confidence::Low: return 1;
    case Confidence::Medium: return 2;
    case Confidence::High: return 3;
  }
  return 1;
}

struct BarSearch {
  double tempo = 0;
  Confidence confidence = Confidence::Low;
};

// The bar count whose tempo makes the beat envelope (50 values a second) pulse most clearly.
std::optional<BarSearch> bar_search(std::span<const std::uint8_t> beats, double d,
                                    const std::optional<features::TempoEstimate>& audio) {
  const bool has_audio = audio && audio->bpm > 0;
  const auto n = static_cast<double>(beats.size());
  std::optional<BarSearch> best;
  double best_value = -std::numeric_limits<double>::infinity();
  double best_contrast = 0;
  for (const int k : {1, 2, 4, 8, 16}) {
    // k bars of four beats in d seconds. For 8 seconds only k = 4 gives a tempo in range, 120.
    // Above about 54.9 seconds even 16 bars are too slow, and there is no result.
    const double t = 240.0 * k / d;
    if (!in_range(t)) continue;
    // Envelope values per beat: 25 at 120 BPM.
    const double p = 3000.0 / t;
    double contrast = 0;
    // Whole beats that fit in the envelope. Below five the contrast stays 0, and the tempo is
    // judged by its closeness to 115 and to the audio estimate.
    const double c = beats.empty() ? 0 : std::floor((n - 1) / p);
    if (!beats.empty() && c >= 5) {
      contrast = -1;
      const auto at = [&](double x) {
        const double i = std::clamp(round_half_even(x), 0.0, n - 1);
        return static_cast<double>(beats[static_cast<std::size_t>(i)]);
      };
      // Tries each offset within a beat and keeps the best average of on-beat minus half-beat
      // values. Stopping at c - 2 keeps even the largest offset inside the envelope.
      for (double phase = 0; phase < p; phase += 1) {
        double sum = 0;
        for (double i = 0; i <= c - 2; i += 1) sum += at(i * p + phase) - at(i * p + phase + p / 2);
        contrast = std::max(contrast, sum / 255.0 / (c - 1));
      }
    }
    // A clear pulse counts most; being an octave away from 115 BPM costs 0.5.
    double value = 4 * contrast - 0.5 * std::abs(std::log2(t / 115.0));
    // Distance from the audio estimate is capped at one octave and weighted by how sure the
    // estimate is, so it costs 3 at most.
    if (has_audio)
      value -= std::min(std::abs(std::log2(t / audio->bpm)), 1.0) * confidence_weight(audio->confidence);
    if (value > best_value) {
      best_value = value;
      best_contrast = contrast;
      best = BarSearch{t, Confidence::Low};
    }
  }
  if (!best) return std::nullopt;
  // Medium is the highest confidence given here. It takes a clear pulse, or a better than low
  // estimate within 0.03 octaves, about 2%.
  if (best_contrast >= 0.3)
    best->confidence = Confidence::Medium;
  else if (has_audio && audio->confidence != Confidence::Low &&
           std::abs(std::log2(best->tempo / audio->bpm)) < 0.03)
    best->confidence = Confidence::Medium;
  return best;
}

std::optional<std::string> part_of_group(lexicon::Group g) {
  switch (g) {
    case lexicon::Group::Drums: return "Drum";
    case lexicon::Group::Bass: return "Bass";
    case lexicon::Group::Guitars: return "Guitar";
    case lexicon::Group::Keys: return "Keys";
    case lexicon::Group::Synths: return "Synth";
    case lexicon::Group::StringsBrass: return "Strings";
    case lexicon::Group::Vocals: return "Vocal";
    case lexicon::Group::Fx: return "FX";
    case lexicon::Group::Reference:
    case lexicon::Group::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

bool any_loop_word(std::span<const std::string> tokens) {
  return std::ranges::any_of(tokens, [](const std::string& t) { return is_loop_word(t); });
}

}  // namespace

// Scores how much better the envelope matches itself one bar later than at other shifts. Near 0
// means no bar structure, and too few values also give 0. `bars` must be at least 1, since the
// length is divided by it.
double bar_repetition(std::span<const std::uint8_t> envelope, double duration_secs, int bars) {
  // The envelope holds 25 values a second, so 8 seconds use at most 200 and anything beyond the
  // sound's length is ignored.
  const auto m = static_cast<std::size_t>(std::max(0.0, std::floor(25.0 * duration_secs)));
  const std::size_t n = std::min(m, envelope.size());
  if (n < static_cast<std::size_t>(8 * bars) || m < 16) return 0;
  std::vector<double> z(n);
  double mean = 0;
  for (std::size_t i = 0; i < n; ++i) mean += envelope[i];
  mean /= static_cast<double>(n);
  double var = 0;
  for (std::size_t i = 0; i < n; ++i) var += (envelope[i] - mean) * (envelope[i] - mean);
  // The small addition keeps a flat envelope from dividing by zero; all its values then become 0.
  const double sd = std::sqrt(var / static_cast<double>(n)) + 0.000001;
  for (std::size_t i = 0; i < n; ++i) z[i] = (envelope[i] - mean) / sd;
  // Correlation at a shift that may fall between two values, so both neighbours are blended.
  // Indexes wrap around the end, as a loop does when it plays again.
  const auto r = [&](double lag) {
    const auto k = static_cast<std::size_t>(std::floor(lag));
    const double f = lag - std::floor(lag);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += z[i] * (z[(i + k) % n] * (1 - f) + z[(i + k + 1) % n] * f);
    return sum / static_cast<double>(n);
  };
  const double main = r(static_cast<double>(n) / bars);
  std::vector<double> others;
  // 23 shifts from 6% to 94% of the length. Those within 4% of another bar line are left out,
  // since a real loop matches there too and would raise the baseline.
  for (int j = 0; j <= 22; ++j) {
    const double q = j * 0.88 / 22 + 0.06;
    bool near_bar = false;
    for (int mm = 1; mm < bars; ++mm)
      if (std::abs(q - static_cast<double>(mm) / bars) <= 0.04) near_bar = true;
    if (!near_bar) others.push_back(r(q * static_cast<double>(n)));
  }
  if (others.empty()) return main;
  // A plain less-than isn't a valid sort order when a value is NaN; strong_order ranks every
  // value.
  std::ranges::sort(others, [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t h = others.size() / 2;
  const double median = others.size() % 2 == 1 ? others[h] : (others[h - 1] + others[h]) / 2;
  return main - median;
}

LoopVerdict judge_loop(const LoopEvidence& e) {
  LoopVerdict v;
  const features::SoundFeatures* f = e.features;
  const std::optional<double> d = e.duration_secs;
  const bool file_loop_word = any_loop_word(e.file_tokens);

  // A loop word is enough at any length, but a tempo in the name counts only from one second up.
  v.named = file_loop_word || (e.name_tempo && d && *d >= 1);

  std::optional<Fit> fit;
  const bool has_estimate = f && f->tempo && f->tempo->bpm > 0;
  if (has_estimate && d && *d >= 1) fit = tempo_fit(f->tempo->bpm, *d);
  // `fit` exists only when features, an estimate and a length do, so testing it first protects the
  // reads that follow.
  v.steady =
      fit && fit->whole && *d >= 1.5 && f->tempo->confidence != Confidence::Low && f->profile.active > 0.5f;

  const bool silent_name = !e.name_class && !e.name_tempo && !file_loop_word;
  // The costlier test runs only when the name gives no class, tempo or loop word, and the length
  // and envelope are suitable.
  v.bar_test_ran = f && d && *d >= 1.5 && *d <= 60 && silent_name && f->onsets.size() >= 16;
  if (v.bar_test_ran) {
    const double two = bar_repetition(f->onsets, *d, 2);
    const double four = bar_repetition(f->onsets, *d, 4);
    // A NaN score gives way to the other one; if both are NaN, the comparisons below fail and
    // nothing repeats.
    const double s = std::isnan(two) ? four : std::isnan(four) ? two : std::max(two, four);
    // Once the bar test has run, steadiness alone isn't enough; it only lowers the needed score
    // from 0.15 to 0.05.
    v.repeats = s >= 0.15 || (v.steady && s >= 0.05);
  } else {
    v.repeats = v.steady;
  }
  v.in_loops_folder = any_loop_word(e.folder_tokens) && d && *d >= 1;

  v.is_loop = v.named || v.repeats || v.in_loops_folder;
  if (!v.is_loop) return v;
  if (v.named) {
    v.reason = "Named as a loop";
    v.confidence = Confidence::High;
  } else if (v.repeats && v.bar_test_ran) {
    v.reason = "Repeats itself in whole bars";
    v.confidence = Confidence::Medium;
  } else if (v.repeats) {
    v.reason = "Cut to whole beats, and steady";
    v.confidence = Confidence::Medium;
  } else {
    v.reason = "In a loops folder";
    v.confidence = Confidence::Medium;
  }

  // The group is used only when no class is known. A class without a loop part leaves the part
  // empty.
  std::optional<SampleClass> part_class = e.name_class ? e.name_class : e.heard ? e.heard : e.folder_class;
  if (part_class) {
    if (auto part = loop_part_of(*part_class)) v.loop_part = std::string(*part);
  } else {
    v.loop_part = part_of_group(e.group);
  }

  if (e.name_tempo) {
    v.bpm = *e.name_tempo;
    v.bpm_confidence = Confidence::High;
    return v;
  }
  if (v.bar_test_ran) {
    if (auto found = bar_search(f->beats, *d, f->tempo)) {
      v.bpm = static_cast<float>(found->tempo);
      v.bpm_confidence = found->confidence;
      return v;
    }
  }
  if (has_estimate) {
    // Prefers the tempo fitted to the length. The confidence stops at medium even for a sure
    // estimate.
    v.bpm = fit ? static_cast<float>(fit->tempo) : f->tempo->bpm;
    v.bpm_confidence = f->tempo->confidence != Confidence::Low ? Confidence::Medium : Confidence::Low;
    return v;
  }
  if (d && *d >= 1.5 && *d <= 64) {
    std::optional<double> only;
    int kept = 0;
    for (const int c : {4, 8, 16, 32, 64}) {
      const double t = c * 60.0 / *d;
      if (t >= 80 && t <= 160) {
        only = t;
        ++kept;
      }
    }
    // Length alone gives a tempo only if one beat count fits: 8 seconds gives just 120 from 16
    // beats, while 6 seconds allows both 80 and 160 and is left without one.
    if (kept == 1) {
      v.bpm = static_cast<float>(*only);
      v.bpm_confidence = Confidence::Low;
    }
  }
  return v;
}

}  // namespace quor_core::samples
