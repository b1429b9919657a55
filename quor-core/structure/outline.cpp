#include "quor-core/structure/outline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quor-core/analysis/tempo.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/structure/beat_grid.hpp"

namespace quor_core::arrange {
namespace {

constexpr std::size_t kLevelWindow = 882;  // 40 ms at 22,050 Hz
constexpr double kFrameRate = 50.0;
constexpr double kMinSeconds = 2.0;
constexpr double kSilentDb = -80.0;
constexpr double kMusicRangeDb = 50.0;
constexpr std::size_t kMinCandidates = 16;
constexpr double kAudible = 0.001;       // largest sample of a group signal that counts as present
constexpr double kFixedBar = 2.0;        // seconds, the bar of the grid used when the beats aren't trusted
constexpr std::size_t kMeterVotes = 4;   // gaps between the model's strong beats that settle the meter
constexpr std::size_t kOnsetRadius = 2;  // frames around a beat its drum onset is taken from
constexpr double kOnsetEdge = 0.06;      // seconds at either end of the file where a hit's rise is lost
constexpr double kSlowBeat = 0.8;        // seconds a beat, from which the grid would take a beat half as long
constexpr double kSameBeat = 0.75;       // of a beat: a candidate closer to the last kept one is off the beat

constexpr const char* kTooShort = "This track is under two seconds long: there is nothing to cut down.";
constexpr const char* kSilent = "These stems are silent: there is nothing to cut down.";
constexpr const char* kNoModel = "the beat model isn't available";
constexpr const char* kNoBars =
    "Zelv found no bars in this track (it is too short, or nearly all silence): there is nothing to cut "
    "down.";

double median(std::span<const double> values) { return dsp::percentile(values, 50.0); }

// The frame of a time in seconds, halves to even, clamped to [0, count - 1]; count must be > 0.
std::size_t frame_at(double t, std::size_t count) {
  const double f = numbers::round_half_even(kFrameRate * t);
  if (!(f > 0)) return 0;
  return std::min(static_cast<std::size_t>(std::min(f, 1e15)), count - 1);
}

float peak_of(std::span<const float> signal) {
  float peak = 0;
  for (float v : signal) peak = std::max(peak, std::fabs(v));
  return peak;
}

std::vector<double> diffs(std::span<const double> values) {
  std::vector<double> out;
  for (std::size_t i = 1; i < values.size(); ++i) out.push_back(values[i] - values[i - 1]);
  return out;
}

// Whether the model's beat candidates can carry the grid: confident peaks, steady intervals,
// enough of them, and covering a fair share of the music.
bool trusted(std::span<const double> candidates, std::span<const float> logits, double interval,
             std::pair<double, double> music) {
  const std::size_t count = candidates.size();
  if (count == 0 || logits.empty()) return false;
  std::vector<double> probability;
  probability.reserve(count);
  for (double t : candidates)
    probability.push_back(internal::logit_probability(logits[frame_at(t, logits.size())]));
  const bool confident = median(probability) >= 0.5;

  const std::vector<double> intervals = diffs(candidates);
  bool steady = false;
  if (intervals.size() >= 5) {
    std::vector<double> deviation;
    deviation.reserve(intervals.size());
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      const std::size_t from = i >= 4 ? i - 4 : 0;
      const std::size_t to = std::min(i + 5, intervals.size());
      const double local = median(std::span(intervals).subspan(from, to - from));
      deviation.push_back(std::fabs(intervals[i] - local) / local);
    }
    steady = median(deviation) <= 0.08;
  }
  const double coverage = static_cast<double>(count) * interval / std::max(music.second - music.first, 1e-6);
  return confident && coverage >= 0.4 && steady && count >= kMinCandidates;
}

// Bar lines end with the file. A line past its end, or so close to it that its bar would be
// under a quarter of a bar long, starts no bar; where the last bar would run past the end, the end
// of the file closes it.
void end_with_file(std::vector<double>& lines, double bar, double duration) {
  if (lines.empty() || lines.back() <= duration) return;
  while (lines.size() > 1 && lines.back() > duration - 0.25 * bar) lines.pop_back();
  if (lines.back() < duration) lines.push_back(duration);
}

// The chroma change at each beat of the harmony: the tonal stems without the lead line when any
// of them sounds, else the whole tonal mix. A sung line often enters a beat before the bar, and
// its entries would otherwise pull the bar starts onto its pickups.
std::vector<double> harmony_change(std::span<const double> beats, const TrackAudio& track,
                                   const dsp::ChromaFrames& tonal) {
  std::vector<std::span<const float>> backing;
  bool lead = false;
  for (const auto& stem : track.stems) {
    if (stem.group == "drums" || stem.group == "fx") continue;
    if (is_lead_group(stem.group)) {
      lead = true;
    } else {
      backing.emplace_back(stem.mono);
    }
  }
  if (!lead) return beat_chroma_change(beats, tonal);
  const std::vector<float> harmony = sum_signals(backing);
  if (!(peak_of(harmony) > kAudible)) return beat_chroma_change(beats, tonal);
  return beat_chroma_change(beats, dsp::chroma_frames_with(harmony, false));
}

// The per-beat evidence of the bars: drum onsets in the kick band, the snare's high band and the
// band of its body between them (when the drums sound), the chord change of the harmony and of
// the bass (when it sounds).
struct BeatSeries {
  std::vector<double> kick;
  std::vector<double> snare;
  std::vector<double> snare_body;
  std::vector<double> tonal;
  std::vector<double> bass;
  bool drums = false;
  bool bass_heard = false;

  [[nodiscard]] BarEvidence evidence(std::span<const double> strengths) const {
    BarEvidence out{.tonal = tonal, .strengths = strengths};
    if (drums) {
      out.kick = std::span<const double>(kick);
      out.snare = std::span<const double>(snare);
      out.snare_body = std::span<const double>(snare_body);
    }
    if (bass_heard) out.bass_keys = std::span<const double>(bass);
    return out;
  }
};

// A drum band's onsets at the beats, each the largest rise over two frames near the beat: a hit
// that falls between two frames rises across both, and one frame alone would read it weaker by
// where it falls, which repeats with the beat (at 90 BPM, every third beat), not with the bar. A
// hit in the first frames of the file rises from nothing before it, so its rise is lost, and a
// beat at the very end has no hit left in the file: such a beat reads as nearly silent and would
// squash every other beat's standard score, so it takes the median of the others and weighs
// neither way.
std::vector<double> onsets_at_beats(std::span<const double> onsets, std::span<const double> times) {
  std::vector<double> paired(onsets.begin(), onsets.end());
  for (std::size_t i = 0; i + 1 < paired.size(); ++i) paired[i] += onsets[i + 1];
  std::vector<double> out = at_beats(paired, times, kOnsetRadius);
  const double end = static_cast<double>(onsets.size()) / kFrameRate;
  const auto unheard = [&](double t) { return t < kOnsetEdge || t > end - kOnsetEdge; };
  std::vector<double> heard;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!unheard(times[i])) heard.push_back(out[i]);
  }
  if (heard.empty()) return out;
  const double typical = median(heard);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (unheard(times[i])) out[i] = typical;
  }
  return out;
}

BeatSeries beat_series(const BeatGrid& grid, const TrackAudio& track, const Outline& outline, bool drums) {
  BeatSeries out;
  out.drums = drums;
  if (drums) {
    out.kick = onsets_at_beats(dsp::band_onsets(outline.drums, std::nullopt, 120.0), grid.times);
    out.snare = onsets_at_beats(dsp::band_onsets(outline.drums, 1500.0, 5000.0), grid.times);
    out.snare_body = onsets_at_beats(dsp::band_onsets(outline.drums, 300.0, 1000.0), grid.times);
  }
  out.tonal = harmony_change(grid.times, track, outline.tonal);
  const std::vector<float> bass = sum_signals(group_signals(track.stems, "bass"));
  out.bass_heard = peak_of(bass) > kAudible;
  if (out.bass_heard) out.bass = beat_chroma_change(grid.times, dsp::chroma_frames_with(bass, false));
  return out;
}

// The bar starts the beat model's downbeats give. Where the model marks too few strong beats to
// vote on the meter (a band with no kick often leaves every downbeat under one half), the accents
// decide: the meter they keep, and where the bars start, the accents standing in for the model's
// strengths. Else every such song would be read in four, its bars starting wherever the unsure
// strengths happen to lean. A bar of five or seven beats stands only where the model's own strong
// beats keep it.
BarStarts bar_starts(const std::vector<bool>& guessed, std::span<const double> strengths,
                     const BarEvidence& evidence) {
  BarStarts starts = bars_from(guessed, strengths);
  if (starts.meter > 4 || starts.threes + starts.fours >= kMeterVotes) return starts;
  const auto heard = accent_meter(guessed, evidence);
  if (!heard) return starts;
  return bars_from(guessed, accent_strengths(guessed, evidence), *heard);
}

// The beat candidates at the level of the beat (`features::pulse_level`). Where the model tracked
// every other beat, the beats between the candidates are added: the sound rises about as much
// halfway between them as on them, as in a band whose every beat is a hit but whose singer phrases
// over two. Where it tracked twice the beat (a slow 12/8 heard in two, a ballad heard in its
// eighths) or three times it (a slow 12/8 heard in its eighths), only every other or every third
// candidate stays: those that sound and that the model marks more surely. Beats are never added
// at the thirds between candidates: in 3/4 the bar lines are what the model often tracks, but a
// slow 12/8 sounds the same, and the bars settle that. Where the tracked beat stands and is slow
// (`kSlowBeat`), candidates closer than `kSameBeat` of a beat to the one before are dropped: a
// slow ballad whose eighths the model marks over stretches would otherwise have its grid taken
// at the eighths, though its onsets deny that level.
std::vector<double> beats_at_level(std::span<const float> peaks, std::span<const float> logits,
                                   std::span<const float> mel) {
  std::vector<double> out(peaks.begin(), peaks.end());
  if (mel.empty()) return out;
  const auto found = features::tracked_pulse(peaks, true, beats::mel_flux(mel), logits,
                                             beats::mel_flux(mel, beats::kLowBands));
  if (!found) return out;
  const auto& level = found->level;
  const double period = 60.0 / static_cast<double>(found->bpm);
  if (level.halved || level.third) {
    const long every = level.halved ? 2 : 3;
    const auto places = features::pulse_places(peaks, static_cast<float>(period));
    out.clear();
    for (std::size_t k = 0; k < peaks.size(); ++k) {
      if (places[k] % every == level.strong) out.push_back(static_cast<double>(peaks[k]));
    }
    return out;
  }
  if (level.parts == 1 && period >= kSlowBeat) {
    out.clear();
    for (float t : peaks) {
      if (out.empty() || static_cast<double>(t) - out.back() >= kSameBeat * period)
        out.push_back(static_cast<double>(t));
    }
    return out;
  }
  if (level.parts != 2) return out;
  for (std::size_t k = 0; k + 1 < peaks.size(); ++k) {
    const double gap = static_cast<double>(peaks[k + 1]) - static_cast<double>(peaks[k]);
    const auto pieces = std::lround(2.0 * gap / period);
    for (long j = 1; j < pieces; ++j)
      out.push_back(static_cast<double>(peaks[k]) +
                    gap * static_cast<double>(j) / static_cast<double>(pieces));
  }
  std::ranges::sort(out);
  return out;
}

void use_fixed_grid(StructureMap& map) {
  map.grid = false;
  map.meter.reset();
  map.tempo.reset();
  map.beats.clear();
  map.pickup = false;
  map.bars = internal::fixed_grid(map.music.first, map.music.second);
  end_with_file(map.bars, kFixedBar, map.duration);
}

}  // namespace

std::vector<std::span<const float>> group_signals(const std::vector<StemAudio>& stems,
                                                  std::string_view group) {
  std::vector<std::span<const float>> out;
  for (const auto& stem : stems) {
    if (stem.group == group) out.emplace_back(stem.mono);
  }
  return out;
}

std::vector<float> sum_signals(std::span<const std::span<const float>> signals) {
  // An empty signal (a stem with no analysis copy) must not shorten the sum to nothing.
  const auto first = std::ranges::find_if(signals, [](auto s) { return !s.empty(); });
  if (first == signals.end()) return {};
  std::vector<float> out(first->begin(), first->end());
  for (auto it = first + 1; it != signals.end(); ++it) {
    const std::size_t n = std::min(out.size(), it->size());
    for (std::size_t i = 0; i < n; ++i) out[i] += (*it)[i];
  }
  return out;
}

std::vector<double> beat_chroma_change(std::span<const double> beats, const dsp::ChromaFrames& chroma) {
  const std::size_t count = chroma.frames.size();
  auto index = [&](double t) {
    const double f = std::floor(t * chroma.rate);
    if (!(f > 0)) return std::size_t{0};
    return std::min(static_cast<std::size_t>(std::min(f, 1e15)), count);
  };
  auto span_mean = [&](double from, double to) {
    const std::size_t a = index(from);
    const std::size_t b = std::min(std::max(index(to), a + 1), count);
    return chroma.mean(a, b);
  };
  std::vector<double> out;
  out.reserve(beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const double t = beats[i];
    const double before = i == 0 ? t - 0.5 : beats[i - 1];
    const double after = i + 1 == beats.size() ? t + 0.5 : beats[i + 1];
    const auto a = span_mean(before, t);
    const auto b = span_mean(t, after);
    double dot = 0;
    double na = 0;
    double nb = 0;
    for (std::size_t c = 0; c < 12; ++c) {
      dot += a[c] * b[c];
      na += a[c] * a[c];
      nb += b[c] * b[c];
    }
    const double value = 1.0 - dot / (std::sqrt(na) * std::sqrt(nb) + 1e-9);
    out.push_back(std::isfinite(value) ? value : 0.0);
  }
  return out;
}

namespace internal {

double logit_probability(float logit) noexcept {
  if (logit > 50.0F) return 1.0;
  const double x = std::max(static_cast<double>(logit), -50.0);
  return 1.0 / (1.0 + std::exp(-x));
}

double downbeat_strength(std::span<const float> logits, double t) noexcept {
  const double f = numbers::round_half_even(kFrameRate * t);
  if (!(f >= 0) || f >= static_cast<double>(logits.size())) return 0.0;
  const auto frame = static_cast<std::size_t>(f);
  const std::size_t from = frame >= 2 ? frame - 2 : 0;
  const std::size_t to = std::min(frame + 3, logits.size());
  double best = 0.0;
  for (std::size_t i = from; i < to; ++i) best = std::max(best, logit_probability(logits[i]));
  return best;
}

std::vector<double> fixed_grid(double start, double end) {
  const double n = std::max(std::ceil((end + 2.0 - start) * 0.5), 0.0);
  std::vector<double> out;
  for (std::size_t k = 0; static_cast<double>(k) < n; ++k)
    out.push_back(start + 2.0 * static_cast<double>(k));
  return out;
}

void apply_bars(StructureMap& map, const CheckedBars& checked, std::size_t meter, double interval) {
  std::vector<double> lines;
  for (std::size_t d : checked.downbeats) {
    if (d < checked.beats.size()) lines.push_back(checked.beats[d]);
  }
  // No bar start at all: the beats give no bars to hang lines on, so the music gets the same
  // two-second grid as a track whose beats weren't trusted.
  if (lines.empty() || meter == 0) {
    use_fixed_grid(map);
    return;
  }
  const double bar =
      lines.size() >= 2 ? lines.back() - lines[lines.size() - 2] : static_cast<double>(meter) * interval;
  lines.push_back(lines.back() + bar);
  end_with_file(lines, bar, map.duration);
  // A lone bar start at the very end of the file starts no bar.
  if (lines.size() < 2) {
    use_fixed_grid(map);
    return;
  }
  map.grid = true;
  map.meter = meter;
  map.beats.clear();
  for (double t : checked.beats) {
    if (t <= map.duration) map.beats.push_back(t);
  }
  const double tempo = 60.0 / median(diffs(checked.beats));
  if (std::isfinite(tempo)) {
    map.tempo = tempo;
  } else {
    map.tempo.reset();
  }
  map.pickup = lines.front() - map.music.first > bar * 0.5 / static_cast<double>(meter);
  map.bars = std::move(lines);
}

Result<Outline> mix_checks(const TrackAudio& track) {
  Outline out;
  std::vector<std::span<const float>> all;
  all.reserve(track.stems.size());
  for (const auto& stem : track.stems) all.emplace_back(stem.mono);
  out.mix = sum_signals(all);
  out.map.duration = static_cast<double>(out.mix.size()) / dsp::kRate;
  if (out.map.duration < kMinSeconds) return std::unexpected(QuorError::message(kTooShort));

  out.levels = dsp::frame_db(out.mix, kLevelWindow);
  out.peak_db = dsp::percentile(out.levels, 99.5);
  if (!(out.peak_db >= kSilentDb)) return std::unexpected(QuorError::message(kSilent));

  const double floor = out.peak_db - kMusicRangeDb;
  const auto loud = [&](double v) { return v > floor; };
  const auto first = std::ranges::find_if(out.levels, loud);
  const auto last = std::ranges::find_if(out.levels.rbegin(), out.levels.rend(), loud);
  // The peak is a level of the list, so at least that frame is loud.
  out.map.music = {static_cast<double>(first - out.levels.begin()) / kFrameRate,
                   static_cast<double>(out.levels.rend() - last - 1) / kFrameRate};
  return out;
}

Result<void> place_grid(Outline& outline, const TrackAudio& track, const beats::Curves& logits) {
  StructureMap& map = outline.map;
  const auto& [beat_logits, downbeat_logits] = logits;
  const std::vector<float> peaks = beats::peaks(beat_logits);
  const std::vector<double> candidates = beats_at_level(peaks, beat_logits, outline.mel);
  const std::vector<double> intervals = candidates.size() < 2 ? std::vector<double>{1.0} : diffs(candidates);
  const double interval = median(intervals);
  const bool accepted = trusted(candidates, beat_logits, interval, map.music);

  std::vector<std::span<const float>> tonal_stems;
  for (const auto& stem : track.stems) {
    if (stem.group != "drums" && stem.group != "fx") tonal_stems.emplace_back(stem.mono);
  }
  const std::vector<float> tonal = tonal_stems.empty() ? outline.mix : sum_signals(tonal_stems);
  outline.tonal = dsp::chroma_frames_with(tonal, false);
  outline.drums = sum_signals(group_signals(track.stems, "drums"));

  if (!accepted) {
    use_fixed_grid(map);
  } else {
    const bool drums_heard = peak_of(outline.drums) > kAudible;
    std::optional<std::span<const float>> drums;
    if (drums_heard) drums = std::span<const float>(outline.drums);
    auto grid = track_beats(candidates, beat_logits, drums, map.music.first, map.music.second);
    if (!grid) grid = fill_beats(candidates, map.music.first, map.music.second);

    std::vector<double> strengths;
    strengths.reserve(grid->times.size());
    for (double t : grid->times) strengths.push_back(internal::downbeat_strength(downbeat_logits, t));
    const BeatSeries series = beat_series(*grid, track, outline, drums_heard);
    const BarEvidence evidence = series.evidence(strengths);
    const BarStarts starts = bar_starts(grid->guessed, strengths, evidence);
    CheckedBars checked;
    if (!starts.downbeats.empty() && starts.downbeats.front() < grid->times.size())
      checked = check_bars(grid->times, grid->guessed, starts.downbeats, starts.meter, evidence);
    apply_bars(map, checked, starts.meter, interval);
  }
  if (map.bars.size() < 2) return std::unexpected(QuorError::message(kNoBars));
  return {};
}

}  // namespace internal

Result<Outline> outline_of(const TrackAudio& track, std::optional<beats::Curves> logits) {
  QUOR_TRY(auto outline, internal::mix_checks(track));
  const beats::BeatModel* model = beats::model();
  if (model == nullptr) return std::unexpected(QuorError::invalid_audio(kNoModel));
  outline.mel = model->front_end().compute(outline.mix);
  const std::size_t frames = outline.mel.size() / beats::kBands;
  beats::Curves curves;
  if (logits && logits->first.size() == frames) {
    curves = std::move(*logits);
  } else {
    auto computed = model->activations_for_mel(outline.mel);
    if (!computed) {
      return std::unexpected(
          QuorError::invalid_audio(fmt::format("beat model: {}", computed.error().display())));
    }
    curves = std::move(*computed);
  }
  QUOR_TRY_VOID(internal::place_grid(outline, track, curves));
  return outline;
}

}  // namespace quor_core::arrange
