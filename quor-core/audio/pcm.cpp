/*
 * Finds the sample bytes inside WAV-family, Wave64 and AIFF files and turns them into floats.
 * read_layout picks one of three walks, which step from chunk to chunk, gather the format and the
 * audio's place, and end in fit_to_file. The two WAV-style walks build their layout through
 * parse_fmt, one_format and layout_from_fmt, while the AIFF walk fills it in directly. PcmReader
 * takes the finished layout: next_block pulls raw bytes through the read-ahead buffer and hands
 * them to the converter for the encoding, and remaining_ tells it and pass_over how many audio
 * bytes are left.
 */
#include "quor-core/audio/pcm.hpp"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quor-core/audio/bext.hpp"
#include "quor-core/audio/chunk_pad.hpp"
#include "quor-core/base/bytes.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::pcm {
namespace {

using model::Container;

// Bounds the walk over a file made of countless tiny chunks. Reaching the limit is no error in
// itself: the walk stops and goes on with what it has found.
constexpr std::size_t kMaxChunks = 100'000;
constexpr std::size_t kReadAhead = 1 << 20;
constexpr std::size_t kBlockFrames = 16'384;

constexpr std::array<unsigned char, 16> kWave64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 16> kWave64Wave = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// Bytes 4 to 15 shared by every Wave64 chunk GUID the walk recognises ("fmt ", "bext", "data").
constexpr std::array<unsigned char, 12> kWave64ChunkTail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                            0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

QuorError invalid(std::string_view clause) { return QuorError::invalid_audio(std::string(clause)); }
QuorError header_ends() { return invalid("the header ends before the audio starts"); }

// Adds without wrapping: a sum that would overflow stays at the largest value. Chunk sizes come
// straight from the file, and a wrapped sum would look like a small, valid position, whereas the
// saturated one fails the walks' comparison with the file size. The test subtracts from the
// maximum so that it can't overflow itself.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

using bytes::be16;
using bytes::be32;
using bytes::be64;
using bytes::le16;
using bytes::le32;
using bytes::le64;

// Compares exactly four characters, so a short id needs its trailing space, as in "fmt ". There is
// no bounds check: the caller must make sure that b holds four bytes from i on.
bool is_id(std::span<const std::byte> b, std::size_t i, const char* id) {
  return std::memcmp(b.data() + i, id, 4) == 0;
}

// The header of `out.size()` bytes at `pos`; any failure is the walk's "header ends" sentence.
Result<void> head_at(const bytes::Source& file, std::uint64_t pos, std::span<std::byte> out) {
  if (!file.read_at(pos, out)) return std::unexpected(header_ends());
  return {};
}

// A chunk payload of at most `cap` bytes at `pos`; any failure is the walk's "header ends"
// sentence.
Result<std::vector<std::byte>> payload_at(const bytes::Source& file, std::uint64_t pos, std::uint64_t size,
                                          std::size_t cap) {
  // The smaller value is taken in 64 bits before narrowing to size_t. A chunk that claims 4 GiB
  // therefore costs no more than cap bytes of memory.
  auto payload = file.read_at(pos, static_cast<std::size_t>(std::min<std::uint64_t>(size, cap)));
  if (!payload) return std::unexpected(header_ends());
  return std::move(*payload);
}

// Where the chunk after a body of `size` bytes ending at `end` starts: past its pad byte, or right
// there when the writer left the pad out. A failed read is the walk's "header ends" sentence.
Result<std::uint64_t> after_body(const bytes::Source& file, std::uint64_t end, std::uint64_t size,
                                 std::uint64_t file_size, bool big_endian) {
  std::array<std::byte, chunk_pad::kLookahead> after{};
  // lookahead says how many bytes behind the body are needed to decide about the pad. The count
  // may be zero, in which case nothing is read and next_chunk gets an empty span.
  const auto read = std::span(after).first(chunk_pad::lookahead(end, size, file_size));
  if (!read.empty()) {
    QUOR_TRY_VOID(head_at(file, end, read));
  }
  return chunk_pad::next_chunk(end, size, read, file_size, big_endian);
}

// The broadcast-wave time reference: the u64 after the description, originator, reference,
// date and time fields, when the chunk is long enough to hold it.
std::optional<std::uint64_t> time_reference_of(std::span<const std::byte> bext) {
  if (bext.size() < bext::kTimeReference + 8) return std::nullopt;
  return le64(bext, bext::kTimeReference);
}

Result<FmtChunk> parse_fmt(std::span<const std::byte> p) {
  // The fields read below end at byte 16, so this one check covers them. The bytes from 16 on are
  // touched only when the block has at least 40.
  if (p.size() < 16) return std::unexpected(invalid("the format block is too short"));
  FmtChunk fmt;
  fmt.format_code = le16(p, 0);
  fmt.channels = le16(p, 2);
  fmt.sample_rate = le32(p, 4);
  fmt.block_align = le16(p, 12);
  fmt.bits_per_sample = le16(p, 14);
  // Extensible: the real format is in the first two bytes of the sub-format GUID. A chunk too
  // short to hold it keeps 0xFFFE and is refused later as a compressed format.
  if (fmt.format_code == 0xFFFE && p.size() >= 40) {
    fmt.format_code = le16(p, 24);
    fmt.valid_bits = le16(p, 18);
    fmt.channel_mask = le32(p, 20);
    // A zero count of valid bits is treated as not given, and layout_from_fmt then falls back to
    // bits_per_sample.
    fmt.has_valid_bits = fmt.valid_bits != 0;
  }
  return fmt;
}

// Takes a format block. A second one that says something else makes the header ambiguous: other
// programs take the first and would play the file differently from what Zelv reads, so the file
// is refused as malformed rather than read either way.
Result<void> one_format(std::optional<FmtChunk>& fmt, const FmtChunk& parsed) {
  // Speaker positions don't change how the samples are read; the first block's are kept.
  FmtChunk same = parsed;
  if (fmt) same.channel_mask = fmt->channel_mask;
  if (fmt && *fmt != same)
    return std::unexpected(invalid("it has two format blocks that disagree, so players read it differently"));
  fmt = parsed;
  return {};
}

// The step every walk ends with: the audio can't run past the end of the file, and is read in
// whole frames.
void fit_to_file(PcmLayout& layout, std::uint64_t file_size) {
  // An AIFF sound block's own offset can point past the end of the file: there is no audio, and
  // the layout says so at the file's end rather than somewhere outside it.
  if (layout.data_offset > file_size) {
    layout.data_offset = file_size;
    layout.truncated = true;
  }
  const std::uint64_t available = file_size > layout.data_offset ? file_size - layout.data_offset : 0;
  if (layout.data_len > available) {
    layout.data_len = available;
    layout.truncated = true;
  }
  const std::uint64_t frame = static_cast<std::uint64_t>(layout.channels) * layout.bytes_per_sample;
  // Drops a partial frame at the end: with 10 bytes left and 4-byte frames, data_len becomes 8.
  // The check on frame avoids a division by zero.
  if (frame > 0) layout.data_len -= layout.data_len % frame;
}

// Walks WAV, RF64 and BW64, which share 8-byte chunk headers with little-endian 32-bit sizes. The
// container decides only how the length of the audio is chosen. The format and the audio may come
// in either order, and both must be found before a layout is built.
Result<PcmLayout> read_riff(const bytes::Source& file, std::uint64_t file_size, Container container) {
  std::optional<FmtChunk> fmt;
  std::optional<std::uint64_t> time_ref, ds64_size;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data;
  std::uint64_t pos = 12;
  // Goes on only while a whole 8-byte chunk header still fits in the file, so a few stray bytes at
  // the end stop the walk without an error.
  for (std::size_t count = 0; count < kMaxChunks && sat_add(pos, 8) <= file_size; ++count) {
    std::array<std::byte, 8> head;
    QUOR_TRY_VOID(head_at(file, pos, head));
    const std::uint64_t size = le32(head, 4);
    const std::uint64_t body = pos + 8;
    QUOR_TRY(std::uint64_t next, after_body(file, sat_add(body, size), size, file_size, false));
    if (is_id(head, 0, "fmt ")) {
      QUOR_TRY(auto p, payload_at(file, body, size, 4096));
      QUOR_TRY(auto parsed, parse_fmt(p));
      QUOR_TRY_VOID(one_format(fmt, parsed));
    } else if (is_id(head, 0, "bext")) {
      QUOR_TRY(auto p, payload_at(file, body, size, 4096));
      time_ref = time_reference_of(p);
    } else if (is_id(head, 0, "ds64")) {
      QUOR_TRY(auto p, payload_at(file, body, size, 64));
      // The ds64 payload starts with three 64-bit numbers, and the second, at byte 8, is the
      // length of the audio. A shorter payload is ignored, and the length then comes from the data
      // chunk's own size.
      if (p.size() >= 24) ds64_size = le64(p, 8);
    } else if (is_id(head, 0, "data")) {
      std::uint64_t len;
      const bool is64 = container == Container::Rf64 || container == Container::Bw64;
      // In RF64 and BW64 the 64-bit length wins whatever the 32-bit field holds. In a plain WAV it
      // is used only when that field is 0xFFFFFFFF, and without a ds64 chunk the audio is taken to
      // reach the end of the file.
      if (is64 && ds64_size) {
        len = *ds64_size;
      } else if (size == 0xFFFFFFFF) {
        len = ds64_size ? *ds64_size : (file_size > body ? file_size - body : 0);
      } else if (size == 0) {
        // Streaming writers that never came back to patch the size leave 0 here.
        len = file_size > body ? file_size - body : 0;
      } else {
        len = size;
      }
      data = {body, len};
      // With the format known, nothing behind the audio is needed. Chunks after it are not
      // visited, so a bext chunk there leaves the time reference empty.
      if (fmt) break;
      // The format may follow the audio; look for it behind.
      QUOR_TRY(next, after_body(file, sat_add(body, len), len, file_size, false));
    }
    // Each step must move forward. Stopping here keeps a position that stands still or goes back
    // from repeating the same chunks.
    if (next <= pos) break;
    pos = next;
  }
  if (!fmt) return std::unexpected(invalid("there is no format block"));
  if (!data) return std::unexpected(invalid("there is no audio data block"));
  QUOR_TRY(auto layout, layout_from_fmt(container, *fmt, data->first, data->second, time_ref));
  fit_to_file(layout, file_size);
  return layout;
}

// Walks AIFF and AIFF-C, whose numbers are big-endian. Unlike the WAV walk it doesn't stop once
// format and audio are both known, because it still has to learn whether another chunk follows the
// audio. The sample encoding is worked out after the walk, when COMM is certain to be there.
Result<PcmLayout> read_aiff(const bytes::Source& file, std::uint64_t file_size, Container container) {
  struct Comm {
    std::uint16_t channels;
    std::uint32_t frames;
    std::uint16_t bits;
    double rate;
    std::array<std::byte, 4> compression;
  };
  std::optional<Comm> comm;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> ssnd;  // audio start, bytes held
  bool ssnd_last = false;
  std::uint64_t pos = 12;
  for (std::size_t count = 0; count < kMaxChunks && sat_add(pos, 8) <= file_size; ++count) {
    std::array<std::byte, 8> head;
    QUOR_TRY_VOID(head_at(file, pos, head));
    const std::uint64_t size = be32(head, 4);
    const std::uint64_t body = pos + 8;
    if (is_id(head, 0, "COMM")) {
      QUOR_TRY(auto p, payload_at(file, body, size, 256));
      // Channels, frame count, sample size and the 10-byte rate take 2 + 4 + 2 + 10 = 18 bytes.
      // The compression type of AIFF-C comes right after them.
      if (p.size() < 18) return std::unexpected(invalid("the format block is too short"));
      Comm c{be16(p, 0), be32(p, 2), be16(p, 6), 0.0, {}};
      const unsigned sign_exp = be16(p, 8);
      const std::uint64_t mantissa = be64(p, 10);
      const int exponent = static_cast<int>(sign_exp & 0x7FFF);
      if (mantissa != 0 || exponent != 0) {
        // The rate is an 80-bit extended float: a 15-bit exponent biased by 16383 and a 64-bit
        // mantissa with 63 fraction bits, and 16383 + 63 = 16446. For 44100 Hz the exponent is
        // 16398 and the mantissa 44100 × 2^48, so the scale is 2^-48 and the result is 44100.
        c.rate = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
        if ((sign_exp & 0x8000) != 0) c.rate = -c.rate;
      }
      if (container == Container::Aifc && p.size() >= 22)
        std::copy_n(p.begin() + 18, 4, c.compression.begin());
      else
        std::memcpy(c.compression.data(), "NONE", 4);
      comm = c;
    } else if (is_id(head, 0, "SSND")) {
      QUOR_TRY(auto p, payload_at(file, body, size, 8));
      if (p.size() < 8) return std::unexpected(invalid("the audio data block is damaged"));
      const std::uint64_t offset = be32(p, 0);
      // The chunk size also counts the 8 bytes of offset and block size and the skipped offset
      // bytes. A size of 1008 with offset 0 holds 1000 bytes of audio. When the offset is larger
      // than the chunk, held becomes 0 where the subtraction would wrap.
      const std::uint64_t held = size >= 8 + offset ? size - 8 - offset : 0;
      ssnd = {pos + 16 + offset, held};
      ssnd_last = true;
    } else if (ssnd) {
      // This chunk was reached by stepping over the sound block, so that block's size is taken as
      // real and later caps the audio length.
      ssnd_last = false;
    }
    QUOR_TRY(const std::uint64_t next, after_body(file, sat_add(body, size), size, file_size, true));
    if (next <= pos) break;
    pos = next;
  }
  if (!comm) return std::unexpected(invalid("there is no format block"));
  if (!ssnd) return std::unexpected(invalid("there is no audio data block"));
  if (comm->channels == 0) return std::unexpected(invalid("the file says it has no channels"));
  // A rate field of all zero bits was left at 0.0 and fails here, as does a negative rate. An
  // exponent too large for a double makes ldexp return infinity, which isfinite catches.
  if (!std::isfinite(comm->rate) || comm->rate < 1.0 || comm->rate > 10'000'000.0)
    return std::unexpected(invalid("the sample rate in the header is invalid"));

  PcmLayout layout;
  const std::string_view kind = bytes::as_text(comm->compression);
  bool is_int = true;
  if (kind == "NONE" || kind == "twos") {
    layout.encoding = SampleEncoding::IntBe;
  } else if (kind == "sowt") {
    layout.encoding = SampleEncoding::IntLe;
  } else if (kind == "fl32" || kind == "FL32") {
    layout.encoding = SampleEncoding::FloatBe;
    layout.bits_per_sample = layout.bytes_per_sample = 32;
    is_int = false;
  } else if (kind == "fl64" || kind == "FL64") {
    layout.encoding = SampleEncoding::FloatBe;
    layout.bits_per_sample = 64;
    is_int = false;
  } else {
    std::string shown = text::lossy_utf8(kind);
    // The type is trimmed for the message, so "abc " is shown as "abc". If it is nothing but white
    // space, first is npos, and calling substr with that would throw, hence the separate empty
    // case.
    const auto first = shown.find_first_not_of(" \t\r\n\f\v");
    shown = first == std::string::npos
                ? ""
                : shown.substr(first, shown.find_last_not_of(" \t\r\n\f\v") - first + 1);
    return std::unexpected(QuorError::unsupported(fmt::format("compressed AIFF-C ({})", shown)));
  }
  if (is_int) {
    // The range also guarantees one to four bytes per sample, which convert_int needs for its
    // shifts.
    if (comm->bits < 1 || comm->bits > 32)
      return std::unexpected(invalid("the sample size in the header is unusual"));
    layout.bits_per_sample = comm->bits;
  }
  // Integer sizes are rounded up to whole bytes: 12 bits take (12 + 7) / 8 = 2 bytes and 20 bits
  // take 3. Float types have whole-byte sizes, so 64 bits give 8.
  layout.bytes_per_sample =
      static_cast<std::uint16_t>(is_int ? (comm->bits + 7) / 8 : layout.bits_per_sample / 8);
  layout.channels = comm->channels;
  layout.container = container;
  const double rounded = std::round(comm->rate);  // half away from zero
  layout.sample_rate = static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 4294967295.0));

  // The first cast makes the whole product 64 bits wide. It can't overflow: a 32-bit frame count
  // times a 16-bit channel count times at most 8 bytes stays below 2^51.
  const std::uint64_t promised =
      static_cast<std::uint64_t>(comm->frames) * comm->channels * layout.bytes_per_sample;
  const auto [start, held] = *ssnd;
  layout.data_offset = start;
  // A last SSND chunk's own size is often wrong in files from streaming writers; COMM is trusted.
  layout.data_len = ssnd_last ? promised : std::min(promised, held);
  layout.truncated = held < promised;
  fit_to_file(layout, file_size);
  return layout;
}

// Walks a Wave64 file, where ids are 16-byte GUIDs and sizes are 64-bit and include their own
// header. The file header is 16 bytes of GUID, 8 bytes of size and another 16-byte GUID, so the
// second GUID is compared at byte 24 and the first chunk starts at byte 40.
Result<PcmLayout> read_wave64(const bytes::Source& file, std::uint64_t file_size) {
  std::array<std::byte, 40> head;
  QUOR_TRY_VOID(head_at(file, 0, head));
  if (std::memcmp(head.data(), kWave64Riff.data(), 16) != 0 ||
      std::memcmp(head.data() + 24, kWave64Wave.data(), 16) != 0)
    return std::unexpected(invalid("the Wave64 header is damaged"));

  std::optional<FmtChunk> fmt;
  std::optional<std::uint64_t> time_ref;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data;
  std::uint64_t pos = 40;
  for (std::size_t count = 0; count < kMaxChunks && sat_add(pos, 24) <= file_size; ++count) {
    std::array<std::byte, 24> chunk;
    QUOR_TRY_VOID(head_at(file, pos, chunk));
    const std::uint64_t size = le64(chunk, 16);  // includes the 24-byte header
    // A size smaller than the chunk's own header would make the size - 24 below wrap around. The
    // walk ends here and uses what it has found so far.
    if (size < 24) break;
    const bool known = std::memcmp(chunk.data() + 4, kWave64ChunkTail.data(), 12) == 0;
    const std::uint64_t body = pos + 24;
    if (known && is_id(chunk, 0, "fmt ")) {
      QUOR_TRY(auto p, payload_at(file, body, size - 24, 4096));
      QUOR_TRY(auto parsed, parse_fmt(p));
      QUOR_TRY_VOID(one_format(fmt, parsed));
    } else if (known && is_id(chunk, 0, "bext")) {
      QUOR_TRY(auto p, payload_at(file, body, size - 24, 4096));
      time_ref = time_reference_of(p);
    } else if (known && is_id(chunk, 0, "data")) {
      data = {body, size - 24};
      if (fmt) break;
    }
    // Chunks start at multiples of 8, so the size is rounded up: 30 becomes 37 and, with the low
    // three bits cleared, 32. For a size close to 2^64 both additions saturate, and the next loop
    // test ends the walk.
    const std::uint64_t next = sat_add(pos, sat_add(size, 7) & ~std::uint64_t{7});
    if (next <= pos) break;
    pos = next;
  }
  if (!fmt) return std::unexpected(invalid("there is no format block"));
  if (!data) return std::unexpected(invalid("there is no audio data block"));
  QUOR_TRY(auto layout, layout_from_fmt(Container::Wave64, *fmt, data->first, data->second, time_ref));
  fit_to_file(layout, file_size);
  return layout;
}

QuorError not_pcm(Container container) {
  return QuorError::unsupported(std::string(model::container_label(container)));
}

}  // namespace

// Works out the bytes per sample from block_align and then checks that the format code allows that
// width. The offset and length are stored as given, without a look at the file's size, so the
// walks call fit_to_file on the result.
Result<PcmLayout> layout_from_fmt(Container container, const FmtChunk& fmt, std::uint64_t data_offset,
                                  std::uint64_t data_len, std::optional<std::uint64_t> time_reference) {
  if (fmt.channels == 0) return std::unexpected(invalid("the file says it has no channels"));
  if (fmt.sample_rate == 0) return std::unexpected(invalid("the file says its sample rate is zero"));
  // The channel count must divide the frame evenly: 6 bytes for 2 channels give 3-byte samples,
  // while 5 bytes are refused. The zero test comes on its own because 0 passes the remainder test.
  if (fmt.block_align == 0 || fmt.block_align % fmt.channels != 0)
    return std::unexpected(invalid("the frame size in the header is inconsistent"));
  const auto bytes = static_cast<std::uint16_t>(fmt.block_align / fmt.channels);
  PcmLayout layout;
  if (fmt.format_code == 1) {
    if (bytes > 4) return std::unexpected(invalid("the sample size in the header is unusual"));
    layout.encoding = bytes == 1 ? SampleEncoding::U8 : SampleEncoding::IntLe;
  } else if (fmt.format_code == 3) {
    if (bytes != 4 && bytes != 8) return std::unexpected(invalid("the sample size in the header is unusual"));
    layout.encoding = SampleEncoding::FloatLe;
  } else {
    return std::unexpected(
        QuorError::unsupported(fmt::format("compressed WAV (format code 0x{:04X})", fmt.format_code)));
  }
  const unsigned width = 8u * bytes;
  // The valid bits of an extensible block come first, then bits_per_sample, then the full width. A
  // block with 4-byte samples and 24 valid bits gives 24 here, and a claim of more bits than the
  // bytes can hold is cut to the width.
  unsigned bits =
      fmt.has_valid_bits ? fmt.valid_bits : (fmt.bits_per_sample != 0 ? fmt.bits_per_sample : width);
  layout.bits_per_sample = static_cast<std::uint16_t>(std::min(bits, width));
  layout.bytes_per_sample = bytes;
  layout.time_reference = time_reference;
  layout.data_offset = data_offset;
  layout.data_len = data_len;
  layout.sample_rate = fmt.sample_rate;
  layout.channels = fmt.channels;
  layout.channel_mask = fmt.channel_mask;
  layout.truncated = false;
  layout.container = container;
  return layout;
}

Result<PcmLayout> read_layout(const bytes::Source& file, Container container) {
  if (!model::is_pcm(container)) return std::unexpected(not_pcm(container));
  QUOR_TRY(const std::uint64_t size, file.size());
  switch (container) {
    case Container::Wave64: return read_wave64(file, size);
    case Container::Aiff:
    case Container::Aifc: return read_aiff(file, size, container);
    // The remaining PCM containers share one chunk structure, so they go through the same walk,
    // which gets the container to choose the length field.
    default: return read_riff(file, size, container);
  }
}

Result<PcmLayout> read_layout(const std::filesystem::path& path, Container container) {
  // A container that isn't PCM is refused before the file is even opened.
  if (!model::is_pcm(container)) return std::unexpected(not_pcm(container));
  QUOR_TRY(auto file, bytes::Source::open(path));
  return read_layout(file, container);
}

// ---------------------------------------------------------------------------------------------
// Reader

PcmReader::PcmReader(bytes::Source file, const PcmLayout& layout)
    : layout_(layout),
      file_(std::move(file)),
      file_pos_(layout.data_offset),
      buffer_(kReadAhead),
      remaining_(layout.data_len) {}

Result<PcmReader> PcmReader::open(bytes::Source file, const PcmLayout& layout) {
  // Checked while file is still intact, because the error needs its path and the return below
  // moves it away.
  if (layout.data_offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(error::io_error_at(file.path(), error::IoError::from_errno(EINVAL)));
  return PcmReader(std::move(file), layout);
}

Result<PcmReader> PcmReader::open(const std::filesystem::path& path, const PcmLayout& layout) {
  QUOR_TRY(auto file, bytes::Source::open(path));
  return open(std::move(file), layout);
}

// Copies from buffer_ and refills it from file_pos_ whenever it runs empty. A count below len
// means the file ended. The buffer may hold bytes from behind the audio, since this method knows
// nothing of remaining_; the caller must not ask for more than that.
Result<std::size_t> PcmReader::read_bytes(std::byte* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    if (buffer_pos_ == buffer_end_) {
      QUOR_TRY(const std::size_t n, file_.read_some_at(file_pos_, buffer_));
      if (n == 0) break;
      file_pos_ += n;
      buffer_pos_ = 0;
      buffer_end_ = n;
    }
    const std::size_t take = std::min(len - got, buffer_end_ - buffer_pos_);
    std::memcpy(out + got, buffer_.data() + buffer_pos_, take);
    buffer_pos_ += take;
    got += take;
  }
  return got;
}

// Skips whole frames and returns how many were skipped, which is fewer than asked when the audio
// ends first. The count is limited before it is multiplied, so bytes can't exceed remaining_ or
// overflow.
std::uint64_t PcmReader::pass_over(std::uint64_t frames) {
  const std::uint64_t frame = static_cast<std::uint64_t>(layout_.channels) * layout_.bytes_per_sample;
  if (frame == 0) return 0;
  const std::uint64_t passed = std::min(frames, remaining_ / frame);
  const std::uint64_t bytes = passed * frame;
  const std::uint64_t held = buffer_end_ - buffer_pos_;
  if (bytes <= held) {
    buffer_pos_ += static_cast<std::size_t>(bytes);
  } else {
    // file_pos_ is already past the buffered bytes, so only the rest is added. Skipping 200 bytes
    // with 100 still buffered moves it by 100, and the emptied buffer makes the next read start
    // there.
    file_pos_ += bytes - held;
    buffer_pos_ = buffer_end_ = 0;
  }
  remaining_ -= bytes;
  return passed;
}

namespace {

template <class Load>
void convert(const std::byte* in, std::size_t samples, std::size_t width, float* out, Load load) {
  for (std::size_t i = 0; i < samples; ++i) out[i] = load(in + i * width);
}

// Builds the value from the most significant byte down, which comes first in big-endian data and
// last in little-endian. The bytes 12 34 give 0x1234 when big is set and 0x3412 otherwise.
std::uint32_t assemble(const std::byte* p, std::size_t b, bool big) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < b; ++i) {
    const unsigned byte = std::to_integer<unsigned>(p[big ? i : b - 1 - i]);
    v = (v << 8) | byte;
  }
  return v;
}

// Integer samples: sign-extended from their container width and divided by 2^(8b - 1), so that
// the most negative value is exactly -1.0. Samples with fewer significant bits are
// left-justified and need no further shift.
void convert_int(const std::byte* in, std::size_t samples, std::size_t b, bool big, float* out) {
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (8 * b - 1));
  // b must be 1 to 4. The shift moves the sample's top bit to bit 31 and back, 8 places for a
  // 3-byte sample and none for a 4-byte one.
  const unsigned shift = static_cast<unsigned>(32 - 8 * b);
  if (!big && b == 2) {
    convert(in, samples, 2, out, [](const std::byte* p) {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<float>(v) * (1.0f / 32768.0f);
    });
  } else if (!big && b == 3) {
    convert(in, samples, 3, out, [](const std::byte* p) {
      // The three bytes go into the top of the word so that the signed shift back by 8 copies the
      // sign. FF FF FF becomes 0xFFFFFF00 and then -1.
      const auto u = static_cast<std::uint32_t>(std::to_integer<unsigned>(p[0])) << 8 |
                     static_cast<std::uint32_t>(std::to_integer<unsigned>(p[1])) << 16 |
                     static_cast<std::uint32_t>(std::to_integer<unsigned>(p[2])) << 24;
      return static_cast<float>(static_cast<std::int32_t>(u) >> 8) * (1.0f / 8388608.0f);
    });
  } else if (!big && b == 4) {
    convert(in, samples, 4, out, [](const std::byte* p) {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      // A float has 24 bits of precision, so values near the top are rounded: 2147483647 becomes
      // exactly 1.0.
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    });
  } else {
    convert(in, samples, b, out, [&](const std::byte* p) {
      const auto v = static_cast<std::int32_t>(assemble(p, b, big) << shift) >> shift;
      return static_cast<float>(v) * scale;
    });
  }
}

void convert_float(const std::byte* in, std::size_t samples, std::size_t b, bool big, float* out) {
  if (b == 4) {
    convert(in, samples, 4, out, [big](const std::byte* p) {
      std::uint32_t u;
      // The bytes are copied because a sample in the raw block need not be aligned for direct
      // access. Only big-endian data is swapped, so the host is taken to be little-endian.
      std::memcpy(&u, p, 4);
      if (big) u = std::byteswap(u);
      return std::bit_cast<float>(u);
    });
  } else if (b == 8) {
    convert(in, samples, 8, out, [big](const std::byte* p) {
      std::uint64_t u;
      std::memcpy(&u, p, 8);
      if (big) u = std::byteswap(u);
      return static_cast<float>(std::bit_cast<double>(u));
    });
  } else {
    // A float layout with any other width gives silence. layout_from_fmt and read_aiff produce
    // only 4 and 8.
    std::fill_n(out, samples, 0.0f);
  }
}

}  // namespace

// Reads up to one block of raw bytes into scratch_, converts it and returns the number of frames.
// Zero means the audio has ended, and out is then empty, as it is after an error.
Result<std::size_t> PcmReader::next_block(std::vector<float>& out) {
  // The vector keeps its size from block to block, so that it isn't zero-filled again for every
  // block before the samples overwrite it.
  const std::size_t b = layout_.bytes_per_sample;
  const std::uint64_t frame = static_cast<std::uint64_t>(layout_.channels) * b;
  if (frame == 0 || remaining_ < frame) {
    out.clear();
    return 0;
  }
  // Asks for a full block or for the whole frames that are left, whichever is less. For 16-bit
  // stereo a full block is 4 × 16384 = 65536 bytes.
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(frame * kBlockFrames, remaining_ - remaining_ % frame));
  if (scratch_.size() < want) scratch_.resize(want);
  auto got = read_bytes(scratch_.data(), want);
  if (!got) {
    out.clear();
    const int code = got.error().io_source().os_code;
    return std::unexpected(QuorError::decode(fmt::format("{} (os error {})", std::strerror(code), code)));
  }
  // If the file ends early, the division drops an incomplete last frame.
  const std::size_t frames = *got / frame;
  if (frames == 0) {
    // The file held less than the layout promised. Clearing the rest makes later calls return 0 at
    // once without reading again.
    remaining_ = 0;
    out.clear();
    return 0;
  }
  remaining_ -= frames * frame;
  const std::size_t samples = frames * layout_.channels;
  out.resize(samples);
  switch (layout_.encoding) {
    case SampleEncoding::U8:
      convert(scratch_.data(), samples, b, out.data(), [](const std::byte* p) {
        // Centres the unsigned byte on 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes 127 /
        // 128.
        return (static_cast<float>(std::to_integer<int>(p[0])) - 128.0f) / 128.0f;
      });
      break;
    case SampleEncoding::IntLe: convert_int(scratch_.data(), samples, b, false, out.data()); break;
    case SampleEncoding::IntBe: convert_int(scratch_.data(), samples, b, true, out.data()); break;
    case SampleEncoding::FloatLe: convert_float(scratch_.data(), samples, b, false, out.data()); break;
    case SampleEncoding::FloatBe: convert_float(scratch_.data(), samples, b, true, out.data()); break;
  }
  return frames;
}

}  // namespace quor_core::pcm
