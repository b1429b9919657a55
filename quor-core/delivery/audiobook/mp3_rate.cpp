/*
 * Walks an MP3 file frame by frame and tallies the bit rate named in each header. mp3_rate skips a
 * leading ID3v2 tag, searches for the first position where parse accepts four bytes, then hops
 * from header to header by Header::length until the data ends, a header fails to parse or the
 * frame cap is reached. Reads go through Reader, whose ok_ flag turns false for good on a failure,
 * so mp3_rate tests ok() after each stage to tell a read error from the plain end of the data.
 */
#include "quor-core/delivery/audiobook/mp3_rate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "quor-core/base/bytes.hpp"
#include "quor-core/delivery/audiobook/book_meter.hpp"

namespace quor_core::delivery::audiobook {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;
constexpr std::uint64_t kSearch = 65'536;
constexpr std::uint64_t kMaxFrames = 1'500'000;

// Reads forward through a file in 64 KiB steps; a read outside the buffer refills it there.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
    else
      ok_ = false;
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  // The 4 bytes at `pos`; false at the end of the file or on a read error (which sticks).
  bool read4(std::uint64_t pos, std::array<std::uint8_t, 4>& out) {
    if (!ok_ || pos + 4 > size_) return false;
    // The whole read must lie in the buffer. With bytes 0 to 65,535 loaded, a read at 65,534
    // refills from 65,534, so a header is never split across two loads.
    if (pos < start_ || pos + 4 > start_ + len_) {
      if (!refill(pos)) return false;
    }
    std::memcpy(out.data(), buf_.data() + (pos - start_), 4);
    return true;
  }

  // n may be at most kBuffer, because one refill has to hold the whole read.
  bool read_n(std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    if (!ok_ || pos + n > size_) return false;
    if (pos < start_ || pos + n > start_ + len_) {
      if (!refill(pos)) return false;
    }
    std::memcpy(out, buf_.data() + (pos - start_), n);
    return true;
  }

 private:
  bool refill(std::uint64_t pos) {
    std::size_t got = 0;
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends.
    while (got < kBuffer) {
      const ssize_t n = ::pread(fd_, buf_.data() + got, kBuffer - got, static_cast<off_t>(pos + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok_ = false;
        return false;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    start_ = pos;
    len_ = got;
    return true;
  }

  int fd_ = -1;
  bool ok_ = true;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kBuffer);
  std::uint64_t start_ = 0;
  std::uint64_t len_ = 0;
};

struct Header {
  bool mpeg1 = false;
  bool mono = false;
  std::uint32_t kbps = 0;
  std::uint32_t rate = 0;
  bool padding = false;
  [[nodiscard]] std::uint64_t length() const {
    // Call this only on a Header from parse, since a default one has rate 0 and would divide by
    // zero. MPEG-1 at 192 kbps and 44,100 Hz gives 144,000 * 192 / 44,100 = 626 bytes, or 627 with
    // padding.
    const std::uint64_t bytes = (mpeg1 ? 144'000ull : 72'000ull) * kbps / rate + (padding ? 1 : 0);
    return bytes == 0 ? 1 : bytes;
  }
  // Where an Xing or Info tag sits: after the header and the side information.
  [[nodiscard]] std::uint64_t tag_offset() const {
    if (mpeg1) return mono ? 4 + 17 : 4 + 32;
    return mono ? 4 + 9 : 4 + 17;
  }
};

// Decodes one frame header. FF FB 90 00 gives version 3 and layer 1, bit rate index 9 (128 kbps)
// and rate index 0 (44,100 Hz), with no padding and two channels.
std::optional<Header> parse(const std::array<std::uint8_t, 4>& b) {
  static constexpr std::array<std::uint32_t, 16> kMpeg1 = {0,   32,  40,  48,  56,  64,  80,  96,
                                                           112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr std::array<std::uint32_t, 16> kMpeg2 = {0,  8,  16, 24,  32,  40,  48,  56,
                                                           64, 80, 96, 112, 128, 144, 160, 0};
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (b[1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const unsigned layer = (b[1] >> 1) & 3;    // 1: Layer III
  const unsigned rate_index = (b[2] >> 2) & 3;
  if (version == 1 || layer != 1 || rate_index == 3) return std::nullopt;
  Header h;
  h.mpeg1 = version == 3;
  h.kbps = (h.mpeg1 ? kMpeg1 : kMpeg2)[b[2] >> 4];
  // Index 0 (free format) and index 15 (invalid) both map to 0; neither gives a rate from which a
  // frame length could follow.
  if (h.kbps == 0) return std::nullopt;
  static constexpr std::array<std::array<std::uint32_t, 3>, 4> kRates = {
      {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}}};
  h.rate = kRates[version][rate_index];
  h.padding = ((b[2] >> 1) & 1) != 0;
  h.mono = ((b[3] >> 6) & 3) == 3;
  return h;
}

}  // namespace

std::optional<Mp3Rate> mp3_rate(const std::filesystem::path& path) {
  Reader in(path);
  if (!in.ok()) return std::nullopt;

  std::uint64_t start = 0;
  std::array<std::uint8_t, 10> id3{};
  if (in.read_n(0, id3.data(), id3.size()) && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
    // The tag size is four bytes of 7 bits each: 00 00 02 01 means 2 * 128 + 1 = 257. The 10-byte
    // header, and a 10-byte footer if flagged, come on top.
    const std::uint64_t tag = (std::uint64_t{id3[6] & 0x7Fu} << 21) | (std::uint64_t{id3[7] & 0x7Fu} << 14) |
                              (std::uint64_t{id3[8] & 0x7Fu} << 7) | std::uint64_t{id3[9] & 0x7Fu};
    start = 10 + tag + ((id3[5] & 0x10) != 0 ? 10 : 0);
  }
  if (!in.ok()) return std::nullopt;

  std::optional<std::uint64_t> first;
  std::array<std::uint8_t, 4> b{};
  for (std::uint64_t pos = start; pos <= start + kSearch; ++pos) {
    if (!in.read4(pos, b)) break;
    if (parse(b)) {
      first = pos;
      break;
    }
  }
  if (!first || !in.ok()) return std::nullopt;

  Mp3Rate out;
  std::map<std::uint32_t, std::uint64_t> counts;
  std::uint64_t pos = *first;
  while (out.frames < kMaxFrames) {
    if (!in.read4(pos, b)) break;
    const auto h = parse(b);
    // Whatever follows the last frame ends the walk here, such as an ID3v1 tag, which begins with
    // "TAG".
    if (!h) break;
    bool counted = true;
    if (pos == *first) {
      std::array<std::uint8_t, 4> tag{};
      if (in.read4(pos + h->tag_offset(), tag)) {
        const std::string_view word = bytes::as_text(tag);
        if (word == "Xing" || word == "Info") {
          out.tag = std::string(word);
          counted = false;
        }
      }
    }
    // A tag frame is stepped over but not counted, so its own bit rate can't make a constant file
    // look variable.
    if (counted) {
      ++counts[h->kbps];
      ++out.frames;
    }
    pos += h->length();
  }
  if (out.frames == 0 || !in.ok()) return std::nullopt;
  out.kbps = most_common_kbps(counts).value_or(0);
  // The map is ordered by rate, so its first and last keys are the extremes. The check for zero
  // frames above guarantees it isn't empty.
  out.min_kbps = counts.begin()->first;
  out.max_kbps = counts.rbegin()->first;
  out.constant = counts.size() == 1;
  return out;
}

}  // namespace quor_core::delivery::audiobook
