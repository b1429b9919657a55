// Writing one planned audio file of a build and proving it came out right: a byte copy, a
// conversion to the build's rate and sample format, or a stereo file joined from a left/right
// pair of mono files; then its header read back against the plan, and its content hash.
//
//   QUOR_TRY(auto written, build::write_item(item, staging, 48000, PcmFormat::i24, stop));
//   QUOR_TRY(auto facts, build::verify(item, staging, 48000, PcmFormat::i24));
//   QUOR_TRY(auto hash, build::file_hash(staging / item.file));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/pcm_format.hpp"

namespace quor_core::build {

struct WrittenItem {
  std::uint64_t bytes = 0;  // bytes copied, or the finished file's size on disk
  // Samples beyond full scale that an integer format had to clamp; the audio is written clamped,
  // and the count lets the build say so instead of keeping quiet about it.
  std::uint64_t clipped = 0;
};

// Writes target / item.file. Errors: Message "{output path} already exists" for a copy onto
// anything; Io at the source for a failed copy; the decoder's and the WAV writer's errors;
// Cancelled once `stop` is seen. A failed item may leave a partial file for the caller to remove.
[[nodiscard]] Result<WrittenItem> write_item(const PlanItem& item, const std::filesystem::path& target,
                                             std::uint32_t rate, PcmFormat format,
                                             const std::atomic<bool>& stop);

struct WrittenFacts {
  std::uint64_t frames = 0;
  std::uint16_t channels = 0;
};

// Reads back the header of target / item.file: the rate and bit width asked for, a data chunk
// that isn't cut short, at least one whole frame and, for a PCM source with a known length, the
// planned length within one frame. Errors: the header reader's; Message "{file} didn't come out
// as expected ({frames} frames at {rate} Hz, {bits}-bit)".
[[nodiscard]] Result<WrittenFacts> verify(const PlanItem& item, const std::filesystem::path& target,
                                          std::uint32_t rate, PcmFormat format);

// BLAKE3 of the file's bytes as 64 lower-case hex digits. Errors: Io at the path.
[[nodiscard]] Result<std::string> file_hash(const std::filesystem::path& path);

// The warning for an item whose samples were clamped: "{name}: {n} samples clipped when written
// as {24-bit}".
[[nodiscard]] std::string clipped_warning(std::string_view name, std::uint64_t clipped, PcmFormat format);

// The warning as a note the user can act on: "{warning}. Turn it down, or choose 32-bit float, and
// {again} again." with `again` the job's verb ("send", "build", "convert").
[[nodiscard]] std::string clipped_note(std::string_view name, std::uint64_t clipped, PcmFormat format,
                                       std::string_view again);

}  // namespace quor_core::build
