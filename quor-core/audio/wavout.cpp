#include "quor-core/audio/wavout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quor-core/audio/bext.hpp"
#include "quor-core/base/bytes.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"

namespace quor_core::wavout {
namespace {

constexpr std::size_t kBufferSize = 1'048'576;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

std::uint16_t channels_of(const WavSpec& spec) { return std::max<std::uint16_t>(spec.channels, 1); }

std::uint16_t bytes_per_sample(PcmFormat format) {
  switch (format) {
    case PcmFormat::i16: return 2;
    case PcmFormat::i24: return 3;
    case PcmFormat::f32: return 4;
  }
  return 4;
}

void put_bytes(std::vector<std::uint8_t>& out, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), p, p + size);
}
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { put_bytes(out, tag, 4); }
void put_zeros(std::vector<std::uint8_t>& out, std::size_t count) { out.insert(out.end(), count, 0); }
using bytes::put_le;

// The header up to the first sample byte; returns the offset of the data chunk's size field.
std::uint64_t compose_header(const WavSpec& spec, std::vector<std::uint8_t>& out) {
  const std::uint16_t channels = channels_of(spec);
  const std::uint16_t bytes = bytes_per_sample(spec.format);
  const bool extensible = spec.channels >= 3;
  const auto block_align = static_cast<std::uint16_t>(channels * bytes);

  put_tag(out, "RIFF");
  put_le<std::uint32_t>(out, 0);
  put_tag(out, "WAVE");
  // Room for a ds64 body, should the finished file need RF64.
  put_tag(out, "JUNK");
  put_le<std::uint32_t>(out, 28);
  put_zeros(out, 28);

  put_tag(out, "bext");
  put_le<std::uint32_t>(out, bext::kSize);
  const std::size_t kept = std::min(spec.description.size(), bext::kDescriptionSize);
  put_bytes(out, spec.description.data(), kept);
  put_zeros(out, bext::kDescriptionSize - kept);
  put_bytes(out, "Zelv", 4);                                     // originator
  put_zeros(out, bext::kTimeReference - bext::kOriginator - 4);  // originator reference, date, time
  const std::uint64_t time_reference = spec.time_reference.value_or(0);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(time_reference));
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(time_reference >> 32));
  put_le<std::uint16_t>(out, 1);              // version
  put_zeros(out, bext::kSize - bext::kUmid);  // UMID, loudness fields, reserved

  put_tag(out, "fmt ");
  put_le<std::uint32_t>(out, extensible ? 40 : 16);
  const std::uint16_t tag = extensible ? 0xFFFE : (spec.format == PcmFormat::f32 ? 3 : 1);
  put_le<std::uint16_t>(out, tag);
  put_le<std::uint16_t>(out, channels);
  put_le<std::uint32_t>(out, spec.sample_rate);
  put_le<std::uint32_t>(out, spec.sample_rate * block_align);
  put_le<std::uint16_t>(out, block_align);
  put_le<std::uint16_t>(out, static_cast<std::uint16_t>(8 * bytes));
  if (extensible) {
    put_le<std::uint16_t>(out, 22);
    put_le<std::uint16_t>(out, static_cast<std::uint16_t>(8 * bytes));
    put_le<std::uint32_t>(out, spec.channel_mask);
    const std::uint8_t guid[16] = {spec.format == PcmFormat::f32 ? std::uint8_t{3} : std::uint8_t{1},
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x10,
                                   0x00,
                                   0x80,
                                   0x00,
                                   0x00,
                                   0xAA,
                                   0x00,
                                   0x38,
                                   0x9B,
                                   0x71};
    put_bytes(out, guid, sizeof guid);
  }

  put_tag(out, "data");
  const std::uint64_t size_offset = out.size();
  put_le<std::uint32_t>(out, 0);
  return size_offset;
}

std::uint32_t xorshift(std::uint32_t t) {
  t ^= t << 13;
  t ^= t >> 17;
  t ^= t << 5;
  return t;
}

// The dither's random numbers come from one xorshift sequence, two per sample. Each step is linear
// over bits, so the state many steps on is a fixed linear map of the state now: a block of the
// sequence is made as four runs of it side by side, each started where it falls in the sequence,
// instead of one step waiting on the step before.
constexpr std::size_t kDitherSamples = 4096;
constexpr std::size_t kDitherRun = 2 * kDitherSamples / 4;

// The state `steps` steps on from any state: the images of the single bits, XORed together.
class Jump {
 public:
  explicit Jump(std::size_t steps) {
    for (std::size_t k = 0; k < 32; ++k) {
      std::uint32_t t = std::uint32_t{1} << k;
      for (std::size_t i = 0; i < steps; ++i) t = xorshift(t);
      column_[k] = t;
    }
  }
  std::uint32_t operator()(std::uint32_t state) const {
    std::uint32_t out = 0;
    for (std::size_t k = 0; k < 32; ++k) out ^= column_[k] & (0u - ((state >> k) & 1u));
    return out;
  }

 private:
  std::array<std::uint32_t, 32> column_{};
};

// The next `count` values of the sequence after `state` into `out`, and the state moved on.
void dither_values(std::uint32_t& state, std::uint32_t* out, std::size_t count) {
  if (count != 4 * kDitherRun) {
    std::uint32_t t = state;
    for (std::size_t i = 0; i < count; ++i) out[i] = t = xorshift(t);
    state = t;
    return;
  }
  static const Jump jump(kDitherRun);
  std::array<std::uint32_t, 4> run{state, 0, 0, 0};
  for (std::size_t j = 1; j < 4; ++j) run[j] = jump(run[j - 1]);
  for (std::size_t i = 0; i < kDitherRun; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      run[j] = xorshift(run[j]);
      out[j * kDitherRun + i] = run[j];
    }
  }
  state = run[3];
}

// One sample as the integer it is stored as: dithered by the random pair (r1, r2) when asked,
// rounded half away from zero, clamped to the format's range; NaN is stored as 0. Clamping
// before the truncating conversion gives what clamping the truncated value would, for every value
// that is not NaN.
template <int Bytes, bool Dither>
std::uint32_t to_integer(float x, std::uint32_t r1, std::uint32_t r2) {
  constexpr float scale = Bytes == 2 ? 32768.0f : 8388608.0f;
  constexpr float lo = -scale;
  constexpr float hi = scale - 1.0f;
  float v = x * scale;
  if constexpr (Dither)
    v = (static_cast<float>(r1) * 0x1p-32f - static_cast<float>(r2) * 0x1p-32f) + x * scale;
  if (std::isnan(v)) return 0;
  float t = v + std::copysign(0.49999997f, v);
  t = t < lo ? lo : t;
  t = t > hi ? hi : t;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
}

#if defined(__SSE2__)
// `to_integer` for four samples at once, each lane computing exactly what it computes for one.
template <int Bytes, bool Dither>
void four_integers(const float* in, const std::uint32_t* random, std::uint32_t* out) {
  constexpr float scale = Bytes == 2 ? 32768.0f : 8388608.0f;
  const __m128 x = _mm_loadu_ps(in);
  __m128 v = _mm_mul_ps(x, _mm_set1_ps(scale));
  if constexpr (Dither) {
    // The pairs (r1, r2) of four samples, apart; each made a float as a conversion of the whole
    // unsigned value rounds it: its top and bottom halves are exact, so their sum rounds once.
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(random)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(random + 4)));
    const __m128i r1 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i r2 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const auto to_float = [](__m128i r) {
      const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(r, 16)), _mm_set1_ps(65536.0f));
      const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(r, _mm_set1_epi32(0xFFFF)));
      return _mm_add_ps(high, low);
    };
    const __m128 unit = _mm_set1_ps(0x1p-32f);
    const __m128 d = _mm_sub_ps(_mm_mul_ps(to_float(r1), unit), _mm_mul_ps(to_float(r2), unit));
    v = _mm_add_ps(d, v);
  }
  const __m128 number = _mm_cmpord_ps(v, v);
  const __m128 sign = _mm_and_ps(v, _mm_set1_ps(-0.0f));
  __m128 t = _mm_add_ps(v, _mm_or_ps(sign, _mm_set1_ps(0.49999997f)));
  t = _mm_max_ps(t, _mm_set1_ps(-scale));
  t = _mm_min_ps(t, _mm_set1_ps(scale - 1.0f));
  const __m128i q = _mm_and_si128(_mm_cvttps_epi32(t), _mm_castps_si128(number));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}
#endif

// The stored integers of `samples` (at most kDitherSamples), with `random` (two values a sample)
// as the dither when asked.
template <int Bytes, bool Dither>
void integers_of(std::span<const float> samples, const std::uint32_t* random, std::uint32_t* out) {
  const std::size_t n = samples.size();
  const float* in = samples.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) four_integers<Bytes, Dither>(in + i, Dither ? random + 2 * i : nullptr, out + i);
#endif
  for (; i < n; ++i) {
    if constexpr (Dither)
      out[i] = to_integer<Bytes, true>(in[i], random[2 * i], random[2 * i + 1]);
    else
      out[i] = to_integer<Bytes, false>(in[i], 0, 0);
  }
}

// Writes `values` as Bytes little-endian bytes each.
template <int Bytes>
void pack(std::span<const std::uint32_t> values, std::uint8_t* out) {
  const std::size_t n = values.size();
  if (n == 0) return;
  if constexpr (std::endian::native == std::endian::little) {
    // Each value is stored as a whole 32-bit word whose top bytes the next one overwrites; the
    // last is stored byte by byte so nothing is written past the end.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      std::memcpy(out, &values[i], sizeof(std::uint32_t));
      out += Bytes;
    }
    for (int b = 0; b < Bytes; ++b) *out++ = static_cast<std::uint8_t>(values[n - 1] >> (8 * b));
  } else {
    for (const std::uint32_t bits : values) {
      for (int b = 0; b < Bytes; ++b) *out++ = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
}

// Converts `samples` into `out`, Bytes little-endian bytes each, dithered when asked.
template <int Bytes>
void to_integers(std::span<const float> samples, bool dither, std::uint32_t& state, std::uint8_t* out) {
  std::array<std::uint32_t, 2 * kDitherSamples> random;
  std::array<std::uint32_t, kDitherSamples> values;
  for (std::size_t at = 0; at < samples.size(); at += kDitherSamples) {
    const auto part = samples.subspan(at, std::min(kDitherSamples, samples.size() - at));
    if (dither) {
      dither_values(state, random.data(), 2 * part.size());
      integers_of<Bytes, true>(part, random.data(), values.data());
    } else {
      integers_of<Bytes, false>(part, nullptr, values.data());
    }
    pack<Bytes>(std::span(values).first(part.size()), out + at * Bytes);
  }
}

int full_sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace

// Lets the internal test hook reach the writer's state.
struct WriterAccess {
  static Result<void> skip(WavWriter& w, std::uint64_t frames) {
    QUOR_TRY_VOID(w.flush());
    const std::uint64_t bytes = frames * channels_of(w.spec_) * bytes_per_sample(w.spec_.format);
    const off_t at = ::lseek(w.fd_, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(error::io_error_at_errno(w.path_));
    const auto end = static_cast<off_t>(static_cast<std::uint64_t>(at) + bytes);
    if (::ftruncate(w.fd_, end) != 0 || ::lseek(w.fd_, end, SEEK_SET) < 0)
      return std::unexpected(error::io_error_at_errno(w.path_));
    w.frames_ += frames;
    return {};
  }
};

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
  // Refuse a folder now rather than after the whole file is written.
  struct stat st {};
  if (path.filename().empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return std::unexpected(error::io_error_at(path, error::IoError::from_errno(EISDIR)));

  WavWriter writer;
  writer.spec_ = spec;
  writer.path_ = path;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto staged = publish::Staged::file(folder, path.filename().native());
  // Told at the target, the name the caller knows, rather than at the hidden staging name.
  if (!staged && staged.error().kind() == error::ErrorKind::Io)
    return std::unexpected(error::io_error_at(path, staged.error().io_source()));
  if (!staged) return std::unexpected(std::move(staged).error());
  writer.fd_ = staged->take_fd().release();
  writer.staged_ = std::make_unique<publish::Staged>(std::move(*staged));
  writer.buffer_.reserve(kBufferSize + 1);
  writer.data_size_offset_ = compose_header(spec, writer.buffer_);
  writer.header_length_ = writer.buffer_.size();
  return writer;
}

Result<void> WavWriter::write(std::span<const float> samples) {
  if (fd_ < 0) return std::unexpected(QuorError::internal("the audio file was already finished"));
  const std::size_t channels = channels_of(spec_);
  const std::size_t bytes = bytes_per_sample(spec_.format);
  // Whole frames only: a partial frame would make the data size disagree with the bytes stored.
  const std::size_t frames = samples.size() / channels;
  if (frames == 0) return {};
  const auto whole = samples.first(frames * channels);

  // Converted straight into the write buffer, which is written out whenever it fills.
  const std::size_t frame_bytes = channels * bytes;
  std::size_t done = 0;
  while (done < frames) {
    if (kBufferSize - std::min(buffer_.size(), kBufferSize) < frame_bytes) QUOR_TRY_VOID(flush());
    const std::size_t room = (kBufferSize - buffer_.size()) / frame_bytes;
    const std::size_t count = std::min(room, frames - done);
    const auto part = whole.subspan(done * channels, count * channels);
    const std::size_t at = buffer_.size();
    buffer_.resize(at + count * frame_bytes);
    std::uint8_t* out = buffer_.data() + at;
    switch (spec_.format) {
      case PcmFormat::f32: std::memcpy(out, part.data(), part.size_bytes()); break;
      case PcmFormat::i16: to_integers<2>(part, spec_.dither, dither_state_, out); break;
      case PcmFormat::i24: to_integers<3>(part, spec_.dither, dither_state_, out); break;
    }
    done += count;
  }
  frames_ += frames;
  return {};
}

Result<std::uint64_t> WavWriter::finish() && {
  if (fd_ < 0) return std::unexpected(QuorError::internal("the audio file was already finished"));
  auto fail = [this](QuorError error) -> Result<std::uint64_t> {
    abandon();
    return std::unexpected(std::move(error));
  };

  const std::uint64_t data_size =
      std::uint64_t{channels_of(spec_)} * frames_ * bytes_per_sample(spec_.format);
  std::uint64_t file_length = header_length_ + data_size;
  if (data_size % 2 == 1) {  // chunks are word-aligned; the pad byte isn't part of the data
    buffer_.push_back(0);
    ++file_length;
  }
  if (auto r = flush(); !r) return fail(std::move(r).error());

  const std::uint64_t riff_size = file_length - 8;
  std::vector<std::uint8_t> bytes;
  if (riff_size <= kMax32) {
    put_le<std::uint32_t>(bytes, static_cast<std::uint32_t>(riff_size));
    if (auto r = patch(4, bytes.data(), 4); !r) return fail(std::move(r).error());
    bytes.clear();
    put_le<std::uint32_t>(bytes, static_cast<std::uint32_t>(data_size));
    if (auto r = patch(data_size_offset_, bytes.data(), 4); !r) return fail(std::move(r).error());
  } else {
    put_tag(bytes, "RF64");
    put_le<std::uint32_t>(bytes, 0xFFFFFFFFu);
    if (auto r = patch(0, bytes.data(), bytes.size()); !r) return fail(std::move(r).error());
    bytes.clear();
    put_tag(bytes, "ds64");
    put_le<std::uint32_t>(bytes, 28);
    put_le<std::uint64_t>(bytes, riff_size);
    put_le<std::uint64_t>(bytes, data_size);
    put_le<std::uint64_t>(bytes, frames_);
    put_le<std::uint32_t>(bytes, 0);  // no table entries
    if (auto r = patch(12, bytes.data(), bytes.size()); !r) return fail(std::move(r).error());
    bytes.clear();
    put_le<std::uint32_t>(bytes, 0xFFFFFFFFu);
    if (auto r = patch(data_size_offset_, bytes.data(), 4); !r) return fail(std::move(r).error());
  }

  if (spec_.durable) {
    if (full_sync(fd_) != 0) return fail(error::io_error_at_errno(path_));
  } else {
    files::start_writeback(fd_);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(error::io_error_at_errno(path_));
  // Already synced above, with the stronger flush where the system has one.
  if (auto kept = staged_->replace(path_, publish::Sync::No); !kept) return fail(std::move(kept).error());
  staged_.reset();
  if (!spec_.durable) return frames_;
  // The file has its name, but until the folder is synced the name may not survive a power cut;
  // the caller hears of that rather than taking the file for safely stored.
  if (auto synced = files::sync_folder(path_.parent_path()); !synced)
    return std::unexpected(std::move(synced).error());
  return frames_;
}

WavWriter::~WavWriter() { abandon(); }

WavWriter::WavWriter(WavWriter&& other) noexcept { *this = std::move(other); }

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this == &other) return *this;
  abandon();
  spec_ = std::move(other.spec_);
  path_ = std::move(other.path_);
  staged_ = std::move(other.staged_);
  fd_ = std::exchange(other.fd_, -1);
  buffer_ = std::move(other.buffer_);
  data_size_offset_ = other.data_size_offset_;
  header_length_ = other.header_length_;
  frames_ = other.frames_;
  dither_state_ = other.dither_state_;
  return *this;
}

void WavWriter::abandon() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  staged_.reset();  // discards the staging file unless it was kept
}

Result<void> WavWriter::flush() {
  if (buffer_.empty()) return {};
  QUOR_TRY_VOID(write_all(buffer_.data(), buffer_.size()));
  buffer_.clear();
  return {};
}

Result<void> WavWriter::write_all(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error::io_error_at_errno(path_));
    if (n == 0) return std::unexpected(error::io_error_at(path_, error::IoError::from_errno(EIO)));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> WavWriter::patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error::io_error_at_errno(path_));
    if (n == 0) return std::unexpected(error::io_error_at(path_, error::IoError::from_errno(EIO)));
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace internal {
Result<void> skip_frames(WavWriter& writer, std::uint64_t frames) {
  return WriterAccess::skip(writer, frames);
}
}  // namespace internal

}  // namespace quor_core::wavout
