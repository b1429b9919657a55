// The compressed route of the sample sources: FLAC, MPEG audio, AAC, ALAC and Vorbis decoded
// with the decoder library, gapless (encoder delay and padding removed). The file is read only
// through our own I/O context, which refuses every nested open, and only by the demuxer the
// sniffed container names (a file of unknown content: MPEG audio found by its frames behind
// leading junk, or else whichever of the MP4, Ogg, FLAC and ADTS demuxers its content fits), so
// that no file can make the library open another file or a URL. The library's allocations are
// capped once per process, before it reads anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quor-core/audio/sample_source.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/audio_info.hpp"
#include "quor-core/model/container.hpp"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;

namespace quor_core::probe {

// A decoder-library error code as the engine's error: unsupported features become Unsupported,
// everything else Decode, each carrying the library's description.
[[nodiscard]] QuorError decoder_error(int library_code);

// InvalidAudio "its {part} is damaged (it claims more than the file holds)".
[[nodiscard]] QuorError damaged_part_error(std::string_view part);

class CompressedReader final : public SampleSource {
 public:
  ~CompressedReader() override;
  CompressedReader(const CompressedReader&) = delete;
  CompressedReader& operator=(const CompressedReader&) = delete;

  [[nodiscard]] std::size_t channels() const override { return channels_; }
  // Malformed packets are skipped and counted; an I/O error of the decoder ends the stream;
  // other library errors are returned through decoder_error. A failure inside the library is
  // contained as Decode "the audio is damaged part-way through"; running out of memory as the
  // sentence kNoMemoryToDecode.
  [[nodiscard]] Result<std::size_t> next_block(std::vector<float>& out) override;
  [[nodiscard]] std::uint64_t skipped_packets() const override { return skipped_; }
  // Seeks with the demuxer to a little before the frame asked for and decodes from there, so
  // that the next block starts on the very sample a decode from the start gives at that frame.
  // Only from the start of the stream, and only for codecs whose output settles within that
  // lead-in; otherwise 0, and the caller reads and drops.
  [[nodiscard]] std::uint64_t pass_over(std::uint64_t frames) override;

  struct IoState;  // the bytes the library reads through our I/O context

 private:
  friend struct CompressedOpener;
  CompressedReader() = default;

  [[nodiscard]] Result<std::size_t> decode_some(std::vector<float>& out);
  void count_skip();
  void note_block_time();
  [[nodiscard]] bool lands_exactly() const;
  [[nodiscard]] std::uint64_t seek_and_pass(std::uint64_t frames);
  [[nodiscard]] std::optional<std::uint64_t> drop_up_to(std::uint64_t target);
  [[nodiscard]] bool back_to_start();

  std::unique_ptr<IoState> io_state_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int track_ = -1;
  std::size_t channels_ = 0;
  std::uint64_t skipped_ = 0;
  // Packets refused after the demuxer met the end of the file, not yet followed by any sound: a
  // last packet cut short by the end of a cut-short file is no damage to listen for.
  std::uint64_t skipped_at_end_ = 0;
  bool draining_ = false;
  bool ended_ = false;
  // For MP4: the decoders trim the priming at the start themselves but not the padding at the
  // end, which the demuxer marks by cutting the last packet's duration to the edit list.
  bool cut_at_packet_end_ = false;
  std::uint64_t emitted_ = 0;
  std::optional<std::uint64_t> end_limit_;
  // The time of the last block's first sample, in samples, when the decoder stated it.
  std::optional<std::int64_t> block_time_;
  // A block decoded while passing over frames, handed out by the next read: its frames and
  // samples, or the error that ended the passing.
  std::size_t held_frames_ = 0;
  std::vector<float> held_;
  std::optional<QuorError> held_error_;
  // After a seek: the time of the stream's first sample, by which the next block's time is
  // turned back into a count of frames.
  std::optional<std::int64_t> origin_;
  bool retime_ = false;
};

namespace internal {

// What the user reads when memory ran out, which is no fault of the file.
inline constexpr std::string_view kNoMemoryToOpen =
    "There isn't enough memory to open this file. Close other applications or work on fewer files "
    "at once, then try again.";
inline constexpr std::string_view kNoMemoryToDecode =
    "There isn't enough memory to finish reading this file. Close other applications or work on "
    "fewer files at once, then try again.";

// Tests only: when set, called as each open and each block begins, inside the guard around the
// library, so that a test can throw what a failed allocation throws.
inline std::atomic<void (*)()> fault_for_tests{nullptr};

struct OpenedCompressed {
  model::AudioInfo info;  // not yet checked
  std::unique_ptr<CompressedReader> reader;
  bool cut_short = false;  // an Ogg stream whose last page doesn't close it
};

// The decoder route of open_source, with the thread marked as expecting failures. A failure
// inside the library reads as a damaged header; running out of memory as kNoMemoryToOpen. The
// reader keeps `file` (over memory, the bytes must outlive the reader).
[[nodiscard]] Result<OpenedCompressed> open_compressed(bytes::Source file, model::Container container);
// The same for the file at `path`. Errors: as above, and Io for the path when it can't be opened.
[[nodiscard]] Result<OpenedCompressed> open_compressed(const std::filesystem::path& path,
                                                       model::Container container);

}  // namespace internal
}  // namespace quor_core::probe
