// Uncompressed audio, read by the engine itself: the layout of WAV, RF64, BW64, Wave64, AIFF
// and AIFF-C files (where the samples are and how to read them), and the reader that streams
// those samples as 32-bit floats. Both read through a byte source, so a file is never read
// whole, and the same code reads bytes held in memory.
//
//   QUOR_TRY(auto layout, pcm::read_layout(path, Container::Wav));
//   QUOR_TRY(auto reader, pcm::PcmReader::open(path, layout));
//   std::vector<float> block;
//   while (true) { QUOR_TRY(auto frames, reader.next_block(block)); if (frames == 0) break; ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quor-core/audio/sample_source.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::pcm {

// How the bytes of one sample are read.
enum class SampleEncoding : std::uint8_t {
  U8,       // unsigned 8-bit, 128 is silence
  IntLe,    // two's complement, little-endian
  IntBe,    // two's complement, big-endian
  FloatLe,  // IEEE float of 4 or 8 bytes, little-endian
  FloatBe,  // IEEE float of 4 or 8 bytes, big-endian
};

struct PcmLayout {
  std::optional<std::uint64_t> time_reference;  // broadcast-wave samples since midnight
  std::uint64_t data_offset = 0;                // first sample byte in the file
  std::uint64_t data_len = 0;                   // whole frames, never past the end of the file
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;   // significant bits, at most 8 × bytes_per_sample
  std::uint16_t bytes_per_sample = 0;  // bytes one sample occupies in the file
  bool truncated = false;              // the header promised more audio than the file holds
  std::uint32_t channel_mask = 0;      // speaker positions of an extensible WAV; 0 claims none
  SampleEncoding encoding = SampleEncoding::IntLe;
  model::Container container = model::Container::Wav;

  bool operator==(const PcmLayout&) const = default;
};

// What a WAV or Wave64 format chunk says.
struct FmtChunk {
  bool has_valid_bits = false;
  std::uint16_t valid_bits = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t format_code = 0;
  std::uint16_t channels = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t channel_mask = 0;  // extensible only
  friend bool operator==(const FmtChunk&, const FmtChunk&) = default;
};

// Walks the header of a PCM file and says where its audio is; only the chunk headers and the
// small chunks the layout needs are read. Errors: Io for the path when the file can't be
// measured; InvalidAudio naming the defect ("the header ends before the audio starts", "there is
// no format block", ...); Unsupported for compressed WAV or AIFF-C and, with the container's
// label, for any container that isn't PCM.
[[nodiscard]] Result<PcmLayout> read_layout(const bytes::Source& file, model::Container container);
// The same for the file at `path`. Errors: as above, and Io for the path when it can't be opened.
[[nodiscard]] Result<PcmLayout> read_layout(const std::filesystem::path& path, model::Container container);

// Turns a WAV or Wave64 format chunk and the audio's place into a layout. Errors: InvalidAudio
// for no channels, a zero rate, an inconsistent frame size or an unusual sample size;
// Unsupported "compressed WAV (format code 0x....)" for any format but integer or float PCM.
[[nodiscard]] Result<PcmLayout> layout_from_fmt(model::Container container, const FmtChunk& fmt,
                                                std::uint64_t data_offset, std::uint64_t data_len,
                                                std::optional<std::uint64_t> time_reference);

// Streams the samples a layout points at as interleaved floats, in blocks of 16,384 frames.
// Integers are scaled by their container width without clipping; floats pass unchanged.
class PcmReader final : public probe::SampleSource {
 public:
  // Streams the audio of `file` (whose bytes, over memory, must outlive the reader). Errors: Io
  // for the source's path (EINVAL) when the audio starts beyond what the system addresses.
  [[nodiscard]] static Result<PcmReader> open(bytes::Source file, const PcmLayout& layout);
  // Opens the file at `path` for that. Errors: Io for the path.
  [[nodiscard]] static Result<PcmReader> open(const std::filesystem::path& path, const PcmLayout& layout);

  PcmReader(PcmReader&& other) noexcept = default;
  PcmReader& operator=(PcmReader&& other) noexcept = default;
  PcmReader(const PcmReader&) = delete;
  PcmReader& operator=(const PcmReader&) = delete;
  ~PcmReader() override = default;

  [[nodiscard]] std::size_t channels() const override { return layout_.channels; }
  // Errors: Decode with the I/O error's own description; a file shorter than promised just ends.
  [[nodiscard]] Result<std::size_t> next_block(std::vector<float>& out) override;
  [[nodiscard]] std::uint64_t skipped_packets() const override { return 0; }
  // Whole frames are passed by moving the read position; nothing is read.
  [[nodiscard]] std::uint64_t pass_over(std::uint64_t frames) override;

  [[nodiscard]] const PcmLayout& layout() const noexcept { return layout_; }

 private:
  PcmReader(bytes::Source file, const PcmLayout& layout);
  // Fills `out` from the read-ahead buffer until it is full or the file ends. Errors: Io.
  [[nodiscard]] Result<std::size_t> read_bytes(std::byte* out, std::size_t len);

  PcmLayout layout_;
  bytes::Source file_;
  std::uint64_t file_pos_ = 0;     // where the next read-ahead starts
  std::vector<std::byte> buffer_;  // 1 MiB read-ahead
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_end_ = 0;
  std::vector<std::byte> scratch_;  // one block of raw bytes
  std::uint64_t remaining_ = 0;
};

}  // namespace quor_core::pcm
