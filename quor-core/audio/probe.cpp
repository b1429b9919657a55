/*
 * Opens an audio file as a sample stream, choosing between two routes by its container. PCM
 * containers have their layout read, their facts derived from it, and a PcmReader opened over the
 * data. The rest go to open_compressed, after a check for Opus in Ogg files and a walk of the
 * metadata blocks in FLAC files, both of which must come first because they refuse files the
 * decoder library should not see. Both routes pass their facts through checked_info before
 * returning an Opened. Path and in-memory callers share the same templates, with small overloads
 * opening the path where a check needs bytes.
 */
#include "quor-core/audio/probe.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/compressed.hpp"
#include "quor-core/base/byte_source.hpp"

namespace quor_core::probe {
namespace {

using model::Container;

unsigned byte_at(std::span<const std::byte> b, std::size_t i) { return std::to_integer<unsigned>(b[i]); }

// The decoder library reads whatever the file says is there; an Ogg stream of Opus isn't
// something the engine decodes, so it is refused by name before the library sees it.
bool is_ogg_opus(const bytes::Source& file) {
  // An Ogg page header has 27 fixed bytes plus its segment table. With a one-entry table the first
  // packet starts at byte 28, and its 8-byte signature ends at 36. A failed read answers false,
  // which leaves the error to open_compressed.
  std::array<std::byte, 36> head;
  if (!file.read_at(0, head)) return false;
  return std::memcmp(head.data() + 28, "OpusHead", 8) == 0;
}

bool is_ogg_opus(const std::filesystem::path& path) {
  auto file = bytes::Source::open(path);
  return file && is_ogg_opus(*file);
}

// Checks that a Vorbis-comment or picture block's inner lengths stay inside the block.
bool block_lengths_fit(unsigned type, std::span<const std::byte> b) {
  std::uint64_t pos = 0;
  const std::uint64_t n = b.size();
  auto take = [&](std::uint64_t len) {
    // pos never passes n, so n - pos cannot wrap below zero.
    if (len > n - pos) return false;
    pos += len;
    return true;
  };
  if (type == 4) {
    auto le32 = [&](std::uint64_t& v) {
      if (n - pos < 4) return false;
      v = byte_at(b, pos) | byte_at(b, pos + 1) << 8 | byte_at(b, pos + 2) << 16 |
          static_cast<std::uint64_t>(byte_at(b, pos + 3)) << 24;
      pos += 4;
      return true;
    };
    std::uint64_t len = 0, count = 0;
    if (!le32(len) || !take(len) || !le32(count)) return false;
    // A huge count costs little: each pass must consume at least the 4 bytes of a length, so a
    // count of 1000 with nothing behind it fails on the first pass.
    for (std::uint64_t i = 0; i < count; ++i)
      if (!le32(len) || !take(len)) return false;
    return true;
  }
  auto be32 = [&](std::uint64_t& v) {
    if (n - pos < 4) return false;
    v = static_cast<std::uint64_t>(byte_at(b, pos)) << 24 | byte_at(b, pos + 1) << 16 |
        byte_at(b, pos + 2) << 8 | byte_at(b, pos + 3);
    pos += 4;
    return true;
  };
  std::uint64_t len = 0;
  if (n < 8 || !take(4)) return false;         // picture type
  if (!be32(len) || !take(len)) return false;  // MIME type
  if (!be32(len) || !take(len)) return false;  // description
  if (!take(16)) return false;                 // width, height, depth, colours
  return be32(len) && take(len);               // picture data
}

// Refuses FLAC files whose metadata would send the decoder past the end of the file.
Result<void> check_flac_metadata(const bytes::Source& file) {
  QUOR_TRY(const std::uint64_t size, file.size());
  std::array<std::byte, 10> head{};
  QUOR_TRY_VOID(file.read_at(0, std::span(head).first(4)));
  std::uint64_t at = 4;
  if (std::memcmp(head.data(), "ID3", 3) == 0) {
    QUOR_TRY_VOID(file.read_at(4, std::span(head).subspan(4, 6)));
    std::uint64_t len = 0;
    // ID3 sizes carry 7 bits per byte: 00 00 01 00 gives 128, so the FLAC marker is expected at 10
    // + 128 = 138.
    for (int i = 6; i <= 9; ++i) len = (len << 7) | (byte_at(head, i) & 0x7F);
    at = 10 + len;
    // Overwrites the first four bytes of head, so the marker test below serves files with and
    // without a tag.
    if (!file.read_at(at, std::span(head).first(4))) return std::unexpected(damaged_part_error("ID3 tag"));
    at += 4;
  }
  // Without the marker there are no blocks to walk, and the verdict is left to the decoder.
  if (std::memcmp(head.data(), "fLaC", 4) != 0) return {};
  while (true) {
    std::array<std::byte, 4> block;
    if (!file.read_at(at, block)) return std::unexpected(damaged_part_error("header"));
    at += 4;
    const bool last = (byte_at(block, 0) & 0x80) != 0;
    const unsigned type = byte_at(block, 0) & 0x7F;
    const std::uint64_t len = byte_at(block, 1) << 16 | byte_at(block, 2) << 8 | byte_at(block, 3);
    // Must precede the read below: len can be close to 16 MiB, and this bounds it by what the file
    // really holds.
    if (at + len > size) return std::unexpected(damaged_part_error("tag information"));
    if (type == 4 || type == 6) {
      auto body = file.read_at(at, static_cast<std::size_t>(len));
      if (!body || !block_lengths_fit(type, *body))
        return std::unexpected(damaged_part_error("tag information"));
    }
    at += len;
    // Type 127 is invalid in FLAC, so the walk stops there without an error. Otherwise each pass
    // moves at least 4 bytes on, so the loop ends at the last block or at a failed read.
    if (last || type == 127) return {};
  }
}

Result<void> check_flac_metadata(const std::filesystem::path& path) {
  QUOR_TRY(auto file, bytes::Source::open(path));
  return check_flac_metadata(file);
}

// `File` is a path or a bytes::Source.
template <class File>
Result<Opened> open_pcm(File file, Container container) {
  QUOR_TRY(auto layout, pcm::read_layout(file, container));
  model::AudioInfo info;
  const bool is_float =
      layout.encoding == pcm::SampleEncoding::FloatLe || layout.encoding == pcm::SampleEncoding::FloatBe;
  info.codec = is_float ? fmt::format("{}-bit float PCM", layout.bits_per_sample)
                        : fmt::format("{}-bit PCM", layout.bits_per_sample);
  info.sample_rate = layout.sample_rate;
  info.channels = layout.channels;
  info.bits_per_sample = layout.bits_per_sample;
  info.sample_format = is_float ? model::SampleFormat::Float : model::SampleFormat::Int;
  // Whole frames only: 10 bytes of 16-bit stereo give 10 / (2 * 2) = 2 frames, and the last 2
  // bytes are not counted.
  const std::uint64_t frames = layout.data_len / (std::uint64_t{layout.channels} * layout.bytes_per_sample);
  info.frames = frames;
  info.duration_secs = static_cast<double>(frames) / layout.sample_rate;
  info.time_reference = layout.time_reference;
  // Runs before the reader is opened, so an implausible header fails here. A rate of 0 would make
  // the duration above non-finite, but the rate is tested first and refused.
  QUOR_TRY(info, checked_info(std::move(info)));
  QUOR_TRY(auto reader, pcm::PcmReader::open(std::move(file), layout));
  return Opened{std::move(info), layout, std::make_unique<pcm::PcmReader>(std::move(reader)), false};
}

}  // namespace

bool decoded_short(bool container_cut, std::optional<std::uint64_t> declared, std::uint64_t decoded,
                   std::uint32_t rate) noexcept {
  if (container_cut) return true;
  if (!declared || *declared == 0) return false;
  // The largest allowance wins. For 132,300 declared frames at 44,100 Hz the three are 4,410,
  // 8,192 and 1,323, so fewer than 124,108 decoded frames count as short.
  const std::uint64_t slack = std::max<std::uint64_t>({rate / 10, 8192, *declared / 100});
  return decoded + slack < *declared;
}

Result<model::AudioInfo> checked_info(model::AudioInfo info) {
  if (info.sample_rate && (*info.sample_rate < 1 || *info.sample_rate > 768'000))
    return std::unexpected(QuorError::invalid_audio(fmt::format(
        "its header says it plays at {} Hz, which no real audio does: the file is probably damaged",
        *info.sample_rate)));
  if (info.channels && (*info.channels < 1 || *info.channels > 64))
    return std::unexpected(QuorError::invalid_audio(
        fmt::format("its header says it has {} channels: the file is probably damaged", *info.channels)));
  if (info.bits_per_sample && (*info.bits_per_sample < 1 || *info.bits_per_sample > 64))
    info.bits_per_sample.reset();
  // Frames go together with the duration, so that no caller can work the rejected length out again
  // from them. Exactly 172,800 seconds still passes.
  if (info.duration_secs && (!std::isfinite(*info.duration_secs) || *info.duration_secs > 172'800.0)) {
    info.duration_secs.reset();
    info.frames.reset();
  }
  return info;
}

namespace {

// The routes by container, over a path (each step opens the file itself, so that a container
// refused by name is refused before any opening) or over a bytes::Source.
template <class File>
Result<Opened> open_by_container(File file, Container container) {
  switch (container) {
    case Container::Wav:
    case Container::Rf64:
    case Container::Bw64:
    case Container::Wave64:
    case Container::Aiff:
    case Container::Aifc: return open_pcm(std::move(file), container);
    case Container::Caf: return std::unexpected(QuorError::unsupported("Core Audio Format (CAF)"));
    case Container::Ogg:
      if (is_ogg_opus(file)) return std::unexpected(QuorError::unsupported("Opus audio"));
      break;
    case Container::Flac: QUOR_TRY_VOID(check_flac_metadata(file)); break;
    default: break;
  }
  // The file is moved only here or into open_pcm, since the checks above still need it.
  QUOR_TRY(auto opened, internal::open_compressed(std::move(file), container));
  QUOR_TRY(auto info, checked_info(std::move(opened.info)));
  return Opened{std::move(info), std::nullopt, std::move(opened.reader), opened.cut_short};
}

}  // namespace

Result<Opened> open_source(const std::filesystem::path& path, Container container) {
  return open_by_container(path, container);
}

Result<Opened> open_source(bytes::Source file, Container container) {
  return open_by_container(std::move(file), container);
}

QuorError naming_file(const std::filesystem::path& path, QuorError error) {
  // The result of message() is of none of these three kinds, so naming an error a second time
  // leaves it unchanged.
  switch (error.kind()) {
    case error::ErrorKind::InvalidAudio:
    case error::ErrorKind::Unsupported:
    case error::ErrorKind::Decode:
      return QuorError::message(fmt::format("{}: {}", error::path_text(path.filename()), error.display()));
    default: return error;
  }
}

}  // namespace quor_core::probe
