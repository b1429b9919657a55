#include "quor-core/audio/compressed.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/bytes.hpp"
#include "quor-core/base/expecting_failure.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::probe {

struct CompressedReader::IoState {
  bytes::Source file;
  // Where the stream starts in the file: bytes before it (junk in front of MPEG audio) are
  // hidden from the library.
  std::int64_t base = 0;
  // Where the library reads next, in the file.
  std::int64_t at = 0;
};

namespace {

using model::Container;

constexpr int kIoBufferSize = 64 * 1024;

// The demuxer each sniffed container is read with; anything else never reaches the library.
const char* demuxer_for(Container container) {
  switch (container) {
    case Container::Mp3: return "mp3";
    case Container::Flac: return "flac";
    case Container::Mp4: return "mov";
    case Container::Adts: return "aac";
    case Container::Ogg: return "ogg";
    default: return nullptr;
  }
}

// The decoders the engine uses, by codec; float-output variants where the library has them.
const char* decoder_for(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_FLAC: return "flac";
    case AV_CODEC_ID_MP3: return "mp3float";
    case AV_CODEC_ID_MP2: return "mp2float";
    case AV_CODEC_ID_MP1: return "mp1float";
    case AV_CODEC_ID_AAC: return "aac";
    case AV_CODEC_ID_ALAC: return "alac";
    case AV_CODEC_ID_VORBIS: return "vorbis";
    default: return nullptr;
  }
}

std::string upper_codec_name(AVCodecID id) {
  if (id == AV_CODEC_ID_NONE) return "UNKNOWN";
  std::string name = avcodec_get_name(id);
  if (name.empty() || name.starts_with("unknown")) return "UNKNOWN";
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string library_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  if (av_strerror(code, buf.data(), buf.size()) < 0) return fmt::format("error {}", code);
  return buf.data();
}

bool is_io_error(int code) {
  return code == AVERROR(EIO) || code == AVERROR(ENXIO) || code == AVERROR(ENODEV) || code == AVERROR(ESTALE);
}

// No single allocation of the library may be larger than this. Real files stay far below it
// (the index of 48 hours of AAC takes under 200 MiB), while a tiny damaged file can claim a table
// of hundreds of millions of entries and have the library ask for gigabytes before reading one.
constexpr std::size_t kLibraryAllocationCap = 512u << 20;

// Once per process, before the library decodes anything.
void prepare_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kLibraryAllocationCap);
  });
}

// ---- our own I/O context: one file, no nested opens ---------------------------------------

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* io = static_cast<CompressedReader::IoState*>(opaque);
  if (size <= 0) return 0;
  auto got = io->file.read_some_at(static_cast<std::uint64_t>(io->at),
                                   std::as_writable_bytes(std::span(buf, static_cast<std::size_t>(size))));
  if (!got) return AVERROR(EIO);
  if (*got == 0) return AVERROR_EOF;
  io->at += static_cast<std::int64_t>(*got);
  return static_cast<int>(*got);
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<CompressedReader::IoState*>(opaque);
  const auto size = io->file.size();
  if ((whence & AVSEEK_SIZE) != 0)
    return size ? std::max<std::int64_t>(static_cast<std::int64_t>(*size) - io->base, 0) : AVERROR(EIO);
  std::int64_t from = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: from = io->base; break;
    case SEEK_CUR: from = io->at; break;
    case SEEK_END:
      if (!size) return AVERROR(EIO);
      from = static_cast<std::int64_t>(*size);
      break;
    default: return AVERROR(EINVAL);
  }
  // A position before the stream's start, or one no file could reach, is refused and the
  // reading position stays where it was.
  std::int64_t at = 0;
  if (__builtin_add_overflow(from, offset, &at) || at < io->base) return AVERROR(EINVAL);
  io->at = at;
  return at - io->base;
}

// A playlist, a reference movie or a data reference could name another file or a URL: the
// demuxer may open nothing but the file it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// ---- MP3 gapless length from the LAME tag ------------------------------------------------

// What one MPEG audio frame header says; nothing when the four bytes aren't a usable header.
struct MpegHeader {
  unsigned version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  unsigned layer = 0;    // 1 layer III, 2 layer II, 3 layer I
  unsigned rate_index = 0;
  int sample_rate = 0;
  int channels = 0;
  std::size_t length = 0;  // bytes, header included
};

std::optional<MpegHeader> mpeg_header(const std::uint8_t* h) {
  const unsigned version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, rate_index = (h[2] >> 2) & 3,
                 bitrate_index = h[2] >> 4, padding = (h[2] >> 1) & 1;
  // Free-format streams (bit-rate index 0) have no length in their headers to follow.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 0 || rate_index == 3 ||
      bitrate_index == 0 || bitrate_index == 15)
    return std::nullopt;
  static constexpr int kRates[3] = {44100, 48000, 32000};
  static constexpr int kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
  };
  const bool mpeg1 = version == 3;
  const int rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int table = mpeg1 ? static_cast<int>(3 - layer) : layer == 3 ? 3 : 4;
  const long bps = kKbps[table][bitrate_index] * 1000L;
  std::size_t length;
  if (layer == 3)
    length = static_cast<std::size_t>((12 * bps / rate + padding) * 4);
  else
    length = static_cast<std::size_t>((layer == 1 && !mpeg1 ? 72 : 144) * bps / rate + padding);
  return MpegHeader{version, layer, rate_index, rate, (h[3] >> 6) == 3 ? 1 : 2, length};
}

struct Mp3Start {
  std::uint64_t offset = 0;  // of the first frame in the file
  int sample_rate = 0;
  int channels = 0;
  // The frames an encoder put in, less its delay and padding, when the first frame carries a
  // Xing/Info header with a frame count followed by a LAME tag.
  std::optional<std::uint64_t> gapless_frames;
};

// How far into a file (behind any ID3v2 tag) the first MPEG audio frame is looked for: what a
// stream rip that starts part-way through a frame, or a block of zeros, puts in front of it.
constexpr std::size_t kJunkReach = 64 * 1024;

// The first MPEG audio frame (behind any ID3v2 tag) that begins a run of four frames of the
// same kind, each starting where the one before ends (in a short file, at least two that reach
// its end); and what that frame says about the stream.
std::optional<Mp3Start> mp3_start(const bytes::Source& file) {
  std::array<std::uint8_t, 10> id3{};
  std::uint64_t start = 0;
  if (file.read_at(0, std::as_writable_bytes(std::span(id3))) && std::memcmp(id3.data(), "ID3", 3) == 0) {
    std::uint64_t len = 0;
    for (int i = 6; i <= 9; ++i) len = (len << 7) | (id3[i] & 0x7F);
    start = 10 + len + ((id3[5] & 0x10) != 0 ? 10 : 0);
  }
  // Enough for the reach and four of the longest frames.
  std::vector<std::uint8_t> buf(kJunkReach + 4 * 2881 + 8);
  const std::size_t avail = file.read_some_at(start, std::as_writable_bytes(std::span(buf))).value_or(0);
  for (std::size_t i = 0; i + 4 <= avail && i <= kJunkReach; ++i) {
    const auto first = mpeg_header(buf.data() + i);
    if (!first) continue;
    std::size_t at = i + first->length;
    int chained = 1;
    while (chained < 4 && at + 4 <= avail) {
      const auto next = mpeg_header(buf.data() + at);
      if (!next || next->version != first->version || next->layer != first->layer ||
          next->rate_index != first->rate_index)
        break;
      at += next->length;
      ++chained;
    }
    // A short file may hold fewer than four frames; they must then reach its end.
    if (chained < 4 && !(chained >= 2 && at >= avail && avail < buf.size())) continue;

    Mp3Start found{start + i, first->sample_rate, first->channels, std::nullopt};
    const bool mpeg1 = first->version == 3, mono = first->channels == 1;
    const std::size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::uint64_t spf = first->layer == 3 ? 384 : (first->layer == 2 || mpeg1) ? 1152 : 576;
    std::size_t p = i + 4 + (first->layer == 1 ? side : 0);
    if (p + 8 > avail ||
        (std::memcmp(buf.data() + p, "Xing", 4) != 0 && std::memcmp(buf.data() + p, "Info", 4) != 0))
      return found;
    const std::uint32_t flags = bytes::read_be<std::uint32_t>(buf.data() + p + 4);
    p += 8;
    if ((flags & 1) == 0 || p + 4 > avail) return found;
    const std::uint64_t frames = bytes::read_be<std::uint32_t>(buf.data() + p);
    p += 4;
    if ((flags & 2) != 0) p += 4;
    if ((flags & 4) != 0) p += 100;
    if ((flags & 8) != 0) p += 4;
    if (p + 24 > avail) return found;
    const std::uint8_t* tag = buf.data() + p;
    if (std::memcmp(tag, "LAME", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0 &&
        std::memcmp(tag, "Lavc", 4) != 0)
      return found;
    const std::uint32_t pads = std::uint32_t{tag[21]} << 16 | std::uint32_t{tag[22]} << 8 | tag[23];
    const std::uint64_t delay = pads >> 12, padding = pads & 0xFFF;
    const std::uint64_t total = frames * spf;
    found.gapless_frames = total > delay + padding ? total - delay - padding : 0;
    return found;
  }
  return std::nullopt;
}

// The rate and channels the first ADTS header states (channel configuration 0 states none).
void fill_from_adts(const bytes::Source& file, AVCodecParameters* par) {
  std::array<std::uint8_t, 4> h{};
  if (!file.read_at(0, std::as_writable_bytes(std::span(h))) || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return;
  static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  const unsigned index = (h[2] >> 2) & 0xF, config = ((h[2] & 1) << 2) | (h[3] >> 6);
  if (par->sample_rate <= 0 && index < 13) par->sample_rate = kRates[index];
  if (par->ch_layout.nb_channels <= 0 && config != 0)
    av_channel_layout_default(&par->ch_layout, config == 7 ? 8 : static_cast<int>(config));
}

// The rate, channels and sample size a FLAC STREAMINFO block states (the demuxer keeps the
// block as the codec's extra data but leaves these to its parser).
void fill_from_streaminfo(AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_FLAC || par->extradata == nullptr || par->extradata_size < 18) return;
  const std::uint8_t* si = par->extradata;
  const int rate =
      static_cast<int>((std::uint32_t{si[10]} << 12) | (std::uint32_t{si[11]} << 4) | (si[12] >> 4));
  const int channels = ((si[12] >> 1) & 7) + 1;
  const int bits = (((si[12] & 1) << 4) | (si[13] >> 4)) + 1;
  if (par->sample_rate <= 0 && rate > 0) par->sample_rate = rate;
  if (par->ch_layout.nb_channels <= 0) av_channel_layout_default(&par->ch_layout, channels);
  if (par->bits_per_raw_sample <= 0) par->bits_per_raw_sample = bits;
}

// ALAC states its bit depth in its magic cookie, which the demuxer leaves unparsed: the cookie
// is 24 bytes, or 36 when it still carries its 'alac' atom header.
std::optional<std::uint16_t> alac_bit_depth(const AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_ALAC || par->extradata == nullptr) return std::nullopt;
  const std::uint8_t* cookie = par->extradata;
  int size = par->extradata_size;
  if (size >= 36 && std::memcmp(cookie + 4, "alac", 4) == 0) {
    cookie += 12;
    size -= 12;
  }
  if (size < 24 || cookie[5] == 0) return std::nullopt;
  return cookie[5];
}

// ---- samples -------------------------------------------------------------------------------

template <class T, class F>
void interleave(const AVFrame* frame, bool planar, std::size_t channels, float* out, F to_float) {
  const auto n = static_cast<std::size_t>(frame->nb_samples);
  if (!planar) {
    const T* in = reinterpret_cast<const T*>(frame->extended_data[0]);
    for (std::size_t i = 0; i < n * channels; ++i) out[i] = to_float(in[i]);
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const T* in = reinterpret_cast<const T*>(frame->extended_data[c]);
    for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = to_float(in[i]);
  }
}

// Integers are scaled to ±1.0 by their width, unsigned ones centred on 0.
bool to_floats(const AVFrame* frame, std::size_t channels, float* out) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(frame, planar, channels, out, [](std::uint8_t v) {
        return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
      });
      return true;
    case AV_SAMPLE_FMT_S16:
      interleave<std::int16_t>(frame, planar, channels, out,
                               [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
      return true;
    case AV_SAMPLE_FMT_S32:
      interleave<std::int32_t>(frame, planar, channels, out,
                               [](std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); });
      return true;
    case AV_SAMPLE_FMT_S64:
      interleave<std::int64_t>(frame, planar, channels, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      interleave<float>(frame, planar, channels, out, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(frame, planar, channels, out, [](double v) { return static_cast<float>(v); });
      return true;
    default: return false;
  }
}

// ---- what a file is when the library won't open it -----------------------------------------

constexpr std::string_view kEmptyFile = "it is empty (0 bytes)";
constexpr std::string_view kTextFile =
    "it holds text, not sound (a playlist, a web page or a document, for example)";
constexpr std::string_view kNotAudio = "it isn't in any audio format Zelv can read";
constexpr std::string_view kIncomplete =
    "it is incomplete (the index that says where its audio lies never arrived, as when a download, copy "
    "or recording stops early)";
constexpr std::string_view kEndsEarly =
    "it is incomplete (it ends before its audio starts, as when a download, copy or recording stops "
    "early)";
constexpr std::string_view kNoMpegFrames =
    "it holds no MP3 audio that can be played (not even two whole frames in a row): it may be cut "
    "short or damaged";

// True when the first few kilobytes are text: well-formed UTF-8 (plain ASCII included) without
// control characters other than line breaks, tabs and form feeds.
bool looks_like_text(const bytes::Source& file) {
  std::array<char, 4096> buf{};
  const std::size_t n = file.read_some_at(0, std::as_writable_bytes(std::span(buf))).value_or(0);
  if (n == 0) return false;
  std::string_view head(buf.data(), n);
  for (const char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7F) return false;
  }
  // The window may end inside a character: leave out its first bytes.
  if (head.size() == buf.size()) {
    std::size_t back = 0;
    while (back < 3 && back < head.size() &&
           (static_cast<unsigned char>(head[head.size() - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < head.size() && static_cast<unsigned char>(head[head.size() - 1 - back]) >= 0xC0)
      head.remove_suffix(back + 1);
  }
  return text::is_valid_utf8(head);
}

// True when an MP4 file's top-level boxes hold no whole index ('moov'): the file stops before it,
// or inside it.
bool mp4_index_missing(const bytes::Source& file, std::uint64_t size) {
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    std::array<std::uint8_t, 16> h{};
    if (!file.read_at(at, std::as_writable_bytes(std::span(h).first(8)))) return true;
    std::uint64_t len = bytes::read_be<std::uint32_t>(h.data());
    if (len == 1) {
      if (!file.read_at(at + 8, std::as_writable_bytes(std::span(h).subspan(8, 8)))) return true;
      len = bytes::read_be<std::uint64_t>(h.data() + 8);
    } else if (len == 0) {
      len = size - at;
    }
    if (std::memcmp(h.data() + 4, "moov", 4) == 0) return len < 8 || len > size - at;
    if (len < 8) return true;
    if (len > size - at) return true;
    at += len;
  }
  return true;
}

// The engine's sentence for a file the library refused to open.
QuorError open_failure(const bytes::Source& file, std::uint64_t size, Container container, int code) {
  // Beyond the allocation cap, running out of memory means a table that claims far more entries
  // than the file could hold.
  if (code == AVERROR(ENOMEM)) return damaged_part_error(container == Container::Mp4 ? "index" : "header");
  if (container == Container::Mp4 && mp4_index_missing(file, size))
    return QuorError::invalid_audio(std::string(kIncomplete));
  if (container == Container::Unknown)
    return QuorError::invalid_audio(std::string(looks_like_text(file) ? kTextFile : kNotAudio));
  // The library's own words for these ("End of file", "Invalid argument") say nothing of the file.
  if (code == AVERROR_EOF) return QuorError::invalid_audio(std::string(kEndsEarly));
  if (container == Container::Mp3 && (code == AVERROR(EINVAL) || code == AVERROR_INVALIDDATA))
    return QuorError::invalid_audio(std::string(kNoMpegFrames));
  return decoder_error(code);
}

Container probed_container(const AVInputFormat* format) {
  const std::string_view name = format != nullptr ? format->name : "";
  if (name == "mp3") return Container::Mp3;
  if (name == "flac") return Container::Flac;
  if (name == "aac") return Container::Adts;
  if (name == "ogg") return Container::Ogg;
  if (name.starts_with("mov")) return Container::Mp4;
  return Container::Unknown;
}

// The demuxer the library is sure fits the start of the file (it scores it above what it would
// give a file with a matching extension and nothing else), or none.
const AVInputFormat* confident_format(const bytes::Source& file) {
  std::vector<std::uint8_t> buf(kJunkReach + AVPROBE_PADDING_SIZE, 0);
  const std::size_t avail =
      file.read_some_at(0, std::as_writable_bytes(std::span(buf).first(kJunkReach))).value_or(0);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = buf.data();
  probe.buf_size = static_cast<int>(avail);
  int score = AVPROBE_SCORE_RETRY;
  return av_probe_input_format2(&probe, 1, &score);
}

// ---- the end of an Ogg stream --------------------------------------------------------------

// False when the file's last whole Ogg page doesn't close its stream: the writer never got to
// the end, or the file was cut after it. True when it does, or when no whole page can be found
// near the end to tell.
bool ogg_ends_cleanly(const bytes::Source& file, std::uint64_t size) {
  constexpr std::size_t kLargestPage = 27 + 255 + 255 * 255;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, 2 * kLargestPage)));
  if (!file.read_at(size - tail.size(), std::as_writable_bytes(std::span(tail)))) return true;
  for (std::size_t q = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; q-- > 0;) {
    std::uint8_t* page = tail.data() + q;
    if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) continue;
    const std::size_t segments = page[26];
    if (q + 27 + segments > tail.size()) continue;
    std::size_t body = 0;
    for (std::size_t k = 0; k < segments; ++k) body += page[27 + k];
    const std::size_t len = 27 + segments + body;
    if (q + len > tail.size()) continue;  // a page the file stops inside
    const std::uint32_t stored = bytes::read_le<std::uint32_t>(page + 22);
    std::array<std::uint8_t, 4> saved{};
    std::memcpy(saved.data(), page + 22, 4);
    std::memset(page + 22, 0, 4);
    const bool whole = hash::ogg_crc(std::as_bytes(std::span(page, len))) == stored;
    std::memcpy(page + 22, saved.data(), 4);
    if (whole) return (page[5] & 0x04) != 0;
  }
  return true;
}

}  // namespace

QuorError damaged_part_error(std::string_view part) {
  return QuorError::invalid_audio(
      fmt::format("its {} is damaged (it claims more than the file holds)", part));
}

QuorError decoder_error(int code) {
  if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND ||
      code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_OPTION_NOT_FOUND)
    return QuorError::unsupported(library_text(code));
  return QuorError::decode(library_text(code));
}

CompressedReader::~CompressedReader() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  // The context was ours, so closing the input leaves it to us.
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

namespace {

// Unsupported for a container no decoder here reads; checked before anything is opened.
Result<void> check_container(Container container) {
  if (demuxer_for(container) == nullptr && container != Container::Unknown)
    return std::unexpected(QuorError::unsupported(std::string(model::container_label(container))));
  return {};
}

}  // namespace

struct CompressedOpener {
  static Result<internal::OpenedCompressed> open(bytes::Source source, Container container) {
    QUOR_TRY_VOID(check_container(container));
    const char* demuxer = demuxer_for(container);
    prepare_library_once();

    std::unique_ptr<CompressedReader> r(new CompressedReader());
    r->io_state_ = std::make_unique<CompressedReader::IoState>(CompressedReader::IoState{std::move(source)});
    const bytes::Source& file = r->io_state_->file;
    QUOR_TRY(const std::uint64_t size, file.size());
    if (size == 0) return std::unexpected(QuorError::invalid_audio(std::string(kEmptyFile)));
    QUOR_TRY(const bool probe, probe_for_mpeg(file, size, container));
    // MPEG audio is found by its frames, wherever they start: the stream is handed to the
    // library from its first frame, so that junk in front of it can't hide its Xing header.
    std::optional<Mp3Start> mp3;
    if (container == Container::Mp3 || probe) {
      mp3 = mp3_start(file);
      if (mp3) {
        demuxer = "mp3";
        container = Container::Mp3;
        r->io_state_->base = static_cast<std::int64_t>(mp3->offset);
      }
    }
    r->io_state_->at = r->io_state_->base;
    QUOR_TRY_VOID(open_input(*r, demuxer, size, container));
    if (container == Container::Unknown) container = probed_container(r->format_->iformat);
    QUOR_TRY_VOID(complete_streams(*r, size, container, mp3));
    AVStream* stream = first_audio_stream(*r);
    if (stream == nullptr) return std::unexpected(QuorError::invalid_audio("there is no audio track"));
    model::AudioInfo info = info_of(*r, *stream, container, mp3);
    // A stream whose rate or channel count the library can't find (an MP3 in free format) would
    // read as a file of no sound at all: refused as a file that can't be read.
    if (!info.sample_rate || !info.channels)
      return std::unexpected(QuorError::unsupported(
          fmt::format("{} audio whose sample rate or channel count can't be read", info.codec)));
    QUOR_TRY_VOID(open_decoder(*r, *stream, info));
    r->track_ = stream->index;
    r->channels_ = info.channels.value_or(0);
    r->cut_at_packet_end_ = container == Container::Mp4;
    const bool cut_short = container == Container::Ogg && !ogg_ends_cleanly(file, size);
    return internal::OpenedCompressed{std::move(info), std::move(r), cut_short};
  }

 private:
  // Whether content of unknown container is looked through for MPEG audio frames. Content the
  // sniffer didn't know that the library confidently knows as something else (a video or
  // streaming container, a playlist) is not for us, even when it carries MPEG audio.
  static Result<bool> probe_for_mpeg(const bytes::Source& file, std::uint64_t size, Container container) {
    if (container != Container::Unknown) return false;
    const AVInputFormat* seen = confident_format(file);
    if (seen == nullptr) return true;
    if (probed_container(seen) == Container::Unknown)
      return std::unexpected(open_failure(file, size, container, AVERROR_INVALIDDATA));
    return probed_container(seen) == Container::Mp3;
  }

  // Opens the library's input on our own reading, limited to the demuxers, decoders and (no)
  // protocols we allow.
  static Result<void> open_input(CompressedReader& r, const char* demuxer, std::uint64_t size,
                                 Container container) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    r.io_ = avio_alloc_context(buffer, kIoBufferSize, 0, r.io_state_.get(), read_packet, nullptr, seek_file);
    if (r.io_ == nullptr) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    r.format_ = avformat_alloc_context();
    if (r.format_ == nullptr) throw std::bad_alloc();
    r.format_->pb = r.io_;
    r.format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    r.format_->io_open = refuse_nested_open;
    // A file of unknown content is probed, and only these demuxers may take it (MPEG audio was
    // looked for above; the library's own search would take a few stray bytes for a frame).
    r.format_->format_whitelist = av_strdup(demuxer != nullptr ? "mp3,flac,mov,aac,ogg" : "flac,mov,aac,ogg");
    r.format_->protocol_whitelist = av_strdup("none");
    r.format_->codec_whitelist = av_strdup("flac,mp3float,mp2float,mp1float,aac,alac,vorbis");
    const AVInputFormat* input = demuxer != nullptr ? av_find_input_format(demuxer) : nullptr;
    if (int rc = avformat_open_input(&r.format_, "", input, nullptr); rc < 0) {
      r.format_ = nullptr;  // freed by the failed open
      return std::unexpected(open_failure(r.io_state_->file, size, container, rc));
    }
    return {};
  }

  // Some demuxers leave the stream's parameters to be filled from the first packets; FLAC's are
  // in its STREAMINFO block, which is cheaper to read than decoding.
  static Result<void> complete_streams(CompressedReader& r, std::uint64_t size, Container container,
                                       const std::optional<Mp3Start>& mp3) {
    const bytes::Source& file = r.io_state_->file;
    bool complete = r.format_->nb_streams > 0;
    for (unsigned i = 0; i < r.format_->nb_streams; ++i) {
      AVCodecParameters* p = r.format_->streams[i]->codecpar;
      if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      fill_from_streaminfo(p);
      if (container == Container::Adts) fill_from_adts(file, p);
      if (container == Container::Mp3 && mp3) {
        if (p->sample_rate <= 0) p->sample_rate = mp3->sample_rate;
        if (p->ch_layout.nb_channels <= 0) av_channel_layout_default(&p->ch_layout, mp3->channels);
      }
      if (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0) complete = false;
    }
    if (!complete) {
      if (int rc = avformat_find_stream_info(r.format_, nullptr); rc < 0)
        return std::unexpected(open_failure(file, size, container, rc));
    }
    return {};
  }

  // The first audio stream with a codec; every other stream is discarded.
  static AVStream* first_audio_stream(CompressedReader& r) {
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < r.format_->nb_streams; ++i) {
      AVStream* s = r.format_->streams[i];
      if (stream == nullptr && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
          s->codecpar->codec_id != AV_CODEC_ID_NONE)
        stream = s;
      else
        s->discard = AVDISCARD_ALL;
    }
    return stream;
  }

  // What the stream says of itself: codec, rate, channels, depth, and a length it states (a
  // length guessed from the bit rate isn't one).
  static model::AudioInfo info_of(const CompressedReader& r, const AVStream& stream, Container container,
                                  const std::optional<Mp3Start>& mp3) {
    const AVCodecParameters* par = stream.codecpar;
    model::AudioInfo info;
    info.codec = upper_codec_name(par->codec_id);
    if (par->sample_rate > 0) info.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    if (par->ch_layout.nb_channels > 0)
      info.channels = static_cast<std::uint16_t>(std::min(par->ch_layout.nb_channels, 65535));
    if (par->bits_per_raw_sample > 0)
      info.bits_per_sample = static_cast<std::uint16_t>(par->bits_per_raw_sample);
    if (const auto depth = alac_bit_depth(par); !info.bits_per_sample && depth) info.bits_per_sample = depth;
    const bool lossless = par->codec_id == AV_CODEC_ID_FLAC || par->codec_id == AV_CODEC_ID_ALAC;
    info.sample_format = lossless ? model::SampleFormat::Int : model::SampleFormat::Compressed;
    if (mp3) info.frames = mp3->gapless_frames;
    const bool estimated = r.format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (!info.frames && !estimated && container != Container::Adts && stream.duration != AV_NOPTS_VALUE &&
        stream.duration > 0 && info.sample_rate)
      info.frames = static_cast<std::uint64_t>(av_rescale_q(
          stream.duration, stream.time_base, AVRational{1, static_cast<int>(*info.sample_rate)}));
    if (info.frames && info.sample_rate)
      info.duration_secs = static_cast<double>(*info.frames) / *info.sample_rate;
    return info;
  }

  // The decoder for the stream, set to trim what the demuxer marks, on one thread, strict on
  // FLAC checksums; and the packet and frame it decodes with.
  static Result<void> open_decoder(CompressedReader& r, const AVStream& stream,
                                   const model::AudioInfo& info) {
    const AVCodecParameters* par = stream.codecpar;
    const char* decoder_name = decoder_for(par->codec_id);
    const AVCodec* decoder = decoder_name != nullptr ? avcodec_find_decoder_by_name(decoder_name) : nullptr;
    if (decoder == nullptr)
      return std::unexpected(QuorError::unsupported(fmt::format("{} audio", info.codec)));
    r.codec_ = avcodec_alloc_context3(decoder);
    if (r.codec_ == nullptr) throw std::bad_alloc();
    if (int rc = avcodec_parameters_to_context(r.codec_, par); rc < 0)
      return std::unexpected(decoder_error(rc));
    // With the packets' time base the decoders trim the encoder delay and padding that the
    // demuxers mark as skip-samples side data.
    r.codec_->pkt_timebase = stream.time_base;
    r.codec_->thread_count = 1;  // files are decoded in parallel; one thread each
    // FLAC frames carry checksums; without these flags a damaged frame decodes as noise.
    if (par->codec_id == AV_CODEC_ID_FLAC) r.codec_->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (int rc = avcodec_open2(r.codec_, decoder, nullptr); rc < 0) return std::unexpected(decoder_error(rc));
    r.packet_ = av_packet_alloc();
    r.frame_ = av_frame_alloc();
    if (r.packet_ == nullptr || r.frame_ == nullptr) throw std::bad_alloc();
    return {};
  }
};

namespace internal {

namespace {

// Opens through `open_source` inside the guard around the library: whatever it throws becomes
// the engine's sentence.
template <class OpenSource>
Result<OpenedCompressed> guarded_open(Container container, OpenSource open_source) {
  reports::ExpectingFailure mark;
  try {
    if (auto fault = fault_for_tests.load(std::memory_order_relaxed)) fault();
    QUOR_TRY_VOID(check_container(container));
    QUOR_TRY(auto source, open_source());
    return CompressedOpener::open(std::move(source), container);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file: calling it damaged would send the user
    // to replace a file that is fine.
    return std::unexpected(QuorError::message(std::string(kNoMemoryToOpen)));
  } catch (...) {
    return std::unexpected(QuorError::invalid_audio("its header is damaged, so it can't be read"));
  }
}

}  // namespace

Result<OpenedCompressed> open_compressed(const std::filesystem::path& path, Container container) {
  return guarded_open(container, [&] { return bytes::Source::open(path); });
}

Result<OpenedCompressed> open_compressed(bytes::Source file, Container container) {
  return guarded_open(container, [&]() -> Result<bytes::Source> { return std::move(file); });
}

}  // namespace internal

Result<std::size_t> CompressedReader::next_block(std::vector<float>& out) {
  if (held_error_) {
    out.clear();
    return std::unexpected(*std::exchange(held_error_, std::nullopt));
  }
  if (held_frames_ != 0) {
    out.swap(held_);
    return std::exchange(held_frames_, 0);
  }
  reports::ExpectingFailure mark;
  // The vector keeps its size from block to block (the codecs' blocks are mostly of one size), so
  // that it isn't zero-filled again for every block before the samples overwrite it.
  try {
    if (auto fault = internal::fault_for_tests.load(std::memory_order_relaxed)) fault();
    auto got = decode_some(out);
    if (!got || *got == 0) out.clear();
    return got;
  } catch (const std::bad_alloc&) {
    out.clear();
    return std::unexpected(QuorError::message(std::string(internal::kNoMemoryToDecode)));
  } catch (...) {
    out.clear();
    return std::unexpected(QuorError::decode("the audio is damaged part-way through"));
  }
}

void CompressedReader::count_skip() {
  if (format_->pb != nullptr && avio_feof(format_->pb) != 0)
    ++skipped_at_end_;
  else
    ++skipped_;
}

Result<std::size_t> CompressedReader::decode_some(std::vector<float>& out) {
  while (!ended_) {
    int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == 0) {
      note_block_time();
      const auto channels = static_cast<std::size_t>(std::max(frame_->ch_layout.nb_channels, 0));
      std::size_t frames = static_cast<std::size_t>(std::max(frame_->nb_samples, 0));
      if (retime_ && block_time_ && origin_) {
        emitted_ = static_cast<std::uint64_t>(std::max<std::int64_t>(*block_time_ - *origin_, 0));
        retime_ = false;
      }
      if (end_limit_)
        frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames, *end_limit_ - std::min(*end_limit_, emitted_)));
      if (frames == 0 || channels == 0) {
        av_frame_unref(frame_);
        continue;
      }
      out.resize(static_cast<std::size_t>(frame_->nb_samples) * channels);
      const bool known = to_floats(frame_, channels, out.data());
      av_frame_unref(frame_);
      if (!known)
        return std::unexpected(QuorError::decode("the decoder gave samples in a form Zelv can't read"));
      out.resize(frames * channels);
      channels_ = channels;
      emitted_ += frames;
      skipped_ += std::exchange(skipped_at_end_, 0);
      return frames;
    }
    if (rc == AVERROR_EOF) break;
    if (rc == AVERROR_INVALIDDATA) {
      count_skip();
      continue;
    }
    if (is_io_error(rc)) break;
    if (rc != AVERROR(EAGAIN)) return std::unexpected(decoder_error(rc));

    // The decoder wants more input.
    if (draining_) break;
    rc = av_read_frame(format_, packet_);
    if (rc == AVERROR_EOF) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (rc < 0) {
      ended_ = true;
      return std::unexpected(decoder_error(rc));
    }
    if (packet_->stream_index != track_) {
      av_packet_unref(packet_);
      continue;
    }
    if (cut_at_packet_end_ && packet_->pts != AV_NOPTS_VALUE && packet_->duration > 0 &&
        codec_->sample_rate > 0) {
      const AVStream* stream = format_->streams[track_];
      const std::int64_t end = av_rescale_q(packet_->pts + packet_->duration, stream->time_base,
                                            AVRational{1, codec_->sample_rate});
      end_limit_ = static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0));
    }
    rc = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (rc == AVERROR_INVALIDDATA) {
      count_skip();
    } else if (is_io_error(rc)) {
      break;
    } else if (rc < 0 && rc != AVERROR(EAGAIN)) {
      return std::unexpected(decoder_error(rc));
    }
  }
  ended_ = true;
  return 0;
}

void CompressedReader::note_block_time() {
  const std::int64_t t = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE || codec_->sample_rate <= 0) {
    block_time_.reset();
    return;
  }
  block_time_ = av_rescale_q(t, format_->streams[track_]->time_base, AVRational{1, codec_->sample_rate});
}

namespace {

// Decoding starts this long before the frame asked for, so that what the decoder carries from
// block to block (overlaps, the MPEG bit reservoir) is what it would be after a decode from the
// start; a start closer to the beginning than twice this is simply decoded.
constexpr int kLeadInDivisor = 2;  // half a second

}  // namespace

// Codecs whose output depends only on the last few blocks. AAC's decoder carries state across
// the whole stream (the generator of its noise bands among it), so after a seek its samples
// differ slightly from a decode from the start: it is read and dropped instead.
bool CompressedReader::lands_exactly() const {
  switch (codec_->codec_id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_VORBIS: return true;
    default: return false;
  }
}

std::uint64_t CompressedReader::pass_over(std::uint64_t frames) {
  reports::ExpectingFailure mark;
  try {
    // No stream is anywhere near 2^48 frames long: a start beyond that is past the end either way.
    return seek_and_pass(std::min(frames, std::uint64_t{1} << 48));
  } catch (const std::bad_alloc&) {
    held_error_ = QuorError::message(std::string(internal::kNoMemoryToDecode));
  } catch (...) {
    held_error_ = QuorError::decode("the audio is damaged part-way through");
  }
  held_frames_ = 0;
  return 0;
}

std::uint64_t CompressedReader::seek_and_pass(std::uint64_t frames) {
  const int rate = codec_->sample_rate;
  const std::uint64_t lead = static_cast<std::uint64_t>(std::max(rate, 0)) / kLeadInDivisor;
  if (rate <= 0 || frames < 2 * lead || emitted_ != 0 || held_frames_ != 0 || held_error_ || draining_ ||
      ended_ || !lands_exactly())
    return 0;
  const std::uint64_t skipped = skipped_;
  // The first block tells the time of the stream's first sample; it is handed out by the next
  // read if the seek doesn't happen.
  auto first = decode_some(held_);
  if (!first) {
    held_error_ = std::move(first.error());
    return 0;
  }
  held_frames_ = *first;
  if (*first == 0 || !block_time_) return 0;
  origin_ = *block_time_;
  const AVStream* stream = format_->streams[track_];
  const std::int64_t to = av_rescale_q(*origin_ + static_cast<std::int64_t>(frames - lead),
                                       AVRational{1, rate}, stream->time_base);
  if (av_seek_frame(format_, track_, to, AVSEEK_FLAG_BACKWARD) >= 0) {
    avcodec_flush_buffers(codec_);
    held_frames_ = 0;
    retime_ = true;
    if (auto passed = drop_up_to(frames)) return *passed;
  }
  // Read again from the start, damaged packets are counted again.
  skipped_ = skipped;
  skipped_at_end_ = 0;
  if (!back_to_start()) held_error_ = QuorError::decode("the audio can't be found again after a seek");
  return 0;
}

// Decodes from where the seek landed up to `target` frames from the start, holding the block
// that reaches past it from the target on. The frames passed (fewer when the audio ends first),
// or none when the landing can't be placed before the target.
std::optional<std::uint64_t> CompressedReader::drop_up_to(std::uint64_t target) {
  std::optional<std::uint64_t> at;
  while (true) {
    auto got = decode_some(held_);
    if (!got) {
      held_error_ = std::move(got.error());
      return at.value_or(0);
    }
    if (*got == 0) return at;  // the end; before any block, the landing is unknown
    if (!at) {
      if (!block_time_ || *block_time_ < *origin_ ||
          *block_time_ - *origin_ > static_cast<std::int64_t>(target))
        return std::nullopt;
      at = static_cast<std::uint64_t>(*block_time_ - *origin_);
    }
    if (*at + *got <= target) {
      *at += *got;
      continue;
    }
    const std::size_t drop = static_cast<std::size_t>(target - *at) * channels_;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    held_frames_ = *got - static_cast<std::size_t>(target - *at);
    return target;
  }
}

// Back to the stream's first sample with the decoder fresh, as if nothing had been read.
bool CompressedReader::back_to_start() {
  const AVStream* stream = format_->streams[track_];
  const std::int64_t start =
      stream->start_time != AV_NOPTS_VALUE ? std::min<std::int64_t>(stream->start_time, 0) : 0;
  held_frames_ = 0;
  emitted_ = 0;
  end_limit_.reset();
  retime_ = false;
  draining_ = ended_ = false;
  if (av_seek_frame(format_, track_, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(codec_);
  return true;
}

}  // namespace quor_core::probe
