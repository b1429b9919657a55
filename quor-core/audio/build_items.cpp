/*
 * Writes one planned item of a build into the target folder and checks what was written. An item
 * takes one of three routes: two mono halves woven into one stereo file, a plain copy of the
 * source, or a decode that is resampled and dithered where needed. The decoding routes pull blocks
 * from their source and push them through a `Sink`, which must be finished before the file's size
 * is read. Checking is a separate call, made after the write, that rereads the file's header
 * instead of relying on the writer's own figures.
 */
#include "quor-core/audio/build_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/convert.hpp"
#include "quor-core/audio/pcm.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/resample.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

namespace {

// In samples per half: a half holding at least this many isn't read again until the other catches
// up.
constexpr std::size_t kPairBuffer = 4096;

std::uint16_t width_of(PcmFormat format) {
  switch (format) {
    case PcmFormat::i16: return 16;
    case PcmFormat::i24: return 24;
    case PcmFormat::f32: return 32;
  }
  return 32;
}

// `verify` compares frame counts only for sources in these containers; for the others the written
// length isn't held against the plan.
bool holds_pcm_length(model::Container container) {
  using model::Container;
  switch (container) {
    case Container::Wav:
    case Container::Rf64:
    case Container::Bw64:
    case Container::Wave64:
    case Container::Aiff:
    case Container::Aifc: return true;
    default: return false;
  }
}

// The opened file's own rate wins; the plan's stands in when it is absent or 0. The answer decides
// whether a resampler is set up.
std::uint32_t source_rate(const probe::Opened& opened, const PlanItem& item) {
  const auto reported = opened.info.sample_rate.value_or(0);
  return reported != 0 ? reported : item.source_rate;
}

// Feeds blocks to the writer through an optional resampler, counting what an integer format
// must clamp.
class Sink {
 public:
  Sink(wavout::WavWriter writer, std::optional<resample::Resampler> resampler, PcmFormat format)
      : writer_(std::move(writer)),
        resampler_(std::move(resampler)),
        counts_clips_(format != PcmFormat::f32) {}

  Result<void> push(std::span<const float> samples) {
    if (!resampler_) return write(samples);
    out_.clear();
    resampler_->push(samples, out_);
    return write(out_);
  }

  // Writes what the resampler still holds and closes the file; answers the samples an integer
  // format had to clamp, the last stretch's included.
  Result<std::uint64_t> finish() && {
    if (resampler_) {
      out_.clear();
      resampler_->produce(out_, true);
      QUOR_TRY_VOID(write(out_));
    }
    QUOR_TRY_VOID(std::move(writer_).finish());
    return clipped_;
  }

 private:
  // Counts after resampling, since interpolation can overshoot full scale even when no input
  // sample did. Exactly 1.0 and -1.0 don't count: of 1.0, -1.0, 1.2 and -1.01, two do.
  Result<void> write(std::span<const float> samples) {
    if (counts_clips_)
      clipped_ += static_cast<std::uint64_t>(
          std::ranges::count_if(samples, [](float s) { return s > 1.0f || s < -1.0f; }));
    return writer_.write(samples);
  }

  wavout::WavWriter writer_;
  std::optional<resample::Resampler> resampler_;
  bool counts_clips_;
  // Single samples, not frames: a stereo frame over in both channels adds two.
  std::uint64_t clipped_ = 0;
  std::vector<float> out_;
};

Result<std::uint64_t> size_on_disk(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  return static_cast<std::uint64_t>(st.st_size);
}

bool dither_for(const probe::Opened& opened, bool resampling, PcmFormat format);

// The two mono halves side by side. Dithered only where a single file would be: two halves that
// fit the output format as they are come out sample for sample.
Result<WrittenItem> write_pair(const PlanItem& item, const fs::path& out, std::uint32_t rate,
                               PcmFormat format, const std::atomic<bool>& stop) {
  // `item.pair_source` must be set; it is dereferenced unchecked, and `write_item` comes here only
  // when it is.
  QUOR_TRY(auto left, probe::open_source(item.source, item.container));
  QUOR_TRY(auto right, probe::open_source(*item.pair_source, item.pair_container));
  const std::uint32_t from = source_rate(left, item);
  std::optional<resample::Resampler> resampler;
  if (from != rate) resampler.emplace(from, rate, 2);
  // One file has one dither setting, so a half that needs it brings it to both: a 16-bit left
  // beside a 24-bit right, written as i16, is dithered throughout.
  wavout::WavSpec spec{.time_reference = item.time_reference,
                       .description = item.name,
                       .sample_rate = rate,
                       .channels = 2,
                       .dither = dither_for(left, resampler.has_value(), format) ||
                                 dither_for(right, resampler.has_value(), format),
                       .format = format};
  QUOR_TRY(auto writer, wavout::WavWriter::create(out, spec));
  Sink sink(std::move(writer), std::move(resampler), format);
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());

  struct Side {
    probe::Opened* opened;
    std::vector<float> buffer;
    bool ended = false;
  };
  Side sides[2] = {{&left, {}, false}, {&right, {}, false}};
  std::vector<float> block;
  std::vector<float> frames;
  while (true) {
    for (auto& side : sides) {
      // The halves may decode in blocks of different sizes, and this keeps the faster one from
      // piling up. With blocks of 8192 on the left and 1024 on the right, the left is read in the
      // first round and not again until the sixth, when 3072 samples remain.
      if (side.ended || side.buffer.size() >= kPairBuffer) continue;
      QUOR_TRY(const auto got, side.opened->source->next_block(block));
      if (got == 0 || block.empty()) {
        side.ended = true;
        continue;
      }
      // At least 1, or a source reporting no channels would leave the loop below stepping by 0
      // forever.
      const std::size_t channels = std::max<std::size_t>(side.opened->source->channels(), 1);
      // Takes the first channel of each frame and drops a partial frame: 7 samples of a
      // two-channel block give those at 0, 2 and 4.
      for (std::size_t i = 0; i + channels <= block.size(); i += channels) side.buffer.push_back(block[i]);
    }
    const auto l = sides[0].buffer.size();
    const auto r = sides[1].buffer.size();
    // While both halves run, only what both hold can go out. Once one has ended, the running one
    // sets the pace: with 100 samples left in the ended half and 1024 in the other, 1024 frames go
    // out, 924 of them silent on the ended side. When both have ended, the longer remainder is
    // drained.
    std::size_t n = 0;
    if (!sides[0].ended && !sides[1].ended)
      n = std::min(l, r);
    else if (sides[0].ended && sides[1].ended)
      n = std::max(l, r);
    else
      n = sides[0].ended ? r : l;
    if (n > 0) {
      // The zeros are the silence a shorter half is padded with.
      frames.assign(n * 2, 0.0f);
      for (std::size_t i = 0; i < n; ++i) {
        if (i < l) frames[i * 2] = sides[0].buffer[i];
        if (i < r) frames[i * 2 + 1] = sides[1].buffer[i];
      }
      QUOR_TRY_VOID(sink.push(frames));
      // `n` can exceed what an ended half still holds, so each erase is capped at its own buffer's
      // size.
      sides[0].buffer.erase(sides[0].buffer.begin(),
                            sides[0].buffer.begin() + static_cast<std::ptrdiff_t>(std::min(n, l)));
      sides[1].buffer.erase(sides[1].buffer.begin(),
                            sides[1].buffer.begin() + static_cast<std::ptrdiff_t>(std::min(n, r)));
    }
    if (sides[0].ended && sides[1].ended && sides[0].buffer.empty() && sides[1].buffer.empty()) break;
    // Looked at after the end test, so a stop that comes with the last frames no longer cancels
    // the item.
    if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  }
  QUOR_TRY(const auto clipped, std::move(sink).finish());
  QUOR_TRY(const auto bytes, size_on_disk(out));
  return WrittenItem{bytes, clipped};
}

Result<WrittenItem> write_copy(const PlanItem& item, const fs::path& out) {
  struct stat st {};
  // `lstat` rather than `stat`, so that a dangling symbolic link in the target's place also counts
  // as existing.
  if (::lstat(out.c_str(), &st) == 0)
    return std::unexpected(QuorError::message(fmt::format("{} already exists", error::path_text(out))));
  files::Fd in(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(error::io_error_at_errno(item.source));
  auto copied = files::copy_to_new(in, item.source, out, false);
  if (!copied) {
    // The target was free a moment ago; any failure now is the copy's, named by its source.
    if (copied.error().kind() == error::ErrorKind::Io && copied.error().path() == out &&
        copied.error().io_source().os_code == EEXIST)
      return std::unexpected(QuorError::message(fmt::format("{} already exists", error::path_text(out))));
    if (copied.error().kind() == error::ErrorKind::Io)
      return std::unexpected(error::io_error_at(item.source, copied.error().io_source()));
    return std::unexpected(std::move(copied).error());
  }
  return WrittenItem{*copied, 0};
}

// Whether writing this source in `format` needs dither: a deeper, float or lossy source, or a
// rate change.
bool dither_for(const probe::Opened& opened, bool resampling, PcmFormat format) {
  if (format == PcmFormat::f32) return false;
  if (resampling) return true;
  const auto& info = opened.info;
  if (info.sample_format != model::SampleFormat::Int) return true;
  // An unknown depth is treated as too deep. A 24-bit integer source dithers into i16, a 16-bit
  // one into i24 doesn't.
  return !info.bits_per_sample || *info.bits_per_sample > width_of(format);
}

Result<WrittenItem> write_converted(const PlanItem& item, const fs::path& out, std::uint32_t rate,
                                    PcmFormat format, const std::atomic<bool>& stop) {
  QUOR_TRY(auto opened, probe::open_source(item.source, item.container));
  const std::uint32_t from = source_rate(opened, item);
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  std::unique_ptr<Sink> sink;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(const auto got, opened.source->next_block(block));
    const bool empty = got == 0 || block.empty();
    // The output is created only after the first block has decoded, so a source that fails at once
    // leaves no file. This also runs before the `empty` test: a source without samples still gets
    // a sink, which the `finish` below dereferences.
    if (!sink) {
      // Clamped before narrowing: 70000 channels would otherwise wrap to 4464.
      const auto channels =
          static_cast<std::uint16_t>(std::clamp<std::size_t>(opened.source->channels(), 1, 0xFFFF));
      std::optional<resample::Resampler> resampler;
      if (from != rate) resampler.emplace(from, rate, channels);
      wavout::WavSpec spec{.time_reference = item.time_reference,
                           .description = item.name,
                           .sample_rate = rate,
                           .channels = channels,
                           .dither = dither_for(opened, resampler.has_value(), format),
                           .format = format,
                           .channel_mask = opened.layout ? opened.layout->channel_mask : 0};
      QUOR_TRY(auto writer, wavout::WavWriter::create(out, spec));
      sink = std::make_unique<Sink>(std::move(writer), std::move(resampler), format);
    }
    if (empty) break;
    QUOR_TRY_VOID(sink->push(block));
    if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  }
  QUOR_TRY(const auto clipped, std::move(*sink).finish());
  QUOR_TRY(const auto bytes, size_on_disk(out));
  return WrittenItem{bytes, clipped};
}

}  // namespace

Result<WrittenItem> write_item(const PlanItem& item, const fs::path& target, std::uint32_t rate,
                               PcmFormat format, const std::atomic<bool>& stop) {
  const fs::path out = target / item.file;
  // Tested before the action, so a pair is woven together even if its action is a copy.
  if (item.pair_source) return write_pair(item, out, rate, format, stop);
  if (std::holds_alternative<PlanCopy>(item.action)) return write_copy(item, out);
  return write_converted(item, out, rate, format, stop);
}

Result<WrittenFacts> verify(const PlanItem& item, const fs::path& target, std::uint32_t rate,
                            PcmFormat format) {
  QUOR_TRY(const auto layout, pcm::read_layout(target / item.file, model::Container::Wav));
  const std::uint64_t frame_size = std::uint64_t{layout.bytes_per_sample} * layout.channels;
  const std::uint64_t frames = frame_size == 0 ? 0 : layout.data_len / frame_size;
  // A file without one whole frame fails, so an empty source that was written without error is
  // caught here.
  bool ok = layout.sample_rate == rate && layout.bits_per_sample == width_of(format) && !layout.truncated &&
            frame_size >= 1 && layout.data_len >= frame_size;
  // A planned count of 0 means unknown and skips the comparison. Otherwise one frame either way is
  // allowed: 47999 for a planned 48000 passes, 47998 doesn't. The smaller is taken from the larger
  // because the counts are unsigned.
  if (ok && holds_pcm_length(item.container) && item.frames != 0) {
    const auto diff = frames > item.frames ? frames - item.frames : item.frames - frames;
    ok = diff <= 1;
  }
  if (!ok)
    return std::unexpected(
        QuorError::message(fmt::format("{} didn't come out as expected ({} frames at {} Hz, {}-bit)",
                                       item.file, frames, layout.sample_rate, layout.bits_per_sample)));
  return WrittenFacts{frames, layout.channels};
}

Result<std::string> file_hash(const fs::path& path) {
  QUOR_TRY(const auto digest, hash::blake3_file(path));
  return hash::to_hex(digest);
}

// Doesn't test for zero, so callers ask for it only when something clipped. It ends without a full
// stop, which `clipped_note` relies on to carry on the text.
std::string clipped_warning(std::string_view name, std::uint64_t clipped, PcmFormat format) {
  return fmt::format("{}: {} clipped when written as {}", name, text::count(clipped, "sample", "samples"),
                     convert::depth_label(format));
}

// `again` is the verb of the advice: "export" gives "and export again."
std::string clipped_note(std::string_view name, std::uint64_t clipped, PcmFormat format,
                         std::string_view again) {
  return fmt::format("{}. Turn it down, or choose 32-bit float, and {} again.",
                     clipped_warning(name, clipped, format), again);
}

}  // namespace quor_core::build
