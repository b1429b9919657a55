/*
 * Decodes one audio file piece by piece, converts it to a wanted rate if asked, and adds its
 * frames into a sum shared with other streams. After open, the caller alternates fill, which
 * decodes until enough unread frames are buffered or the file ends, and add_into, which consumes
 * them. Both work on one interleaved buffer, where position_ marks the first unread sample. The
 * channel count may still change at the first decoded block, so buffer arithmetic must use
 * channels_. best_lag stands apart and finds the offset at which two signals match best.
 */
#include "quor-core/delivery/null_test/null_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fmt/format.h"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::delivery::nulltest {

namespace {

// The first sample that is NaN or infinite (all exponent bits set), or the end. The whole block is
// looked at with integer operations first, which the compiler vectorises, since such samples are rare.
std::vector<float>::const_iterator first_not_a_number(const std::vector<float>& block) {
  // For example 1.0 is 0x3f800000, which doesn't fill the mask, while infinity is 0x7f800000 and
  // fills it.
  constexpr std::uint32_t kExponent = 0x7f800000;
  std::uint32_t any = 0;
  for (const float v : block)
    any |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & kExponent) == kExponent);
  if (any == 0) return block.end();
  return std::find_if(block.begin(), block.end(), [](float v) { return !std::isfinite(v); });
}

}  // namespace

Result<Stream> Stream::open(const std::filesystem::path& path, bool resample, std::uint32_t target_rate) {
  // Among a mix and several stems, a file that can't be read must say which one it is.
  auto container = sniff::sniff_path(path);
  if (!container) return std::unexpected(probe::naming_file(path, std::move(container).error()));
  auto opened_or = probe::open_source(path, *container);
  if (!opened_or) return std::unexpected(probe::naming_file(path, std::move(opened_or).error()));
  auto& opened = *opened_or;
  std::string name =
      path.has_filename() ? text::lossy_utf8(path.filename().native()) : text::lossy_utf8(path.native());
  const auto rate = opened.info.sample_rate.value_or(0);
  if (rate == 0)
    return std::unexpected(QuorError::message(fmt::format("{} doesn't say its sample rate.", name)));
  Stream s;
  s.name_ = std::move(name);
  const std::size_t source_channels = opened.source->channels();
  // The larger of the decoder's and the header's counts. It is held at 1 or more because fill and
  // add_into divide by it.
  s.channels_ = std::max<std::size_t>(1, opened.info.channels
                                             ? std::max<std::size_t>(source_channels, *opened.info.channels)
                                             : source_channels);
  // At equal rates the samples pass through unchanged, which an exact null depends on.
  s.resample_ = resample && target_rate != rate;
  s.target_rate_ = target_rate;
  if (s.resample_) s.resampler_.emplace(rate, target_rate, static_cast<std::uint32_t>(s.channels_));
  s.source_ = std::move(opened.source);
  s.rate_ = rate;
  return s;
}

Result<void> Stream::fill(std::size_t at_least) {
  while (true) {
    if (ended_) return {};
    // Returning with fewer than `at_least` frames unread happens only once the source has ended.
    if ((buffer_.size() - position_) / channels_ >= at_least) return {};
    // Consumed samples are dropped only when they are over half the buffer, so each erase moves
    // fewer samples than it frees: at position 3,000 of 5,000 it moves 2,000.
    if (2 * position_ > buffer_.size()) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
      position_ = 0;
    }
    auto next = source_->next_block(block_);
    if (!next) return std::unexpected(probe::naming_file(name_, std::move(next).error()));
    const auto frames = *next;
    const std::size_t c = std::max<std::size_t>(1, source_->channels());
    // A sample that isn't a number would make every sum it enters one too, and the test would read
    // as a silent mix or a perfect null.
    const auto bad = first_not_a_number(block_);
    // Checked before resampling, while the position in the block still maps to a frame of the
    // file. With 4,096 frames decoded before and a bad stereo sample at index 1,809, the frame is
    // 4,096 + 904 = 5,000.
    if (bad != block_.end())
      return std::unexpected(QuorError::message(fmt::format(
          "{} holds samples that aren't numbers (NaN or infinity), first at frame {}, so the stems "
          "can't be added up against the mix.",
          name_, decoded_ + static_cast<std::uint64_t>(bad - block_.begin()) / c)));
    decoded_ += frames;
    // The count may change only while nothing is buffered or taken; later the buffer would hold
    // frames of two widths.
    if (c != channels_ && buffer_.size() == position_ && taken_ == 0) {
      channels_ = c;
      // The resampler was made for the count the header gave; nothing went through it yet, so it
      // starts again for the count the decoder really gives.
      if (resampler_) resampler_.emplace(rate_, target_rate_, static_cast<std::uint32_t>(channels_));
    }
    if (resampler_) {
      resampled_.clear();
      if (frames > 0) {
        resampler_->push(block_, resampled_);
      } else {
        // An empty block marks the end, so the frames the resampler still holds are drawn out
        // before the stream counts as ended.
        resampler_->produce(resampled_, true);
        ended_ = true;
      }
      buffer_.insert(buffer_.end(), resampled_.begin(), resampled_.end());
    } else if (frames > 0) {
      buffer_.insert(buffer_.end(), block_.begin(), block_.end());
    } else {
      ended_ = true;
    }
  }
}

// Adds to `sums` without clearing it, so several streams can share one sum of `k` interleaved
// channels. Returns the frames taken, 0 when none are buffered.
std::size_t Stream::add_into(std::span<double> sums, std::size_t k, std::size_t at_most) {
  const std::size_t s = channels_;
  k = std::max<std::size_t>(1, k);
  const std::size_t a = std::min({at_most, (buffer_.size() - position_) / s, sums.size() / k});
  if (a == 0) return 0;
  const float* in = buffer_.data() + position_;
  for (std::size_t f = 0; f < a; ++f, in += s) {
    double* out = sums.data() + f * k;
    if (s == k) {
      for (std::size_t c = 0; c < s; ++c) out[c] += static_cast<double>(in[c]);
    } else if (s > 1 && k == 1) {
      // Into a mono sum goes the mean of the channels: 0.4 and 0.2 add 0.3.
      double mean = 0;
      for (std::size_t c = 0; c < s; ++c) mean += static_cast<double>(in[c]);
      out[0] += mean / static_cast<double>(s);
    } else if (s > 1) {
      // Channels wrap round without being averaged: of six into two, 0, 2 and 4 go to the first
      // and 1, 3 and 5 to the second.
      for (std::size_t c = 0; c < s; ++c) out[c % k] += static_cast<double>(in[c]);
    } else {
      for (std::size_t c = 0; c < k; ++c) out[c] += static_cast<double>(in[0]);
    }
  }
  // position_ counts samples, taken_ counts frames.
  position_ += a * s;
  taken_ += a;
  return a;
}

// A positive lag means `other` is later: a peak at 10 in `reference` and at 22 in `other` gives
// 12. With lo above hi the result is lag 0 and the lowest double.
std::pair<std::int64_t, double> best_lag(std::int64_t lo, std::int64_t hi, std::span<const float> reference,
                                         std::span<const float> other) {
  std::int64_t best = 0;
  double best_corr = std::numeric_limits<double>::lowest();
  const auto other_len = static_cast<std::int64_t>(other.size());
  for (std::int64_t lag = lo; lag <= hi; ++lag) {
    double xx = 0, xy = 0, yy = 0;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(reference.size()); ++n) {
      const std::int64_t j = lag + n;
      // Only overlapping positions enter the sums, energies included, so a short overlap isn't
      // marked down for its length.
      if (j < 0 || j >= other_len) continue;
      const double x = other[static_cast<std::size_t>(j)];
      const double y = reference[static_cast<std::size_t>(n)];
      xx += x * x;
      xy += x * y;
      yy += y * y;
    }
    const double corr = xx <= 0 || yy <= 0 ? 0.0 : xy / std::sqrt(xx * yy);
    // Strictly greater, so of equal correlations the smallest lag wins.
    if (corr > best_corr) {
      best_corr = corr;
      best = lag;
    }
  }
  return {best, best_corr};
}

}  // namespace quor_core::delivery::nulltest
