// The inputs of a null test: one opened mix or stem delivering interleaved frames at a chosen rate
// (filled and drained in turns, so its memory doesn't grow with the file), added into running sums
// with the channel layouts matched; and the search for the offset at which the stems' sum lines
// up best with the mix.
//
//   QUOR_TRY(auto mix, nulltest::Stream::open(mix_path, false, 0));
//   QUOR_TRY(auto stem, nulltest::Stream::open(stem_path, true, mix.rate()));
//   QUOR_TRY_VOID(stem.fill(chunk));
//   stem.add_into(sums, mix.channels(), chunk);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/sample_source.hpp"
#include "quor-core/base/error.hpp"

namespace quor_core::delivery::nulltest {

class Stream {
 public:
  // Opens `path`; with `resample` and a `target_rate` other than the file's own, its frames come
  // out at the target rate. Errors: those of sniffing and opening, with the file's name in front
  // of those that don't name it; Message "{} doesn't say its sample rate." (the file's name) for a
  // header without a rate.
  [[nodiscard]] static Result<Stream> open(const std::filesystem::path& path, bool resample,
                                           std::uint32_t target_rate);

  // Reads until the stream has ended or holds at least `at_least` frames not yet taken. Errors:
  // those of decoding, named like those of `open`; Message naming the file when it holds a sample
  // that isn't a number.
  [[nodiscard]] Result<void> fill(std::size_t at_least);

  // Adds up to `at_most` waiting frames into `sums` (interleaved, `k` channels), frame f of the
  // stream into frame f of the sums, and takes them; returns how many.
  std::size_t add_into(std::span<double> sums, std::size_t k, std::size_t at_most);

  [[nodiscard]] std::size_t channels() const noexcept { return channels_; }
  [[nodiscard]] std::uint32_t rate() const noexcept { return rate_; }
  [[nodiscard]] bool ended() const noexcept { return ended_; }
  [[nodiscard]] std::size_t waiting() const noexcept { return (buffer_.size() - position_) / channels_; }
  [[nodiscard]] std::uint64_t taken() const noexcept { return taken_; }

 private:
  Stream() = default;

  std::unique_ptr<probe::SampleSource> source_;
  std::optional<resample::Resampler> resampler_;
  std::uint32_t target_rate_ = 0;
  bool resample_ = false;
  std::vector<float> buffer_;
  std::size_t position_ = 0;
  std::vector<float> block_;
  std::vector<float> resampled_;
  std::size_t channels_ = 1;
  std::uint64_t taken_ = 0;
  bool ended_ = false;
  std::uint32_t rate_ = 0;
  std::string name_;           // the file's name, for the sentences
  std::uint64_t decoded_ = 0;  // frames the source gave so far
};

// The lag in lo..hi at which `other` correlates best with `reference` (other[L + n] against
// reference[n]), and that correlation; the lowest lag wins a tie. An empty range gives lag 0 with
// the lowest finite correlation.
[[nodiscard]] std::pair<std::int64_t, double> best_lag(std::int64_t lo, std::int64_t hi,
                                                       std::span<const float> reference,
                                                       std::span<const float> other);

}  // namespace quor_core::delivery::nulltest
