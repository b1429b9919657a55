// The one way the engine writes audio files: WAV with broadcast-wave data, turned into RF64 in
// place when it grows past 4 GiB.
//
// Samples arrive as interleaved 32-bit floats in blocks and are stored as 16- or 24-bit integers
// or as 32-bit float. Every file carries a `bext` chunk and a reserved `JUNK` chunk that becomes
// the `ds64` chunk when the file is finished too large for plain WAV. The file is staged beside the
// target under the one staging name the leftover sweep knows and only takes the target's name when
// `finish` succeeds, so an existing file at the target stays whole until then.
//
//   QUOR_TRY(auto writer, wavout::WavWriter::create(path, spec));
//   QUOR_TRY_VOID(writer.write(block));
//   QUOR_TRY(auto frames, std::move(writer).finish());
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/pcm_format.hpp"

namespace quor_core::publish {
class Staged;
}  // namespace quor_core::publish

namespace quor_core::wavout {

using build::PcmFormat;

// What a caller asks the writer for.
struct WavSpec {
  // The broadcast-wave time reference in frames since midnight; absent is written as 0.
  std::optional<std::uint64_t> time_reference;
  // The broadcast-wave description (UTF-8); its first 256 bytes are kept.
  std::string description;
  std::uint32_t sample_rate = 0;
  // 0 is written as 1; three or more channels use the extensible format header.
  std::uint16_t channels = 0;
  // Triangular dither before rounding to integers; ignored for f32.
  bool dither = false;
  PcmFormat format = PcmFormat::i16;
  // Whether `finish` waits for the disk. A job that writes many files into a staged folder and
  // syncs them all at once when it keeps the folder (`publish::Sync::Tree`) turns it off; `finish`
  // then only starts the file on its way to the disk.
  bool durable = true;
  // The speaker positions an extensible header (three or more channels) claims; 0 claims none.
  // A conversion keeps its source's, so the channels are heard where they were.
  std::uint32_t channel_mask = 0;
};

class WavWriter {
 public:
  // Starts a file for `path`: creates its staging file beside it and composes the header in the
  // write buffer. Fails with Io (carrying `path`) when the staging file can't be created; the
  // target is not touched.
  [[nodiscard]] static Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec);

  // Converts one block of interleaved samples and appends it. Only whole frames are written; a
  // trailing partial frame is dropped. Fails with Io when the file can't be written; the caller
  // then stops, and dropping the writer removes the staging file.
  [[nodiscard]] Result<void> write(std::span<const float> samples);

  // Completes the sizes (RF64 when the file is past 4 GiB), syncs the file, gives it the target's
  // name (replacing what was there), syncs the folder and returns the frames written (without
  // either sync when the spec isn't `durable`). Fails with
  // Io; then the staging file is removed and the target is left as it was, except when only the
  // folder sync fails: that is Io at the folder, and the target already holds the new file. The
  // writer is spent either way.
  [[nodiscard]] Result<std::uint64_t> finish() &&;

  // A writer dropped without `finish` removes its staging file; the target is left as it was.
  ~WavWriter();
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

 private:
  WavWriter() = default;
  [[nodiscard]] Result<void> flush();
  [[nodiscard]] Result<void> write_all(const std::uint8_t* bytes, std::size_t size);
  [[nodiscard]] Result<void> patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
  void abandon() noexcept;
  friend struct WriterAccess;

  WavSpec spec_;
  std::filesystem::path path_;
  std::unique_ptr<publish::Staged> staged_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t data_size_offset_ = 0;
  std::uint64_t header_length_ = 0;
  std::uint64_t frames_ = 0;
  std::uint32_t dither_state_ = 0x9E3779B9u;
};

namespace internal {
// Flushes the buffer and extends the file by `frames` frames of silence without writing them
// (a hole in a sparse file), counting them as written. Lets a test reach 4 GiB cheaply.
[[nodiscard]] Result<void> skip_frames(WavWriter& writer, std::uint64_t frames);
}  // namespace internal

}  // namespace quor_core::wavout
