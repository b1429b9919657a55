/*
 * Scores how audible an edit is at a given time. `Judge::load` reads a description, two mel
 * filterbanks and a network from one folder; `around` cuts out and downmixes the sound near the
 * time, two `FrontEnd`s turn it into log-mel views, and a logistic maps the network's number to a
 * share from 0 to 1. Loading reports its errors, while a failed scoring run just gives no answer.
 * `shared_judge` loads at most once per process, so the shipped folder has to be named before its
 * first call.
 */
#include "quor-core/cutdown/judge/judge.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numbers>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/json/error.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/dsp.hpp"
#include "quor-core/tagging/music.hpp"

namespace quor_core::cutdown::judge {

const json::Table& json_table(const JudgedJoin*) {
  // clang-format off
  static const json::Record<JudgedJoin> t = json::record<JudgedJoin>("JudgedJoin")
      .field<&JudgedJoin::at>("at")
      .field<&JudgedJoin::audibility>("audibility")
      .field<&JudgedJoin::heard>("heard");
  // clang-format on
  return t;
}

const json::Table& json_table(const JudgedEdit*) {
  // clang-format off
  static const json::Record<JudgedEdit> t = json::record<JudgedEdit>("JudgedEdit")
      .field<&JudgedEdit::line>("line")
      .field<&JudgedEdit::joins>("joins")
      .field<&JudgedEdit::start>("start")
      .field<&JudgedEdit::ending>("ending");
  // clang-format on
  return t;
}

namespace {

constexpr std::uint32_t kJudgeRate = 22050;
// Seconds kept on either side of the edit: 2.5, or 55125 samples at the judge's rate.
constexpr double kHalfWindow = 2.3 + 0.2;
constexpr std::uint64_t kNetworkCap = 1ULL << 30;

// The filterbank's floats; its size is checked before anything is read, so a huge or wrong file
// costs nothing.
Result<std::vector<float>> read_filterbank(const std::filesystem::path& path, std::size_t count,
                                           const std::string& wrong_size) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(error::io_error_at(path, ec));
  // The division ignores up to 3 trailing bytes, which is why the read below allows `count * 4 +
  // 3`. That limit also bounds the read if the file grows after this check.
  if (size / 4 != count) return std::unexpected(QuorError::internal(wrong_size));
  QUOR_TRY(auto bytes, files::read_whole(path, count * 4 + 3));
  return music_model::filterbank_from_bytes(bytes, count, wrong_size);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those are
// settled first. The bound of 9.2e18 lies just inside the 64-bit limit of about 9.223e18.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Turns the dense weight table into one short run per mel band, so `compute` only visits bins that
// can add something. The size check comes first because the loops index `values` without further
// tests.
Result<FrontEnd> FrontEnd::make(const ViewSpec& spec, std::span<const float> values,
                                const std::string& wrong_size) {
  const std::size_t bins = spec.nfft / 2 + 1;
  if (values.size() != bins * spec.mels) return std::unexpected(QuorError::internal(wrong_size));
  FrontEnd fe;
  fe.spec = spec;
  for (std::size_t j = 0; j < spec.nfft; ++j) {
    // A periodic Hann window: it divides by `nfft`, not `nfft - 1`. For 4 points it gives 0, 0.5,
    // 1, 0.5.
    fe.window.push_back(0.5F - 0.5F * std::cos(2.0F * std::numbers::pi_v<float> * static_cast<float>(j) /
                                               static_cast<float>(spec.nfft)));
  }
  for (std::size_t m = 0; m < spec.mels; ++m) {
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t k = 0; k < bins; ++k) {
      if (values[k * spec.mels + m] != 0.0F) {  // a NaN weight counts as non-zero
        if (!first) first = k;
        last = k;
      }
    }
    Band band;
    if (first) {
      band.first = *first;
      // Zeros between the first and last weight are kept, so a weight's bin is `first` plus its
      // position. A column 0, 0, 0.5, 0, 0.25, 0 gives `first` 2 and weights 0.5, 0, 0.25.
      for (std::size_t k = *first; k <= last; ++k) band.weights.push_back(values[k * spec.mels + m]);
    }
    fe.bands.push_back(std::move(band));
  }
  fe.fft = fft::fft_plan_cache(spec.nfft, false);
  return fe;
}

// Takes one windowed FFT per frame, sums its power into the mel bands in dB, then rescales the
// whole view against its loudest cell. The buffers are local and the members are only read.
std::vector<float> FrontEnd::compute(std::span<const float> samples, std::int64_t centre) const {
  const auto nfft = static_cast<std::int64_t>(spec.nfft);
  const auto hop = static_cast<std::int64_t>(spec.hop);
  const auto frames = static_cast<std::int64_t>(spec.frames);
  const std::size_t half = spec.nfft / 2;
  std::vector<float> out(spec.frames * spec.mels, 0.0F);
  fft::Buffer buffer(spec.nfft);
  std::vector<float> power(half + 1);
  const auto size = static_cast<std::int64_t>(samples.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    // Frame `frames / 2` is the one centred on `centre`; frame i is centred `(i - frames / 2) *
    // hop` samples from it. The start can be negative near the beginning of the audio, hence the
    // signed arithmetic.
    const std::int64_t start = centre - hop * (frames / 2) - nfft / 2 + i * hop;
    for (std::int64_t j = 0; j < nfft; ++j) {
      const std::int64_t at = start + j;
      const float v = at >= 0 && at < size ? samples[static_cast<std::size_t>(at)] : 0.0F;
      buffer[static_cast<std::size_t>(j)] = {v * window[static_cast<std::size_t>(j)], 0.0F};
    }
    fft->execute(buffer.data());
    for (std::size_t k = 0; k <= half; ++k) power[k] = std::norm(buffer[k]);
    for (std::size_t m = 0; m < spec.mels; ++m) {
      const Band& band = bands[m];
      // The level a weighted band reaches in silence, since 10 * log10(1e-10) is -100, so bands
      // without weight look like silent ones.
      float value = -100.0F;
      if (!band.weights.empty()) {
        float energy = 0.0F;
        for (std::size_t w = 0; w < band.weights.size() && band.first + w <= half; ++w) {
          energy += band.weights[w] * power[band.first + w];
        }
        value = 10.0F * std::log10(energy + 1e-10F);
      }
      out[static_cast<std::size_t>(i) * spec.mels + m] = value;
    }
  }
  float loudest = -std::numeric_limits<float>::infinity();
  for (float v : out) {
    if (!std::isnan(v)) loudest = std::max(loudest, v);
  }
  // The loudest cell becomes 1, one 40 dB below it 0.5, and anything 80 dB or more below it 0. If
  // all cells are equal, as in pure silence, they all become 1.
  for (float& v : out) v = std::clamp((v - loudest + 80.0F) / 80.0F, 0.0F, 1.0F);
  return out;
}

Result<Judge> Judge::load(const std::filesystem::path& folder) {
  QUOR_TRY(auto meta_bytes, files::read_text(folder / kMetaFile, kMetaCap,
                                             "The join detector's description is larger than it can be."));
  auto meta = json::read_text<Meta>(meta_bytes);
  if (!meta) return std::unexpected(json_error_text(std::move(meta).error()));
  // Refuses a description that doesn't fit the built-in view shapes before the larger files are
  // opened. The code below can then use `kWide` and `kZoom` instead of the shapes in the file.
  QUOR_TRY_VOID(accept(*meta));
  QUOR_TRY(auto wide_values, read_filterbank(folder / kWideFile, kWideFilterbankFloats,
                                             "join detector filterbank (wide) is the wrong size"));
  QUOR_TRY(auto wide,
           FrontEnd::make(kWide, wide_values, "join detector filterbank (wide) is the wrong size"));
  QUOR_TRY(auto zoom_values, read_filterbank(folder / kZoomFile, kZoomFilterbankFloats,
                                             "join detector filterbank (zoom) is the wrong size"));
  QUOR_TRY(auto zoom,
           FrontEnd::make(kZoom, zoom_values, "join detector filterbank (zoom) is the wrong size"));

  QUOR_TRY(auto bytes, files::read_whole(folder / kNetworkFile, kNetworkCap));
  QUOR_TRY(auto graph, onnx::read_graph(bytes));
  if (graph.inputs.size() != 2) {
    return std::unexpected(
        QuorError::message("The join detector's network doesn't take the two views it should."));
  }
  // The inputs are told apart by position, wide first and zoom second; their names come from the
  // graph and are kept for each run.
  const std::string wide_input = graph.inputs[0].name;
  const std::string zoom_input = graph.inputs[1].name;
  QUOR_TRY(auto network,
           onnx::Network::from_bytes(bytes, {.fixed = {{wide_input,
                                                        {1, 1, static_cast<std::int64_t>(kWide.frames),
                                                         static_cast<std::int64_t>(kWide.mels)}},
                                                       {zoom_input,
                                                        {1, 1, static_cast<std::int64_t>(kZoom.frames),
                                                         static_cast<std::int64_t>(kZoom.mels)}}}}));
  return Judge(std::move(network), wide_input, zoom_input, std::move(wide), std::move(zoom), meta->line);
}

Result<float> Judge::logit(std::span<const float> wide, std::span<const float> zoom) const {
  // The shapes passed below are constants, so a span of another length would contradict them.
  if (wide.size() != kWide.frames * kWide.mels || zoom.size() != kZoom.frames * kZoom.mels) {
    return std::unexpected(
        QuorError::message("A view for the join detector has the wrong number of values."));
  }
  const onnx::Input inputs[] = {
      {.name = wide_input_,
       .shape = {1, 1, static_cast<std::int64_t>(kWide.frames), static_cast<std::int64_t>(kWide.mels)},
       .values = wide},
      {.name = zoom_input_,
       .shape = {1, 1, static_cast<std::int64_t>(kZoom.frames), static_cast<std::int64_t>(kZoom.mels)},
       .values = zoom},
  };
  const auto& outputs = network_.graph().outputs;
  // Checked from the graph's declaration, before the cost of a run.
  if (outputs.empty() || outputs.front().element_type != onnx::kFloat) {
    return std::unexpected(QuorError::internal("the join detector's answer isn't 32-bit floats"));
  }
  QUOR_TRY(auto ran, network_.run(inputs));
  if (ran.empty() || ran.front().values.empty()) {
    return std::unexpected(QuorError::internal("the join detector gave no answer"));
  }
  return ran.front().values.front();
}

std::optional<float> Judge::audibility(std::span<const float> mono, std::int64_t centre) const {
  const auto wide = wide_.compute(mono, centre);
  const auto zoom = zoom_.compute(mono, centre);
  const auto l = logit(wide, zoom);
  if (!l) return std::nullopt;
  // The logistic function: 0 gives 0.5, 2 gives about 0.88, and large negative values approach 0.
  return 1.0F / (1.0F + std::exp(-*l));
}

std::optional<float> Judge::at_time(std::span<const float> stereo, std::uint32_t rate, double t) const {
  auto heard = around(stereo, rate, t);
  if (!heard) return std::nullopt;
  return audibility(heard->mono, heard->centre);
}

std::optional<Around> around(std::span<const float> stereo, std::uint32_t rate, double t) {
  // Counts whole stereo frames; an odd sample at the end is ignored.
  const std::size_t frames = stereo.size() / 2;
  if (frames == 0 || rate == 0) return std::nullopt;
  const double r = rate;
  // The argument order matters: `std::max` returns its first argument when the comparison is
  // false, so a NaN time survives to the check below. With 0.0 first it would turn into 0.
  const double first_f = std::max(std::floor((t - kHalfWindow) * r), 0.0);
  const double last_f = std::max(std::ceil((t + kHalfWindow) * r), 0.0);
  if (std::isnan(first_f) || std::isnan(last_f)) return std::nullopt;
  // Compared as doubles before the cast, because a far-off time may not fit in `std::size_t`.
  const auto first = first_f >= static_cast<double>(frames) ? frames : static_cast<std::size_t>(first_f);
  const auto last = last_f >= static_cast<double>(frames) ? frames : static_cast<std::size_t>(last_f);
  if (first >= last) return std::nullopt;
  Around out;
  out.mono.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) out.mono.push_back((stereo[2 * i] + stereo[2 * i + 1]) * 0.5F);
  if (rate != kJudgeRate) out.mono = arrange::dsp::resample_poly(out.mono, kJudgeRate, rate);
  // Measured from the first frame kept, so clipping at the start is accounted for. At 44100 Hz, t
  // = 10 keeps frames from 330750 (7.5 s) and gives 55125; t = 1 keeps them from 0 and gives
  // 22050. A time shortly before the audio gives a negative centre, which `compute` handles as
  // silence.
  out.centre = saturate(numbers::round_half_away((t - static_cast<double>(first) / r) * kJudgeRate));
  return out;
}

namespace {

struct ShippedFolder {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
};

ShippedFolder& shipped() {
  static ShippedFolder s;
  return s;
}

// Looks for the network file alone. A folder that lacks one of the others is still chosen, and the
// load then fails.
bool holds_network(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto st = std::filesystem::status(folder / kNetworkFile, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

void set_shipped_folder(const std::filesystem::path& folder) {
  ShippedFolder& s = shipped();
  const std::lock_guard lock(s.mutex);
  s.folder = folder;
}

namespace internal {

std::optional<std::filesystem::path> judge_folder() {
  // Only the exact text "0" turns the judge off; an empty or any other value leaves it on.
  if (const char* off = std::getenv("ZELV_JUDGE"); off != nullptr && std::string_view(off) == "0") {
    return std::nullopt;
  }
  std::vector<std::filesystem::path> named;
  if (auto dir = music_model::model_dir()) named.push_back(std::move(*dir));
  if (const char* dir = std::getenv("ZELV_MUSIC_DIR"); dir != nullptr && *dir != '\0')
    named.emplace_back(dir);
  {
    // The lock covers just the copy of the path and is released before the folders are looked up
    // on disk.
    ShippedFolder& s = shipped();
    const std::lock_guard lock(s.mutex);
    if (s.folder) named.push_back(*s.folder);
  }
  // The order of `named` is the order of preference, and the first match ends the search.
  for (auto& folder : named) {
    if (holds_network(folder)) return std::move(folder);
  }
  return std::nullopt;
}

}  // namespace internal

const Judge* shared_judge() {
  static std::once_flag once;
  static std::optional<Judge> judge;
  // The outcome is final either way: after a failed load or a missing folder, later calls get null
  // without another try. The judge sits in a static, so the returned pointer stays valid and
  // callers don't own it.
  std::call_once(once, [] {
    const auto folder = internal::judge_folder();
    if (!folder) return;
    if (auto loaded = Judge::load(*folder)) judge.emplace(std::move(*loaded));
  });
  return judge ? &*judge : nullptr;
}

}  // namespace quor_core::cutdown::judge
