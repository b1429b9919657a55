// Opening any supported audio file as a stream of 32-bit float samples. Uncompressed files are
// read by the engine's own PCM reader; FLAC, MPEG audio, AAC, ALAC and Vorbis go through the
// decoder library. The content decides the route (sniff first), never the extension:
//
//   QUOR_TRY(auto container, sniff::sniff_path(path));
//   QUOR_TRY(auto opened, probe::open_source(path, container));
//   std::vector<float> block;
//   while (true) { QUOR_TRY(auto frames, opened.source->next_block(block)); if (!frames) break; ... }
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "quor-core/audio/pcm.hpp"
#include "quor-core/audio/sample_source.hpp"
#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/audio_info.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::probe {

struct Opened {
  model::AudioInfo info;                 // checked for sanity
  std::optional<pcm::PcmLayout> layout;  // PCM files only
  std::unique_ptr<SampleSource> source;
  // The container shows that the file stops before its stream does (an Ogg stream without its
  // closing page); how much is missing shows only when it has been decoded.
  bool cut_short = false;
};

// Opens a file as the container `sniff_path` reported for it. Errors: Io for the path;
// InvalidAudio or Unsupported for headers the PCM walk refuses; Unsupported for CAF, Opus,
// containers the decoders don't read and codecs without a decoder ("{} audio"); InvalidAudio for
// FLAC metadata or an MP4 index that claims more than the file holds, an empty file, a file of
// text or of no audio format the engine reads, an MP4 whose index never arrived, a file that ends
// before its audio starts, an MP3 without two whole frames in a row, a file with no audio track,
// implausible rates or channel counts; Decode for other refusals of the decoder library.
[[nodiscard]] Result<Opened> open_source(const std::filesystem::path& path, model::Container container);
// The same over bytes::Source, which the opened source keeps (over memory, the bytes must outlive
// it); Io errors then name the source's path, none over memory.
[[nodiscard]] Result<Opened> open_source(bytes::Source file, model::Container container);

// The error of opening or reading one of several files, with that file's name in front when the
// sentence only says "this file" ("Bass.wav: This file doesn't look like valid audio: …"). Errors
// that name their path, and every other kind, pass as they are.
[[nodiscard]] QuorError naming_file(const std::filesystem::path& path, QuorError error);

// Whether a compressed stream that decoded to `decoded` frames at `rate` Hz was cut short: its
// container showed that it stops before its stream does (`container_cut`), or it gave clearly fewer
// frames than the container declared (short by more than a tenth of a second, 8,192 frames and a
// hundredth of the declared count; a count of 0 declares nothing).
[[nodiscard]] bool decoded_short(bool container_cut, std::optional<std::uint64_t> declared,
                                 std::uint64_t decoded, std::uint32_t rate) noexcept;

// The sanity check both routes apply: a rate outside 1 to 768,000 Hz or a channel count outside
// 1 to 64 is InvalidAudio; bits outside 1 to 64 are dropped; a duration that isn't finite or is
// longer than 48 hours is dropped together with the frame count.
[[nodiscard]] Result<model::AudioInfo> checked_info(model::AudioInfo info);

}  // namespace quor_core::probe
