/*
 * Names a file's container by comparing its leading bytes with known magic numbers. A path is
 * opened and handed on as a source, whose first bytes go through one chain of tests where the
 * first match wins. Only a leading ID3 tag bypasses that chain: the answer then depends on whether
 * FLAC's magic follows the tag.
 */
#include "quor-core/audio/sniff.hpp"

#include <array>
#include <cstring>

namespace quor_core::sniff {
namespace {

using model::Container;

constexpr std::array<unsigned char, 16> kWave64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<unsigned char, 16> kWave64Wave = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool at(std::span<const std::byte> b, std::size_t pos, const void* what, std::size_t len) {
  // The length test must come first: it keeps memcmp inside the span and makes a short prefix a
  // plain mismatch.
  return b.size() >= pos + len && std::memcmp(b.data() + pos, what, len) == 0;
}
bool at(std::span<const std::byte> b, std::size_t pos, const char* text) {
  return at(b, pos, text, std::strlen(text));
}

}  // namespace

Container sniff_bytes(std::span<const std::byte> prefix) noexcept {
  const auto b = prefix.first(std::min(prefix.size(), kSniffBytes));
  const std::size_t n = b.size();
  // The sync tests at the end read b[0] and b[1] unchecked, so they rely on this.
  if (n < 2) return Container::Unknown;
  if (at(b, 8, "WAVE")) {
    if (at(b, 0, "RIFF")) return Container::Wav;
    if (at(b, 0, "RF64")) return Container::Rf64;
    if (at(b, 0, "BW64")) return Container::Bw64;
  }
  // The second identifier sits at 24, after 16 identifier bytes and an 8-byte size, so a match
  // needs 40 bytes.
  if (at(b, 0, kWave64Riff.data(), 16) && at(b, 24, kWave64Wave.data(), 16)) return Container::Wave64;
  if (at(b, 0, "FORM")) {
    if (at(b, 8, "AIFF")) return Container::Aiff;
    if (at(b, 8, "AIFC")) return Container::Aifc;
  }
  if (at(b, 0, "fLaC")) return Container::Flac;
  // An MP4 box starts with a 4-byte size, so its type is at offset 4.
  for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
    if (at(b, 4, box)) return Container::Mp4;
  if (at(b, 0, "OggS")) return Container::Ogg;
  if (at(b, 0, "caff")) return Container::Caf;
  if (at(b, 0, "MThd")) return Container::Midi;
  if (at(b, 0, "PK\x03\x04") || at(b, 0, "PK\x05\x06")) return Container::Zip;
  const auto b0 = std::to_integer<unsigned>(b[0]);
  const auto b1 = std::to_integer<unsigned>(b[1]);
  // The mask ignores bits 0x08 and 0x01: F1 and F9 match, but FB gives F2 and goes on to the MP3
  // test.
  if (b0 == 0xFF && (b1 & 0xF6) == 0xF0) return Container::Adts;
  if (b0 == 0xFF && b1 >= 0xE0 && (b1 & 0x06) != 0) return Container::Mp3;
  return Container::Unknown;
}

Result<Container> sniff_source(const bytes::Source& file) {
  std::array<std::byte, kSniffBytes> head{};
  QUOR_TRY(const std::size_t n, file.read_some_at(0, head));
  const auto got = std::span<const std::byte>(head.data(), n);

  if (got.size() >= 10 && at(got, 0, "ID3")) {
    // An ID3v2 tag sits in front of MP3 audio as a rule, and in front of FLAC now and then:
    // look behind it. Anything that goes wrong there still leaves an ID3-tagged file, so MP3.
    std::uint64_t len = 0;
    // Each length byte carries seven bits: 02 2C at the end gives 2 x 128 + 44 = 300.
    for (int i = 6; i <= 9; ++i) len = (len << 7) | (std::to_integer<unsigned>(got[i]) & 0x7F);
    len += 10;
    if ((std::to_integer<unsigned>(got[5]) & 0x10) != 0) len += 10;
    std::array<std::byte, 4> magic{};
    if (file.read_at(len, magic) && at(magic, 0, "fLaC")) return Container::Flac;
    return Container::Mp3;
  }
  return sniff_bytes(got);
}

Result<Container> sniff_path(const std::filesystem::path& path) {
  QUOR_TRY(auto file, bytes::Source::open(path));
  return sniff_source(file);
}

}  // namespace quor_core::sniff
