#include "quor-core/audio/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/compressed.hpp"

namespace quor_core::probe {
namespace {

using model::Container;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly `len` bytes from the current position, repeating interrupted reads.
bool read_exact(int fd, std::byte* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, out + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

unsigned byte_at(std::span<const std::byte> b, std::size_t i) { return std::to_integer<unsigned>(b[i]); }

// The decoder library reads whatever the file says is there; an Ogg stream of Opus isn't
// something the engine decodes, so it is refused by name before the library sees it.
bool is_ogg_opus(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  std::array<std::byte, 36> head;
  if (!read_exact(file.fd, head.data(), head.size())) return false;
  return std::memcmp(head.data() + 28, "OpusHead", 8) == 0;
}

// Checks that a Vorbis-comment or picture block's inner lengths stay inside the block.
bool block_lengths_fit(unsigned type, std::span<const std::byte> b) {
  std::uint64_t pos = 0;
  const std::uint64_t n = b.size();
  auto take = [&](std::uint64_t len) {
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
Result<void> check_flac_metadata(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(error::io_error_at_errno(path));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto io_error = [&] {
    return std::unexpected(error::io_error_at(
        path, errno != 0 ? error::IoError::from_errno(errno)
                         : error::IoError::made(error::IoKind::Other, "unexpected end of file")));
  };
  std::array<std::byte, 10> head{};
  errno = 0;
  if (!read_exact(file.fd, head.data(), 4)) return io_error();
  if (std::memcmp(head.data(), "ID3", 3) == 0) {
    errno = 0;
    if (!read_exact(file.fd, head.data() + 4, 6)) return io_error();
    std::uint64_t len = 0;
    for (int i = 6; i <= 9; ++i) len = (len << 7) | (byte_at(head, i) & 0x7F);
    if (::lseek(file.fd, static_cast<off_t>(10 + len), SEEK_SET) < 0) return io_error();
    if (!read_exact(file.fd, head.data(), 4)) return std::unexpected(damaged_part_error("ID3 tag"));
  }
  if (std::memcmp(head.data(), "fLaC", 4) != 0) return {};
  while (true) {
    std::array<std::byte, 4> block;
    if (!read_exact(file.fd, block.data(), 4)) return std::unexpected(damaged_part_error("header"));
    const bool last = (byte_at(block, 0) & 0x80) != 0;
    const unsigned type = byte_at(block, 0) & 0x7F;
    const std::uint64_t len = byte_at(block, 1) << 16 | byte_at(block, 2) << 8 | byte_at(block, 3);
    const off_t here = ::lseek(file.fd, 0, SEEK_CUR);
    if (here < 0) return io_error();
    if (static_cast<std::uint64_t>(here) + len > size)
      return std::unexpected(damaged_part_error("tag information"));
    if (type == 4 || type == 6) {
      std::vector<std::byte> body(len);
      if (!read_exact(file.fd, body.data(), body.size()) || !block_lengths_fit(type, body))
        return std::unexpected(damaged_part_error("tag information"));
    } else if (::lseek(file.fd, static_cast<off_t>(len), SEEK_CUR) < 0) {
      return io_error();
    }
    if (last || type == 127) return {};
  }
}

Result<Opened> open_pcm(const std::filesystem::path& path, Container container) {
  QUOR_TRY(auto layout, pcm::read_layout(path, container));
  model::AudioInfo info;
  const bool is_float =
      layout.encoding == pcm::SampleEncoding::FloatLe || layout.encoding == pcm::SampleEncoding::FloatBe;
  info.codec = is_float ? fmt::format("{}-bit float PCM", layout.bits_per_sample)
                        : fmt::format("{}-bit PCM", layout.bits_per_sample);
  info.sample_rate = layout.sample_rate;
  info.channels = layout.channels;
  info.bits_per_sample = layout.bits_per_sample;
  info.sample_format = is_float ? model::SampleFormat::Float : model::SampleFormat::Int;
  const std::uint64_t frames = layout.data_len / (std::uint64_t{layout.channels} * layout.bytes_per_sample);
  info.frames = frames;
  info.duration_secs = static_cast<double>(frames) / layout.sample_rate;
  info.time_reference = layout.time_reference;
  QUOR_TRY(info, checked_info(std::move(info)));
  QUOR_TRY(auto reader, pcm::PcmReader::open(path, layout));
  return Opened{std::move(info), layout, std::make_unique<pcm::PcmReader>(std::move(reader)), false};
}

}  // namespace

QuorError damaged_part_error(std::string_view part) {
  return QuorError::invalid_audio(
      fmt::format("its {} is damaged (it claims more than the file holds)", part));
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
  if (info.duration_secs && (!std::isfinite(*info.duration_secs) || *info.duration_secs > 172'800.0)) {
    info.duration_secs.reset();
    info.frames.reset();
  }
  return info;
}

Result<Opened> open_source(const std::filesystem::path& path, Container container) {
  switch (container) {
    case Container::Wav:
    case Container::Rf64:
    case Container::Bw64:
    case Container::Wave64:
    case Container::Aiff:
    case Container::Aifc: return open_pcm(path, container);
    case Container::Caf: return std::unexpected(QuorError::unsupported("Core Audio Format (CAF)"));
    case Container::Ogg:
      if (is_ogg_opus(path)) return std::unexpected(QuorError::unsupported("Opus audio"));
      break;
    case Container::Flac: QUOR_TRY_VOID(check_flac_metadata(path)); break;
    default: break;
  }
  QUOR_TRY(auto opened, internal::open_compressed(path, container));
  QUOR_TRY(auto info, checked_info(std::move(opened.info)));
  return Opened{std::move(info), std::nullopt, std::move(opened.reader), opened.cut_short};
}

}  // namespace quor_core::probe
