/*
 * Measures a file's sound as its blocks arrive and turns the running sums into one feature record
 * at the end. Each block goes to the analyser, then is averaged to mono; the mono samples drive
 * the 10 ms energy steps, the chroma and the 4096-sample spectral frames, and also fill the beat
 * feed. Finishing moves the chroma, the analyser and any feed it uses out of the object, so it can
 * run only once. Its order matters: punch comes before tempo, the classifier's verdict before the
 * beats, and the onset tempo before the beat model, which may replace it.
 */
#include "quor-core/analysis/features_accumulator.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <string_view>
#include <utility>

#include "quor-core/analysis/beats.hpp"
#include "quor-core/analysis/key.hpp"
#include "quor-core/analysis/tempo.hpp"
#include "quor-core/base/numbers.hpp"

namespace quor_core::features {
namespace {

// The header fixes band_map_ at 2048 entries, half of this, and analyse_frame indexes it up to
// kFft / 2 - 1, so the two must change together.
constexpr std::size_t kFft = 4096;
constexpr std::size_t kMaxEnvelope = 48000;  // 480 s of 10 ms steps
// Frames don't overlap, so this is 20,480,000 samples, about 464 s at 44,100 Hz. Later audio no
// longer reaches the spectral sums.
constexpr std::size_t kMaxSpectralFrames = 5000;
// Each byte covers four 10 ms steps, so the stored onsets end after 120 s.
constexpr std::size_t kMaxOnsetBytes = 3000;
// Real bands are 0 to 15, so 255 can't be mistaken for one.
constexpr std::uint8_t kNoBand = 255;
constexpr std::size_t kBeatFeedLimit = 2646000;  // 120 s at 22,050 Hz
constexpr std::size_t kLoopFeed = 529200;        // 24 s at 22,050 Hz
constexpr std::size_t kBeatWindowSeconds = 29;
constexpr float kGuessFloor = 0.12F;

// Used for the text of an unsure verdict; groups without a name of their own read as "FX".
std::string_view display_name(lexicon::Group g) {
  switch (g) {
    case lexicon::Group::Drums: return "Drums";
    case lexicon::Group::Bass: return "Bass";
    case lexicon::Group::Guitars: return "Guitars";
    case lexicon::Group::Keys: return "Keys";
    case lexicon::Group::Synths: return "Synths";
    case lexicon::Group::StringsBrass: return "Strings and Brass";
    case lexicon::Group::Vocals: return "Vocals";
    case lexicon::Group::Fx:
    case lexicon::Group::Reference:
    case lexicon::Group::Unknown: break;
  }
  return "FX";
}

// The tagger outputs the ear strip keeps, in its order.
constexpr std::array<std::size_t, 40> kEarOutputs{
    0,   27,  36,  62,  63,  65,  92,  137, 142, 158, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170,
    171, 172, 173, 174, 175, 176, 177, 183, 407, 408, 426, 436, 459, 467, 481, 494, 504, 511, 513, 520};

// The result is a whole number from 0 to 255, so the caller's cast to a byte stays in range.
float clamp_byte(double v) { return static_cast<float>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

// A rate of 0 is measured as 1 Hz to keep the divisions defined, and the energy step is at least
// one sample. At 44,100 Hz the step is 441 samples; at 22,050 Hz, 220.5 rounds to 221. hop_ reads
// rate_, so rate_ must stay declared before it.
FeatureAccumulator::FeatureAccumulator(std::uint32_t sample_rate, BeatMode mode)
    : sample_rate_(sample_rate),
      rate_(sample_rate == 0 ? 1.0F : static_cast<float>(sample_rate)),
      mode_(mode),
      hop_(
          std::max<std::size_t>(1, static_cast<std::size_t>(std::round(static_cast<double>(rate_) / 100.0)))),
      plan_(fft::fft_plan_cache(kFft, false)),
      window_(kFft),
      buffer_(kFft),
      chroma_(std::in_place, sample_rate),
      analyser_(std::in_place, sample_rate) {
  // A Hann window, 0 at the first sample and 1 at sample 2048, which limits the leakage from
  // cutting the sound into frames.
  for (std::size_t i = 0; i < kFft; ++i)
    window_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFft));
  // Clearing frame_ keeps this capacity, so filling it sample by sample doesn't allocate again.
  frame_.reserve(kFft);
  // Sixteen logarithmic bands from 30 Hz to 16 kHz.
  for (std::size_t k = 0; k < band_map_.size(); ++k) {
    const double f = static_cast<double>(k) * rate_ / kFft;
    // Each band spans a factor of about 1.48 in frequency. For 1000 Hz, ln(33.3) / ln(533.3) * 16
    // is 8.9, so band 8. The lower limit is tested first because bin 0 would take the logarithm of
    // zero, and the cap of 15 guards against rounding just below 16 kHz.
    band_map_[k] = f < 30.0 || f >= 16000.0
                       ? kNoBand
                       : static_cast<std::uint8_t>(std::min(
                             15.0, std::floor(std::log(f / 30.0) / std::log(16000.0 / 30.0) * 16.0)));
  }
}

FeatureAccumulator FeatureAccumulator::with_beats(std::uint32_t sample_rate, BeatMode mode) {
  FeatureAccumulator acc(sample_rate, mode);
  // With the mode off the model isn't even asked for. Without a feed, find_beats returns early and
  // the tempo comes from the onsets alone.
  if (mode != BeatMode::Off && beats::model() != nullptr) {
    acc.beat_feed_.emplace();
    // No resampler means the file is already at the feed's rate; push_interleaved then copies the
    // mono samples straight in.
    if (sample_rate != beats::kFeedRate)
      acc.resampler_.emplace(std::max<std::uint32_t>(sample_rate, 1),
                             static_cast<std::uint32_t>(beats::kFeedRate), 1);
  }
  return acc;
}

std::vector<std::uint8_t> beat_bytes(std::span<const float> logits) {
  std::vector<std::uint8_t> out(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) {
    // The logistic function turns a logit into a probability: logit 0 gives 127.5, stored as 128,
    // and logit -2 gives 30.4, stored as 30.
    const double p = 255.0 / (1.0 + std::exp(-static_cast<double>(logits[i])));
    out[i] = static_cast<std::uint8_t>(std::clamp(numbers::round_half_away(p), 0.0, 255.0));
  }
  return out;
}

void from_scores(std::span<const float> scores, const Tagging& tagging, SoundFeatures& out) {
  // The size checks here and below match the highest index read, 282 for the cues and 520 for the
  // ear strip, so a shorter score list leaves those fields as they were.
  if (scores.size() >= 283) {
    // Seven neighbouring outputs, kept to four decimals. They are appended, so `out` should arrive
    // with no cues in it.
    for (std::size_t i = 276; i <= 282; ++i)
      out.mood_cues.push_back(
          static_cast<float>(numbers::round_half_away(static_cast<double>(scores[i]) * 10000.0) / 10000.0));
  }
  if (tagging.strongest) {
    for (auto& [label, score] : tagging.strongest(scores, 5)) {
      out.heard.push_back(
          Heard{std::move(label),
                static_cast<float>(numbers::round_half_away(static_cast<double>(score) * 100.0) / 100.0)});
      // Holds the limit of five even if the callback returns more than it was asked for.
      if (out.heard.size() == 5) break;
    }
  }
  if (scores.size() >= 521) {
    out.ear.reserve(kEarOutputs.size());
    for (std::size_t i : kEarOutputs) {
      // The square root spreads out low scores, which would otherwise crowd near zero: 0.04
      // becomes 51 rather than 10.
      const double v = std::sqrt(std::clamp(static_cast<double>(scores[i]), 0.0, 1.0)) * 255.0;
      out.ear.push_back(static_cast<std::uint8_t>(std::clamp(numbers::round_half_away(v), 0.0, 255.0)));
    }
  }
}

void FeatureAccumulator::push_interleaved(std::span<const float> samples, std::size_t channels) {
  // The analyser gets the interleaved block because the stereo width can't be measured after the
  // mix to mono.
  analyser_->push_interleaved(samples, channels);
  if (channels == 0) channels = 1;
  const std::size_t frames = samples.size() / channels;
  frames_ += frames;
  const float scale = 1.0F / static_cast<float>(channels);
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = samples[f * channels + c];
      // A NaN let through would stay in the running sums for the rest of the file. A skipped
      // sample still counts in the divisor, so a stereo frame of 0.6 and NaN gives 0.3.
      if (std::isfinite(v)) sum += v;
    }
    mono_[f] = sum * scale;
  }
  for (float x : mono_) push_mono(x);
  // The limit is checked once a block, so the feed may pass it by a block; finishing cuts it.
  if (beat_feed_ && beat_feed_->size() < kBeatFeedLimit) {
    if (resampler_) {
      // Only what the feed still takes, and a little over: a file stating a rate of a few hertz
      // would otherwise make hundreds of megabytes of each block.
      const std::uint64_t wanted =
          numbers::rescale(kBeatFeedLimit - beat_feed_->size(), beats::kFeedRate, sample_rate_) + 64;
      // Samples cut here are lost to the beat feed only; the energy, chroma and spectral stages
      // have already taken the whole block.
      resampler_->push(std::span<const float>(mono_).first(std::min<std::size_t>(mono_.size(), wanted)),
                       *beat_feed_);
    } else {
      beat_feed_->insert(beat_feed_->end(), mono_.begin(), mono_.end());
    }
  }
}

void FeatureAccumulator::push_mono(float x) {
  // Pre-emphasis weakens slow movement and keeps attacks: a constant 0.5 leaves only 0.015. The
  // previous sample is kept across calls, so block boundaries leave no mark on the energies.
  const float d = x - 0.97F * previous_sample_;
  previous_sample_ = x;
  energy_sum_ += static_cast<double>(d) * d;
  // A last step with fewer than hop_ samples never gets here and is dropped.
  if (++energy_count_ == hop_) {
    if (onset_envelope_.size() < kMaxEnvelope) {
      // The small addend keeps the logarithm finite. Digital silence gives about -23.03, just
      // under the starting value of -23, so a silent opening makes no onset while a loud first
      // step does.
      const float e = std::log(static_cast<float>(energy_sum_ / static_cast<double>(energy_count_)) + 1e-10F);
      // Only rises in level count as onsets; falls become 0. Both vectors grow together, so their
      // lengths stay equal and either gives the measured length in steps.
      onset_envelope_.push_back(std::max(e - previous_log_energy_, 0.0F));
      log_energy_.push_back(e);
      previous_log_energy_ = e;
    }
    energy_sum_ = 0;
    energy_count_ = 0;
  }
  chroma_->push(x);
  if (spectral_frames_ < kMaxSpectralFrames) {
    // A partial frame left at the end is not analysed, except by tone_of_short_file when the file
    // never filled one.
    frame_.push_back(x);
    if (frame_.size() == kFft) {
      analyse_frame();
      frame_.clear();
    }
  }
}

// Needs frame_ to hold exactly kFft samples. Adds one frame to the spectral sums, first by bin
// power and then by spectral peaks for the pitch classes.
void FeatureAccumulator::analyse_frame() {
  for (std::size_t i = 0; i < kFft; ++i) buffer_[i] = {frame_[i] * window_[i], 0.0F};
  plan_->execute(buffer_.data());
  ++spectral_frames_;
  const double width = static_cast<double>(rate_) / kFft;
  double log_sum = 0;
  double linear_sum = 0;
  std::size_t counted = 0;
  std::array<double, kFft / 2 + 1> magnitude{};
  // Bin 0 is left out, so a constant offset in the recording doesn't count as low-frequency power.
  for (std::size_t k = 1; k < kFft / 2; ++k) {
    const double p = std::norm(buffer_[k]);
    magnitude[k] = std::sqrt(static_cast<float>(p));
    const double f = static_cast<double>(k) * width;
    // The three ranges leave gaps at 120 to 250 Hz and 3500 to 5000 Hz that count only in total_,
    // so the shares needn't add up to 1.
    if (f < 120.0) low_ += p;
    if (f >= 250.0 && f < 3500.0) voice_ += p;
    if (f > 5000.0) high_ += p;
    total_ += p;
    // Divided by total_ at the end, this gives the power-weighted mean frequency, the centroid.
    weighted_ += f * p;
    if (band_map_[k] != kNoBand) band_powers_[band_map_[k]] += p;
    if (f > 40.0 && f < 12000.0) {
      // The addend keeps an empty bin from sending the logarithm to minus infinity.
      log_sum += std::log(p + 1e-12);
      linear_sum += p + 1e-12;
      ++counted;
    }
  }
  // These bounds keep both neighbours inside the bins filled above.
  for (std::size_t k = 2; k <= kFft / 2 - 2; ++k) {
    const double f = static_cast<double>(k) * width;
    if (f < 100.0 || f >= 2500.0) continue;
    const double m = magnitude[k];
    // Strict on the left and loose on the right, so a peak shared by two equal bins counts once,
    // at the lower one.
    if (!(m > 1e-6 && m > magnitude[k - 1] && m >= magnitude[k + 1])) continue;
    const double a = std::log(magnitude[k - 1] + 1e-12);
    const double b = std::log(m + 1e-12);
    const double c = std::log(magnitude[k + 1] + 1e-12);
    const double den = a - 2 * b + c;
    // A parabola through the three log magnitudes places the peak between bins. Logs of -1, 0 and
    // -0.5 give an offset of 0.17, towards the louder right side. A nearly flat top would divide
    // by almost zero, so it gets no offset.
    const double offset = std::abs(den) > 1e-9 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    // Note numbers on the MIDI scale, where 440 Hz is 69. The remainder by 12 makes A class 9 and
    // C class 0.
    const double note = 12.0 * std::log2((static_cast<double>(k) + offset) * width / 440.0) + 69.0;
    const double r = std::round(note);
    // Peaks near the middle between two semitones are ambiguous and dropped: 69.45 is skipped,
    // 69.3 counts as 69.
    if (std::abs(note - r) >= 0.4) continue;
    auto pc = static_cast<long>(std::fmod(r, 12.0));
    if (pc < 0) pc += 12;
    pitch_classes_[static_cast<std::size_t>(pc)] += m;
  }
  if (counted > 0) {
    const double n = static_cast<double>(counted);
    // Geometric mean over arithmetic mean: 1 when the bins are equal, near 0 when a few dominate.
    // Powers 1 and 4 give 2 / 2.5 = 0.8.
    const double flat = std::exp(log_sum / n) / (linear_sum / n);
    if (linear_sum > 1e-9) {
      flatness_sum_ += flat;
      ++flatness_count_;
    }
    // Takes back the addend of each bin, so noise_like compares the frames by their real power.
    const double in_band = linear_sum - n * 1e-12;
    if (in_band > 0) frame_flatness_.emplace_back(static_cast<float>(flat), in_band);
  }
}

namespace {

// Activity and punch from the 10 ms energies above -60 dB.
void activity_and_punch(std::span<const float> log_energy, SoundProfile& profile) {
  std::vector<float> kept;
  // The limit is the natural logarithm of 1e-6, which is -60 dB in power.
  for (float e : log_energy)
    if (e > -13.815511F) kept.push_back(e);
  profile.active =
      static_cast<float>(kept.size()) / static_cast<float>(std::max<std::size_t>(log_energy.size(), 1));
  // Under ten kept steps, 0.1 s of sound, the percentiles would mean little and punch_db keeps its
  // default.
  if (kept.size() >= 10) {
    std::ranges::sort(kept, [](float a, float b) { return std::strong_order(a, b) < 0; });
    const std::size_t k = kept.size() - 1;
    // The 97th percentile less the median, so one stray peak doesn't decide it. The factor is 10 /
    // ln 10, from natural logarithms to dB: a difference of 2 is 8.7 dB.
    profile.punch_db = (kept[static_cast<std::size_t>(0.97 * static_cast<double>(k))] -
                        kept[static_cast<std::size_t>(0.5 * static_cast<double>(k))]) *
                       4.342945F;
  }
}

// How much one pitch class stands out (0 when all are even, 1 when one has it all).
void tonality(const std::array<double, 12>& pitch_classes, SoundProfile& profile) {
  double classes = 0;
  double strongest = 0;
  for (double v : pitch_classes) {
    classes += v;
    strongest = std::max(strongest, v);
  }
  // Rescales the strongest share from 1/12..1 to 0..1: a share of one half gives 0.45. With no
  // peaks counted, the default stays.
  if (classes > 1e-12) profile.tonal = static_cast<float>((strongest / classes - 1.0 / 12.0) / (11.0 / 12.0));
}

// The tone curve: each band's share of the power in tenths of a dB, at least -60; none for silence.
std::vector<float> tone_curve(const std::array<double, 16>& band_powers) {
  std::vector<float> tone;
  double bands_total = 0;
  for (double v : band_powers) bands_total += v;
  // Shares make the curve independent of loudness. A band with 30% of the power reads -5.2, an
  // empty one -60.
  if (bands_total > 1e-12) {
    for (double v : band_powers)
      tone.push_back(static_cast<float>(
          std::round(10.0 * std::max(10.0 * std::log10(std::max(v / bands_total, 1e-6)), -60.0)) / 10.0));
  }
  return tone;
}

// Whether the sound is noise: its frames within 50 dB of the loudest are flat on average.
bool noise_like(std::span<const std::pair<float, double>> frame_flatness) {
  if (frame_flatness.empty()) return false;
  double loudest = 0;
  for (const auto& [flat, power] : frame_flatness) loudest = std::max(loudest, power);
  double sum = 0;
  std::size_t count = 0;
  for (const auto& [flat, power] : frame_flatness) {
    // Quiet frames are left out so that hiss in the pauses can't make a pitched sound look like
    // noise. The loudest frame always passes.
    if (power >= 1e-5 * loudest) {
      sum += flat;
      ++count;
    }
  }
  return count > 0 && sum / static_cast<double>(count) > 0.45;
}

// The onset envelope as bytes, the peak of every four steps.
std::vector<std::uint8_t> onset_bytes(std::span<const float> envelope) {
  // Rounds up, so ten steps make three bytes and the last one covers just two steps.
  std::vector<std::uint8_t> onsets(std::min((envelope.size() + 3) / 4, kMaxOnsetBytes));
  for (std::size_t j = 0; j < onsets.size(); ++j) {
    float top = 0.0F;
    for (std::size_t i = 4 * j; i < std::min(4 * j + 4, envelope.size()); ++i)
      top = std::max(top, envelope[i]);
    // A rise of 2 in log energy is stored as 50; from 10.2 upwards the byte stays at 255.
    onsets[j] = static_cast<std::uint8_t>(clamp_byte(static_cast<double>(top) * 25.0));
  }
  return onsets;
}

// The analyser's loudest blocks for the tagger, loudest first, at most `max_blocks`; the
// descriptors keep none.
std::vector<std::vector<float>> loudest_blocks(analysis::Descriptors& descriptors, std::size_t max_blocks) {
  std::vector<analysis::LoudBlock> loud = std::move(descriptors.loud_blocks);
  // A moved-from vector has no promised content, so it is emptied explicitly before the
  // descriptors go on to the classifier.
  descriptors.loud_blocks = {};
  // Stable, so blocks of equal level stay in the order the analyser gave them.
  std::ranges::stable_sort(loud, [](const analysis::LoudBlock& a, const analysis::LoudBlock& b) {
    return std::strong_order(a.rms, b.rms) > 0;
  });
  if (loud.size() > max_blocks) loud.resize(max_blocks);
  std::vector<std::vector<float>> blocks;
  for (auto& block : loud) blocks.push_back(std::move(block.samples));
  return blocks;
}

// The group the classifier names by ear, when it is sure enough; its reason (or why it isn't
// sure) goes into `out`.
std::optional<lexicon::Group> name_by_ear(const Tagging& tagging, const analysis::Descriptors& descriptors,
                                          const std::optional<std::vector<float>>& scores,
                                          SoundFeatures& out) {
  if (!tagging.classify) return std::nullopt;
  std::optional<std::span<const float>> given;
  if (scores) given = std::span<const float>(*scores);
  auto verdict = tagging.classify(descriptors, given);
  if (!verdict) return std::nullopt;
  // An unsure verdict leaves a reason but no guess, and the empty result also keeps beats off in
  // DrumsOnly mode.
  if (!verdict->best_score || *verdict->best_score < kGuessFloor) {
    out.reason = "Not clear enough to name; nearest is " + std::string(display_name(verdict->group));
    return std::nullopt;
  }
  out.reason = verdict->reason;
  out.guess = classify::Classification{.group = verdict->group,
                                       .instrument = std::nullopt,
                                       .confidence = verdict->confidence,
                                       .source = classify::LabelSource::Audio,
                                       .matched = std::nullopt};
  return verdict->group;
}

// Whether beats are looked for: always in music of six seconds or more, in drums named as such
// with some punch, in loops of 1.5 to 60 seconds.
bool beats_wanted(BeatMode mode, std::size_t steps, std::optional<lexicon::Group> named, float punch_db) {
  const float seconds = static_cast<float>(steps) / 100.0F;
  switch (mode) {
    case BeatMode::Music: return steps >= 600;
    // An empty `named` never equals Drums, so without a sure verdict this is false.
    case BeatMode::DrumsOnly: return named == lexicon::Group::Drums && steps >= 600 && punch_db >= 6.0F;
    case BeatMode::Off: return false;
    case BeatMode::Loop: return seconds >= 1.5F && seconds <= 60.0F;
  }
  return false;
}

}  // namespace

// Adds to band_powers_ only, so the low, voice and high shares and the centroid of such a file
// stay 0.
void FeatureAccumulator::tone_of_short_file() {
  for (std::size_t i = 0; i < kFft; ++i)
    buffer_[i] = {i < frame_.size() ? frame_[i] * window_[i] : 0.0F, 0.0F};
  plan_->execute(buffer_.data());
  for (std::size_t k = 1; k < kFft / 2; ++k)
    if (band_map_[k] != kNoBand) band_powers_[band_map_[k]] += std::norm(buffer_[k]);
}

// The beat model (when there is a feed for it) is found even when beats aren't wanted.
void FeatureAccumulator::find_beats(bool wanted, SoundFeatures& out) {
  const beats::BeatModel* model = beat_feed_ ? beats::model() : nullptr;
  if (!wanted || model == nullptr) return;
  // The feed is taken out of the object, so beat_feed_size() reads 0 from here on.
  std::vector<float> feed = std::move(*beat_feed_);
  beat_feed_.reset();
  if (feed.size() < kBeatFeedLimit && resampler_) resampler_->produce(feed, true);
  if (feed.size() > kBeatFeedLimit) feed.resize(kBeatFeedLimit);
  if (mode_ == BeatMode::Loop && !feed.empty() && feed.size() < kLoopFeed) {
    const std::size_t once = feed.size();
    while (feed.size() < kLoopFeed)
      feed.insert(feed.end(), feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(once));
  }
  const beats::Stretch window = beats::liveliest(feed, kBeatWindowSeconds);
  const auto mel = model->front_end().compute(window.samples);
  if (auto curves = model->activations_for_mel(mel)) {
    // The stored curve begins at the chosen window, not at the start of the file, so its position
    // has to be kept with it.
    out.beats_from = static_cast<std::uint16_t>(window.start_seconds);
    // The model's tempo replaces the one from the onsets only when it finds one; otherwise the
    // earlier estimate stands.
    if (auto tempo = tempo_from_activations(curves->first, curves->second, beats::mel_flux(mel),
                                            beats::mel_flux(mel, beats::kLowBands)))
      out.tempo = tempo;
    out.beats = beat_bytes(curves->first);
  }
}

Finished FeatureAccumulator::finish_with_tags(std::size_t max_blocks) && {
  SoundFeatures out;
  SoundProfile& profile = out.profile;
  // Comes first because the onset tempo and the beat decision both read punch_db.
  activity_and_punch(log_energy_, profile);
  tonality(pitch_classes_, profile);
  if (flatness_count_ > 0)
    profile.noisiness = static_cast<float>(flatness_sum_ / static_cast<double>(flatness_count_));

  // A file shorter than one spectral frame still gets a tone curve from its zero-padded samples.
  if (spectral_frames_ == 0 && frame_.size() >= 256) tone_of_short_file();
  out.tone = tone_curve(band_powers_);

  const chroma::Reading reading = std::move(*chroma_).finish();
  chroma_.reset();
  // 100 is the number of envelope steps in a second.
  out.tempo = tempo_from_onsets(onset_envelope_, 100.0F, profile.punch_db);
  // Keys are only looked for in sounds with some pitch that are not noise.
  if (profile.tonal >= 0.02F && !noise_like(frame_flatness_)) {
    if (auto found = chroma::estimate_key(reading)) {
      out.key = std::move(found->estimate);
      out.chroma = reading.bands();
    }
  }
  out.onsets = onset_bytes(onset_envelope_);

  // The analyser's descriptors, and its loudest blocks for the tagger.
  analysis::Descriptors descriptors = std::move(*analyser_).finish();
  analyser_.reset();
  std::vector<std::vector<float>> blocks = loudest_blocks(descriptors, max_blocks);
  // Its callbacks are all empty, so the checks below need no separate case for a missing tagging.
  static const Tagging kNone;
  const Tagging& tagging = tagging_ != nullptr ? *tagging_ : kNone;
  std::optional<std::vector<float>> scores;
  // A `max_blocks` of 0 leaves no blocks, so the tagger isn't called and the classifier works from
  // the descriptors alone.
  if (!blocks.empty() && tagging.tag_blocks) scores = tagging.tag_blocks(blocks, sample_rate_);
  // Frees the sample copies before the beat model runs.
  blocks.clear();
  // Has to come before the beats, since DrumsOnly mode depends on the group named here.
  const auto named = name_by_ear(tagging, descriptors, scores, out);

  // Beats, when the mode allows them and the model is there.
  find_beats(beats_wanted(mode_, onset_envelope_.size(), named, profile.punch_db), out);

  if (scores) from_scores(*scores, tagging, out);

  // The floor keeps silence from dividing by zero; its shares and centroid come out as 0.
  const double power = std::max(total_, 1e-12);
  profile.low = static_cast<float>(low_ / power);
  profile.voice = static_cast<float>(voice_ / power);
  profile.high = static_cast<float>(high_ / power);
  profile.centroid_hz = static_cast<float>(weighted_ / power);
  profile.width = descriptors.width;
  return Finished{std::move(out), std::move(scores)};
}

}  // namespace quor_core::features
