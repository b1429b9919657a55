/*
 * Checks container sniffing at two levels: byte strings given straight to the pure test, and files
 * written to a temporary folder, then sniffed by path. The tag cases also run on the same bytes
 * held in memory, so both kinds of source must agree. The last test covers paths that can't be
 * opened or read as a file.
 */
#include "quor-core/audio/sniff.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::sniff {
namespace {

using model::Container;

// The span only borrows the string's bytes, so the string must outlive it.
std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

std::string wave64_head() {
  const unsigned char riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  const unsigned char wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  // The eight filler bytes stand where the size field goes, which the sniffer doesn't compare. The
  // whole is 16 + 8 + 16 = 40 bytes, the least that can match; the case cut to 39 must fail.
  return std::string(reinterpret_cast<const char*>(riff), 16) + std::string(8, '\x09') +
         std::string(reinterpret_cast<const char*>(wave), 16);
}

TEST(SniffBytes, MagicNumbers) {
  using namespace std::string_literals;
  const std::string pad(20, '\0');
  // Literals with zero bytes inside need the s suffix, or the string would end at the first zero.
  // Some are split after \x20 because a following A or f would be read as another hex digit of the
  // escape.
  struct Case {
    std::string bytes;
    Container want;
  } cases[] = {
      {"", Container::Unknown},
      {"\xFF", Container::Unknown},
      {"RIFF\x10\0\0\0WAVEfmt "s + pad, Container::Wav},
      {"RF64\xFF\xFF\xFF\xFFWAVEds64"s + pad, Container::Rf64},
      {"BW64\xFF\xFF\xFF\xFFWAVEds64"s + pad, Container::Bw64},
      {"RIFF\x10\0\0\0AVI LIST"s + pad, Container::Unknown},
      {"RIFX\x10\0\0\0WAVEfmt "s + pad, Container::Unknown},
      {wave64_head(), Container::Wave64},
      {wave64_head().substr(0, 39), Container::Unknown},
      {"FORM\0\0\0\x20"
       "AIFFCOMM"s,
       Container::Aiff},
      {"FORM\0\0\0\x20"
       "AIFCFVER"s,
       Container::Aifc},
      {"fLaC", Container::Flac},
      {"\0\0\0\x20"
       "ftypM4A "s,
       Container::Mp4},
      {"\0\0\0\x08wide\0\0\0\0mdat"s, Container::Mp4},
      {"\0\0\0\x08pnot"s, Container::Mp4},
      {"OggS\0\x02"s, Container::Ogg},
      {"caff\0\x01\0\0"s, Container::Caf},
      {"MThd\0\0\0\x06"s, Container::Midi},
      {"PK\x03\x04", Container::Zip},
      {"PK\x05\x06"s + std::string(18, '\0'), Container::Zip},
      {"\xFF\xF1\x50\x80", Container::Adts},
      {"\xFF\xF9", Container::Adts},
      {"\xFF\xFB\x90\x64", Container::Mp3},
      {"\xFF\xE3", Container::Mp3},
      {"\xFF\xE0", Container::Unknown},
      {"hello world", Container::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sniff_bytes(bytes_of(c.bytes)), c.want) << "bytes of length " << c.bytes.size();
}

class SniffPath : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Must stay declared before dir_, which is initialised from it.
  temp_dir::TempDir tmp_{"sniff"};
  const std::filesystem::path dir_ = tmp_.path();
};

using namespace std::string_literals;

// An ID3v2 header of a given stated length; flags 0x10 announces a 10-byte footer.
std::string id3(std::uint32_t len, unsigned char flags = 0) {
  std::string h = "ID3\x04"s + '\0';
  h += static_cast<char>(flags);
  // Writes seven bits per byte, highest first, the reverse of what the sniffer decodes: 300
  // becomes 00 00 02 2C. The length excludes the 10-byte header itself.
  for (int shift : {21, 14, 7, 0}) h += static_cast<char>((len >> shift) & 0x7F);
  return h;
}

// For a stated length of 20 with the footer flag, the sniffer looks at 20 + 10 + 10 = 40. With 30
// filler bytes the FLAC magic is there; with 20 it is at 30 and is missed, so the answer is MP3. A
// tag that claims to run past the end is MP3 too, not an error.
TEST_F(SniffPath, LooksBehindAnId3Tag) {
  struct Case {
    std::string name, bytes;
    Container want;
  } cases[] = {
      {"empty", "", Container::Unknown},
      {"short-id3", "ID3\x04\0\0\0\0\0"s, Container::Unknown},  // 9 bytes: not taken as a tag
      {"flac-behind-tag", id3(200) + std::string(200, 'x') + "fLaC" + std::string(40, '\0'), Container::Flac},
      // A tag of 300 bytes is longer than the 64 bytes sniffed first: the seek must use the length.
      {"flac-behind-long-tag", id3(300) + std::string(300, 'x') + "fLaC", Container::Flac},
      {"flac-behind-footer", id3(20, 0x10) + std::string(30, 'x') + "fLaC", Container::Flac},
      {"footer-ignored-is-mp3", id3(20, 0x10) + std::string(20, 'x') + "fLaC", Container::Mp3},
      {"mp3-behind-tag", id3(20) + std::string(20, 'x') + "\xFF\xFB\x90\x64", Container::Mp3},
      {"tag-past-end", id3(5000) + "fLaC", Container::Mp3},
      {"only-a-tag", id3(30) + std::string(30, '\0'), Container::Mp3},
      {"wav-named-mp3.mp3", "RIFF\x10\0\0\0WAVEfmt "s, Container::Wav},
  };
  for (const auto& c : cases) {
    auto got = sniff_path(write(c.name, c.bytes));
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
    // The whole file in memory looks behind the tag just as the file does.
    auto in_memory = sniff_source(bytes::Source::over(bytes_of(c.bytes)));
    ASSERT_TRUE(in_memory) << c.name;
    EXPECT_EQ(*in_memory, c.want) << c.name << " in memory";
  }
}

TEST_F(SniffPath, OpenAndReadFailuresAreIoErrors) {
  auto missing = sniff_path(dir_ / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  // The error must carry the path the caller passed in.
  EXPECT_EQ(missing.error().path(), dir_ / "missing.wav");

  auto folder = sniff_path(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), error::ErrorKind::Io);
}

}  // namespace
}  // namespace quor_core::sniff
