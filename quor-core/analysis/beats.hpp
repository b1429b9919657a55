// Beat tracking: the beat model (an ONNX network read once per process), its log-mel front end
// (22,050 Hz, 50 frames a second, 128 bands), the chunked run over long signals, beat times from
// the model's activation curve (50 values a second) and the tempo those times keep.
//
//   const beats::BeatModel* model = beats::model();     // null when there is none
//   if (model) {
//     auto mel = model->front_end().compute(samples);   // 22,050 Hz mono
//     QUOR_TRY(auto curves, model->activations_for_mel(mel));
//     auto times = beats::peaks(curves.first);          // seconds
//   }
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/analysis/onnx.hpp"
#include "quor-core/audio/fft.hpp"
#include "quor-core/base/error.hpp"

namespace quor_core::beats {

inline constexpr float kFramesPerSecond = 50.0F;

// Beat times in seconds, ascending: one per run of frames that are positive and the largest
// within three frames on each side, a lone frame refined by a parabola.
[[nodiscard]] std::vector<float> peaks(std::span<const float> curve);

struct BeatTempo {
  float bpm = 0;
  float consistency = 0;  // share of intervals within 12 % of the period
};

// The tempo of beat times (seconds, ascending); none for fewer than eight beats.
[[nodiscard]] std::optional<BeatTempo> tempo_from_beats(std::span<const float> times);

inline constexpr std::size_t kFeedRate = 22050;  // samples a second of the signal beats are tracked on

struct Stretch {
  std::size_t start_seconds = 0;
  std::span<const float> samples;
};

// The `seconds`-long stretch of `samples` (at 22,050 Hz) with the most energy, on whole seconds;
// near ties keep the earlier one. A signal no longer than that is taken whole.
[[nodiscard]] Stretch liveliest(std::span<const float> samples, std::size_t seconds);

inline constexpr std::size_t kBands = 128;  // mel bands per frame

// How much the sound rises at each mel frame: the sum over the lowest `bands` bands (all by
// default) of the increase from the frame before (0 for the first frame), one value per whole
// frame of `mel` (128 values a frame).
[[nodiscard]] std::vector<float> mel_flux(std::span<const float> mel, std::size_t bands = kBands);

// The mel bands under about 230 Hz: the bass and the kick, below a piano's middle register.
inline constexpr std::size_t kLowBands = 8;

inline constexpr std::size_t kFftLength = 1024;
inline constexpr std::size_t kBins = kFftLength / 2 + 1;  // 513
inline constexpr std::size_t kHop = 441;                  // 20 ms at 22,050 Hz
inline constexpr std::size_t kChunkFrames = 1500;         // frames one run of the network takes
inline constexpr std::size_t kChunkContext = 6;           // frames of context kept off each side

// The 513 × 128 weights of the front end's mel filters, row per FFT bin (filter j of bin k at
// 128·k + j): triangles of peak 1 between 130 edges from 30 Hz to 11 kHz, linear in frequency
// below 1 kHz and logarithmic above.
[[nodiscard]] std::vector<float> mel_filterbank();

// The beat model's front end: a 1,024-point periodic Hann window every 441 samples, magnitudes
// scaled by 1/32, the mel filters and ln(1 + 1000·x). Read-only once made; one front end serves
// any number of threads.
class FrontEnd {
 public:
  FrontEnd();

  // The number of frames `compute` gives for `samples` samples: none for none, else one per 441
  // samples and one more.
  [[nodiscard]] static std::size_t frame_count(std::size_t samples) noexcept {
    return samples == 0 ? 0 : samples / kHop + 1;
  }

  // Mel frames of mono samples at 22,050 Hz, frame-major: band j of frame i at 128·i + j. Frame
  // i is centred on sample 441·i; the signal is mirrored at its edges (the edge sample not
  // repeated).
  [[nodiscard]] std::vector<float> compute(std::span<const float> samples) const;

  [[nodiscard]] const std::array<float, kFftLength>& window() const noexcept { return window_; }

 private:
  struct Filter {
    std::size_t first = 0;
    std::vector<float> weights;  // from bin `first` on; empty for a filter without weight
  };

  std::array<float, kFftLength> window_{};
  std::vector<Filter> filters_;
  std::shared_ptr<const fft::Plan> plan_;
};

// The two activation curves of the beat model, one logit per mel frame: the first marks beats,
// the second is passed on as the network gives it.
using Curves = std::pair<std::vector<float>, std::vector<float>>;

class BeatModel {
 public:
  // Loads the network with its first input fixed to f32 [1, 1500, 128]. A network that takes more
  // than one input or gives fewer than two outputs is refused; other failures are the engine's.
  [[nodiscard]] static Result<BeatModel> load(const std::filesystem::path& path);

  [[nodiscard]] const FrontEnd& front_end() const noexcept { return *front_end_; }

  // Runs the network over mel frames (128 values each; a trailing partial frame is ignored) in
  // chunks of 1,500 frames that share 12 frames of context, on the data-parallel pool. Fails with
  // the error of the last failing chunk.
  [[nodiscard]] Result<Curves> activations_for_mel(std::span<const float> mel) const;

  // One chunk of exactly 1,500 × 128 values; the network's first two outputs, each of at least
  // 1,494 values.
  [[nodiscard]] Result<Curves> run_chunk(std::span<const float> chunk) const;

 private:
  BeatModel(onnx::Network network, std::string input);
  onnx::Network network_;
  std::string input_;
  std::shared_ptr<const FrontEnd> front_end_;
};

// The chunk starts `activations_for_mel` uses for `frames` mel frames (may be negative).
[[nodiscard]] std::vector<std::ptrdiff_t> chunk_starts(std::size_t frames);

// Names the beat model file the one-time load will read ("models/beats.onnx" beside the
// program, set at start-up when it exists). Without one, the environment variable
// ZELV_BEATS_MODEL names it.
void set_model_path(const std::filesystem::path& path);

// The process-wide beat model, loaded on the first call (other callers wait); null when there is
// no model or it could not be loaded. The outcome stands for the life of the process.
[[nodiscard]] const BeatModel* model();

// "missing" or "ready" before the first `model()`, "loaded" or "couldn't load" after it. Never
// loads.
[[nodiscard]] std::string_view status();

}  // namespace quor_core::beats
