/*
 * Turns 22,050 Hz audio into beat times and a tempo. Samples become log-mel frames through
 * windowed FFTs and triangular filters; a network scores those frames in overlapping chunks run in
 * parallel, and its first curve yields peaks in seconds, from which a steady period is fitted. The
 * chunk layout ties three functions together: the starts, the minimum curve length that is
 * accepted and the range copied back all assume six context frames at each end. One lazily loaded
 * model serves the whole process.
 */
#include "quor-core/analysis/beats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"

namespace quor_core::beats {

std::vector<float> peaks(std::span<const float> curve) {
  const std::size_t n = curve.size();
  std::vector<float> out;
  std::size_t i = 0;
  // The comparisons are negated so that a NaN, at the frame itself or within its window, rules the
  // frame out. The `n - 1` is sound because the loop below never calls this on an empty curve.
  const auto candidate = [&](std::size_t k) {
    if (!(curve[k] > 0.0F)) return false;
    const std::size_t lo = k >= 3 ? k - 3 : 0;
    const std::size_t hi = std::min(n - 1, k + 3);
    for (std::size_t j = lo; j <= hi; ++j)
      if (!(curve[k] >= curve[j])) return false;
    return true;
  };
  while (i < n) {
    if (!candidate(i)) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t sum = 0;
    // Neighbouring candidates must each be at least as large as the other, so a run is a flat top
    // and its mean index is the beat: frames 10 and 11 give 10.5, or 0.21 s.
    for (; i < n && candidate(i); ++i) sum += i;
    const std::size_t count = i - first;
    float position = static_cast<float>(sum) / static_cast<float>(count);
    if (count == 1 && first > 0 && first + 1 < n) {
      const float a = curve[first - 1];
      const float b = curve[first];
      const float c = curve[first + 1];
      const float w = a - 2.0F * b + c;
      // The vertex of the parabola through the three points, as an offset from the middle one.
      // Values 1, 2, 1.5 give w = -1.5 and an offset of 0.5 · (-0.5) / -1.5 ≈ 0.17 frames towards
      // the larger neighbour. A nearly flat triple is left alone, since dividing by a tiny w is
      // meaningless.
      if (std::abs(w) > 1e-6F) position += std::clamp(0.5F * (a - c) / w, -0.5F, 0.5F);
    }
    out.push_back(position / kFramesPerSecond);
  }
  return out;
}

std::vector<float> mel_flux(std::span<const float> mel, std::size_t bands) {
  const std::size_t frames = mel.size() / kBands;
  const std::size_t summed = std::min(bands, kBands);
  std::vector<float> out(frames, 0.0F);
  // Starts at 1 because frame 0 has no predecessor; it keeps the 0 it was filled with.
  for (std::size_t i = 1; i < frames; ++i) {
    float rise = 0.0F;
    for (std::size_t j = 0; j < summed; ++j)
      rise += std::max(mel[i * kBands + j] - mel[(i - 1) * kBands + j], 0.0F);
    out[i] = rise;
  }
  return out;
}

std::optional<BeatTempo> tempo_from_beats(std::span<const float> times) {
  const std::size_t n = times.size();
  if (n < 8) return std::nullopt;
  std::vector<float> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = times[k + 1] - times[k];
  std::vector<float> sorted = d;
  std::ranges::sort(sorted);
  // The median interval (the upper one for an even count) is a first estimate that a few missed or
  // doubled beats hardly move. It also belongs to `near` whenever it is positive, so the lookup
  // there never meets an empty vector.
  const float e = sorted[(n - 1) / 2];
  if (!(e > 0.0F)) return std::nullopt;
  std::vector<float> near;
  for (float v : sorted)
    if (std::abs(v - e) <= 0.12F * e) near.push_back(v);
  // `near` was filled in sorted order, so its middle element is a median again, now without the
  // outliers.
  float u = near[near.size() / 2];

  // The longest run of consecutive intervals that keep the period (the first of equal runs).
  std::size_t consistent = 0;
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  std::size_t run_start = 0;
  std::size_t run_length = 0;
  for (std::size_t k = 0; k < d.size(); ++k) {
    if (std::abs(d[k] - u) <= 0.12F * u) {
      // Counted over the whole signal, not just the longest run, and against the median period
      // before the fit below replaces `u`.
      ++consistent;
      if (run_length == 0) run_start = k;
      if (++run_length > best_length) {
        best_length = run_length;
        best_start = run_start;
      }
    } else {
      run_length = 0;
    }
  }
  if (best_length >= 4) {
    // Least squares through the run's beat times against their positions 0 … w.
    const std::size_t w = best_length;
    // A run of w intervals spans w + 1 beat times, hence the inclusive loops. The slope sxt / sxx
    // is the period: for times 0, 0.5, 1, 1.5, 2 it is 5 / 10 = 0.5 s, or 120 bpm. Fitting all the
    // times averages out the 20 ms frame grid better than any single interval could.
    double mean_x = static_cast<double>(w) / 2.0;
    double mean_t = 0;
    for (std::size_t j = 0; j <= w; ++j) mean_t += times[best_start + j];
    mean_t /= static_cast<double>(w + 1);
    double sxt = 0;
    double sxx = 0;
    for (std::size_t j = 0; j <= w; ++j) {
      const double x = static_cast<double>(j) - mean_x;
      sxt += x * (times[best_start + j] - mean_t);
      sxx += x * x;
    }
    if (sxt > 0 && sxx > 0) u = static_cast<float>(sxt / sxx);
  }
  return BeatTempo{60.0F / u, static_cast<float>(consistent) / static_cast<float>(n - 1)};
}

Stretch liveliest(std::span<const float> samples, std::size_t seconds) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  std::vector<double> energy;
  // One energy per second; a last partial second gets its own entry, summed over the samples it
  // has.
  for (std::size_t at = 0; at < n; at += kFeedRate) {
    double e = 0;
    for (std::size_t i = at; i < std::min(at + kFeedRate, n); ++i)
      e += static_cast<double>(samples[i]) * samples[i];
    energy.push_back(e);
  }
  if (energy.size() <= seconds) return {0, samples};
  double window = 0;
  for (std::size_t s = 0; s < seconds; ++s) window += energy[s];
  double best = window;
  std::size_t start = 0;
  for (std::size_t c = 1; c + seconds <= energy.size(); ++c) {
    // Slides the window by one second, adding the second that enters and dropping the one that
    // leaves, so each step costs the same whatever `seconds` is.
    window += energy[c + seconds - 1] - energy[c - 1];
    // The margin absorbs the rounding that the running sum gathers, so equal stretches don't win
    // by noise.
    if (window > best * 1.0001) {
      best = window;
      start = c;
    }
  }
  const std::size_t from = kFeedRate * start;
  // The end is clipped because the last second may be partial: with 10.5 s of signal and `seconds`
  // = 4, a start of 7 gives 3.5 s.
  return {start, samples.subspan(from, std::min(kFeedRate * (start + seconds), n) - from)};
}

std::vector<float> mel_filterbank() {
  std::array<float, kBands + 2> edges{};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Edges are evenly spaced on the mel scale and then mapped to Hz. Index 0 gives m = 0.45 and
    // 30 Hz; the two branches meet at m = 15, which is 1,000 Hz.
    const float m = 0.45F + static_cast<float>(i) * 49.427578F / 129.0F;
    edges[i] = m < 15.0F ? m * 66.666664F : 1000.0F * std::exp((m - 15.0F) * 0.068751775F);
  }
  std::vector<float> bank(kBins * kBands, 0.0F);
  for (std::size_t k = 0; k < kBins; ++k) {
    const float f = static_cast<float>(k) * 11025.0F / 512.0F;
    for (std::size_t j = 0; j < kBands; ++j) {
      const float lower = edges[j];
      const float centre = edges[j + 1];
      const float upper = edges[j + 2];
      const float rising = (f - lower) / (centre - lower);
      const float falling = (upper - f) / (upper - centre);
      // The lower of the two slopes forms the triangle, negative outside it and cut to 0 below.
      // Band 0 has edges near 30, 55.5 and 81.1 Hz, so bin 2 (43.1 Hz) weighs about 0.51 on the
      // rising side and bin 3 (64.6 Hz) about 0.65 on the falling one.
      float w = std::isnan(falling) ? rising : std::min(rising, falling);
      bank[kBands * k + j] = w > 0.0F ? w : 0.0F;
    }
  }
  return bank;
}

FrontEnd::FrontEnd() : filters_(kBands), plan_(fft::fft_plan_cache(kFftLength, false)) {
  for (std::size_t i = 0; i < kFftLength; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                         static_cast<double>(kFftLength)));
  const auto bank = mel_filterbank();
  for (std::size_t j = 0; j < kBands; ++j) {
    // `kBins` marks "no weight found yet", as it is one past the last real bin. Storing just the
    // span from first to last weighted bin spares `compute` a full 513-bin product per band.
    std::size_t first = kBins;
    std::size_t last = 0;
    for (std::size_t k = 0; k < kBins; ++k) {
      if (bank[kBands * k + j] > 0.0F) {
        first = std::min(first, k);
        last = k;
      }
    }
    if (first == kBins) continue;  // no weight: bin 0, nothing to add
    filters_[j].first = first;
    for (std::size_t k = first; k <= last; ++k) filters_[j].weights.push_back(bank[kBands * k + j]);
  }
}

std::vector<float> FrontEnd::compute(std::span<const float> x) const {
  const std::size_t n = x.size();
  const std::size_t frames = frame_count(n);
  std::vector<float> out(frames * kBands, 0.0F);
  if (frames == 0) return out;
  // The scratch buffer belongs to the call, not the object, which is what lets threads share one
  // const front end. Each frame overwrites it completely.
  fft::Buffer buffer(kFftLength);
  std::array<float, kBins> magnitude{};
  // Mirroring without repeating the edge sample has a period of 2n - 2. That is 0 for a single
  // sample, so the loop below skips the modulo then and reads index 0 throughout.
  const auto period = static_cast<std::int64_t>(2 * n) - 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto centre = static_cast<std::int64_t>(kHop * i);
    for (std::size_t t = 0; t < kFftLength; ++t) {
      std::size_t at = 0;
      if (n > 1) {
        const std::int64_t p =
            centre - static_cast<std::int64_t>(kFftLength / 2) + static_cast<std::int64_t>(t);
        std::int64_t q = p % period;
        // `%` keeps the sign of its left side, so negative positions are lifted into range before
        // folding. With n = 5 the period is 8: position -1 becomes 7 and folds to 1, and position
        // 5 folds to 3.
        if (q < 0) q += period;
        if (q >= static_cast<std::int64_t>(n)) q = period - q;
        at = static_cast<std::size_t>(q);
      }
      buffer[t] = {x[at] * window_[t], 0.0F};
    }
    plan_->execute(buffer.data());
    for (std::size_t k = 0; k < kBins; ++k) magnitude[k] = std::abs(buffer[k]) * 0.03125F;
    float* row = out.data() + kBands * i;
    for (std::size_t j = 0; j < kBands; ++j) {
      const auto& filter = filters_[j];
      if (filter.weights.empty()) continue;
      double sum = 0;
      for (std::size_t w = 0; w < filter.weights.size(); ++w)
        sum += static_cast<double>(filter.weights[w]) * magnitude[filter.first + w];
      row[j] = std::log(1.0F + 1000.0F * static_cast<float>(sum));
    }
  }
  return out;
}

std::vector<std::ptrdiff_t> chunk_starts(std::size_t frames) {
  std::vector<std::ptrdiff_t> starts;
  if (frames == 0) return starts;
  const auto t = static_cast<std::ptrdiff_t>(frames);
  const auto step = static_cast<std::ptrdiff_t>(kChunkFrames - 2 * kChunkContext);
  const auto context = static_cast<std::ptrdiff_t>(kChunkContext);
  starts.push_back(-context);
  // Starts advance by 1,488 frames, the part of a chunk left once both contexts are dropped, so
  // kept parts meet without a gap.
  for (std::ptrdiff_t s = step - context; s < t - context; s += step) starts.push_back(s);
  // Pulls the last chunk back so that its kept part ends exactly at the last frame instead of
  // running into padding. For 2,000 frames the start moves from 1482 to 506, and 506 + 1494 =
  // 2000.
  if (frames >= step + 1) starts.back() = t - static_cast<std::ptrdiff_t>(kChunkFrames - kChunkContext);
  return starts;
}

BeatModel::BeatModel(onnx::Network network, std::string input)
    : network_(std::move(network)),
      input_(std::move(input)),
      front_end_(std::make_shared<const FrontEnd>()) {}

Result<BeatModel> BeatModel::load(const std::filesystem::path& path) {
  QUOR_TRY(auto bytes, files::read_whole(path, 1ULL << 30, "That model file is too large for Zelv to read."));
  QUOR_TRY(auto graph, onnx::read_graph(bytes));
  // Checked before the network is built, because the fixed shape below is keyed by the name of
  // that single input.
  if (graph.inputs.size() != 1 || graph.outputs.size() < 2)
    return std::unexpected(
        QuorError::message("The beat model must take one input and give two curves; this network doesn't."));
  const auto shape = std::vector<std::int64_t>{1, static_cast<std::int64_t>(kChunkFrames), kBands};
  QUOR_TRY(auto network, onnx::Network::from_bytes(bytes, {.fixed = {{graph.inputs[0].name, shape}}}));
  return BeatModel(std::move(network), graph.inputs[0].name);
}

Result<Curves> BeatModel::run_chunk(std::span<const float> chunk) const {
  if (chunk.size() != kChunkFrames * kBands)
    return std::unexpected(
        QuorError::message(fmt::format("A chunk for the beat model must hold {} values; this one holds {}.",
                                       kChunkFrames * kBands, chunk.size())));
  const auto shape = std::vector<std::int64_t>{1, static_cast<std::int64_t>(kChunkFrames), kBands};
  QUOR_TRY(auto outs, network_.run({{.name = input_, .shape = shape, .values = chunk}}));
  // The merge in `activations_for_mel` reads up to index 1493, so 1,494 values are enough and
  // anything shorter would be read out of bounds.
  if (outs.size() < 2 || outs[0].values.size() < kChunkFrames - kChunkContext ||
      outs[1].values.size() < kChunkFrames - kChunkContext)
    return std::unexpected(
        QuorError::message("The beat model gave curves shorter than the chunk it was given."));
  return Curves{std::move(outs[0].values), std::move(outs[1].values)};
}

Result<Curves> BeatModel::activations_for_mel(std::span<const float> mel) const {
  const std::size_t frames = mel.size() / kBands;
  Curves curves{std::vector<float>(frames, -1000.0F), std::vector<float>(frames, -1000.0F)};
  const auto starts = chunk_starts(frames);
  std::vector<std::optional<Result<Curves>>> results(starts.size());
  const auto t = static_cast<std::ptrdiff_t>(frames);
  const parallel::Options options{.width = std::max(1U, std::thread::hardware_concurrency())};
  auto ran = parallel::for_each(starts.size(), options, [&](std::size_t c) -> Result<void> {
    // Rows outside the signal stay zero, which pads the start of the first chunk and the end of
    // the last.
    std::vector<float> chunk(kChunkFrames * kBands, 0.0F);
    for (std::size_t r = 0; r < kChunkFrames; ++r) {
      const std::ptrdiff_t frame = starts[c] + static_cast<std::ptrdiff_t>(r);
      if (frame < 0 || frame >= t) continue;
      std::copy_n(mel.begin() + frame * static_cast<std::ptrdiff_t>(kBands), kBands,
                  chunk.begin() + r * kBands);
    }
    // Each task writes just its own slot, so no lock is needed. A model failure is stored here
    // rather than returned, leaving the choice of which error to report to the loop at the end.
    results[c] = run_chunk(chunk);
    return {};
  });
  if (!ran) return std::unexpected(std::move(ran).error());
  // Merging from last to first lets the earlier chunk win where kept parts overlap. For 2,000
  // frames the second chunk fills 512 to 1999, then the first overwrites 0 to 1487.
  for (std::size_t c = starts.size(); c-- > 0;) {
    if (!results[c] || !*results[c]) continue;
    const auto& [first, second] = **results[c];
    for (std::size_t r = kChunkContext; r < kChunkFrames - kChunkContext; ++r) {
      const std::ptrdiff_t frame = starts[c] + static_cast<std::ptrdiff_t>(r);
      if (frame < 0 || frame >= t) continue;
      curves.first[static_cast<std::size_t>(frame)] = first[r];
      curves.second[static_cast<std::size_t>(frame)] = second[r];
    }
  }
  for (std::size_t c = starts.size(); c-- > 0;)
    if (results[c] && !*results[c]) return std::unexpected(std::move(*results[c]).error());
  return curves;
}

namespace {

onnx::ModelSlot<BeatModel>& slot() {
  // A function-local static is built on first use and, by the language, by one thread even when
  // several arrive together.
  static onnx::ModelSlot<BeatModel> the_slot(
      "ZELV_BEATS_MODEL", [](const std::filesystem::path& p) { return BeatModel::load(p); });
  return the_slot;
}

}  // namespace

void set_model_path(const std::filesystem::path& path) { slot().set_path(path); }

const BeatModel* model() { return slot().get(); }

std::string_view status() { return slot().status(); }

}  // namespace quor_core::beats
