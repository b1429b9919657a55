#include "quor-core/base/hash.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::hash {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = engine();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = std::byte(word >> (8 * k));
  }
  return bytes;
}

// The first word of a tool's output (the hex digest of `b3sum` and `sha256sum`); empty when it
// cannot be run or fails.
std::string tool_digest(std::vector<std::string> args) {
  const std::string tool = args.front();
  args.erase(args.begin());
  const tools::Ran ran = tools::run(tool, std::move(args));
  if (!ran.ok()) return {};
  return ran.out.substr(0, ran.out.find(' '));
}

class HashFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, std::span<const std::byte> bytes) {
    return tmp_.write(name, bytes);
  }
  temp_dir::TempDir tmp_{"hash"};
  const fs::path dir_ = tmp_.path();
};

TEST(Hash, KnownDigestsOfShortTexts) {
  struct Case {
    std::string_view text;
    std::string_view blake3;
    std::string_view sha256;
  } cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(blake3(c.text)), c.blake3) << '"' << c.text << '"';
    EXPECT_EQ(to_hex(sha256(c.text)), c.sha256) << '"' << c.text << '"';
  }
}

// Sizes around the BLAKE3 chunk (1 KiB) and tree boundaries, and one large enough that the SIMD
// paths and the file streaming run many rounds; each is checked against the standard tools.
TEST_F(HashFiles, FileDigestsMatchTheStandardTools) {
  QUOR_NEED_TOOLS("b3sum", "sha256sum");
  for (std::size_t size : {0uz, 1uz, 1025uz, (1uz << 20) + 1, 64uz << 20}) {
    SCOPED_TRACE(size);
    const auto bytes = random_bytes(size, size + 7);
    const fs::path path = write(fmt::format("data-{}", size), bytes);

    const std::string b3 = tool_digest({"b3sum", path.string()});
    const std::string sha = tool_digest({"sha256sum", path.string()});
    ASSERT_EQ(b3.size(), 64u) << "b3sum did not run";
    ASSERT_EQ(sha.size(), 64u) << "sha256sum did not run";

    auto file_b3 = blake3_file(path);
    auto file_sha = sha256_file(path);
    ASSERT_TRUE(file_b3 && file_sha);
    EXPECT_EQ(to_hex(*file_b3), b3);
    EXPECT_EQ(to_hex(*file_sha), sha);
    EXPECT_EQ(to_hex(blake3(bytes)), b3);
    EXPECT_EQ(to_hex(sha256(bytes)), sha);

    Sha256 counting;
    auto read = feed_file(path, counting);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, size);
  }
}

// Uneven pieces cross every buffering boundary (64-byte blocks, 1 KiB chunks, SIMD batches) at
// odd offsets; the hasher must then start over cleanly for a second round.
TEST(Hash, OggPageChecksumIsTheUnreflectedCrcWithZeroStart) {
  const std::string_view check = "123456789";
  EXPECT_EQ(ogg_crc(std::as_bytes(std::span(check))), 0x89A1897Fu);
  EXPECT_EQ(ogg_crc({}), 0u);
  // Every length around the eight-byte steps, at odd starts, against the checksum taken a bit at
  // a time.
  const auto bytes = random_bytes(300, 7);
  auto bitwise = [](std::span<const std::byte> in) {
    std::uint32_t crc = 0;
    for (auto b : in) {
      crc ^= std::to_integer<std::uint32_t>(b) << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
  };
  for (std::size_t start : {0, 1, 3, 7})
    for (std::size_t length = 0; length <= 40; ++length) {
      const auto piece = std::span<const std::byte>(bytes).subspan(start, length);
      EXPECT_EQ(ogg_crc(piece), bitwise(piece)) << start << "+" << length;
    }
  EXPECT_EQ(ogg_crc(bytes), bitwise(bytes));
}

TEST(Hash, UnevenPiecesGiveTheOneShotDigest) {
  const auto bytes = random_bytes((3 << 20) + 17, 1);
  const std::span<const std::byte> all(bytes);
  const std::size_t pieces[] = {1, 63, 64, 65, 1023, 1024, 1025, 0, 7, 16 * 1024 + 3, 65536, 100003};
  Blake3 b3;
  Sha256 sha;
  for (int round = 0; round < 2; ++round) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < all.size(); ++i) {
      const std::size_t n = std::min(pieces[i % std::size(pieces)], all.size() - at);
      b3.update(all.subspan(at, n));
      sha.update(all.subspan(at, n));
      at += n;
    }
    EXPECT_EQ(b3.finish(), blake3(all)) << "round " << round;
    EXPECT_EQ(sha.finish(), sha256(all)) << "round " << round;
  }
  // Finishing with nothing fed since the last finish gives the empty input's digest.
  EXPECT_EQ(b3.finish(), blake3(std::string_view()));
  EXPECT_EQ(sha.finish(), sha256(std::string_view()));
}

TEST(Hash, SamplesAreHashedAsLittleEndianFloatsInAnySplit) {
  // 1.0f is 0x3F800000 and -0.5f is 0xBF000000; the hash is of their bytes lowest first.
  const std::vector<std::uint8_t> want = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                                          0x00, 0xBF, 0x00, 0x00, 0x00, 0x00};
  const std::vector<float> samples = {1.0f, -0.5f, 0.0f};
  std::vector<std::byte> scratch;
  Blake3 whole;
  update_samples(whole, samples, scratch);
  Blake3 split;
  update_samples(split, std::span(samples).first(1), scratch);
  update_samples(split, {}, scratch);
  update_samples(split, std::span(samples).subspan(1), scratch);
  const Digest expected = blake3(std::as_bytes(std::span(want)));
  EXPECT_EQ(whole.finish(), expected);
  EXPECT_EQ(split.finish(), expected);
}

TEST(Hash, MovedSha256KeepsItsInput) {
  Sha256 first;
  first.update("ab");
  Sha256 second(std::move(first));
  second.update(std::string_view("c"));
  Sha256 third;
  third = std::move(second);
  EXPECT_EQ(to_hex(third.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, HexPrefixes) {
  const Digest digest = blake3(std::string_view("abc"));
  const std::string full = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
  struct Case {
    std::size_t digits;
    std::string expected;
  } cases[] = {
      {0, ""},
      {1, "6"},
      {15, full.substr(0, 15)},
      {16, full.substr(0, 16)},
      {24, full.substr(0, 24)},
      {32, full.substr(0, 32)},
      {64, full},
      {65, full},
      {1000, full},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_prefix(digest, c.digits), c.expected) << c.digits;
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x00, 0x0f, 0xf0, 0xff}), "000ff0ff");
}

TEST_F(HashFiles, UnreadableFilesAreIoErrorsAtTheirPath) {
  const fs::path missing = dir_ / "missing.wav";
  auto result = blake3_file(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(result.error().io_source().kind, error::IoKind::NotFound);
  EXPECT_EQ(result.error().path(), missing);

  // A folder opens but cannot be read.
  auto folder = sha256_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(folder.error().path(), dir_);

  if (::geteuid() != 0) {
    const fs::path locked = write("locked", random_bytes(10, 3));
    fs::permissions(locked, fs::perms::none);
    auto denied = sha256_file(locked);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().io_source().kind, error::IoKind::PermissionDenied);
  }
}

#if defined(__x86_64__)
// Every x86-64 CPU has at least SSE2, which batches four inputs: a degree of 1 would mean the
// assembly was left out of the build and only the portable code runs.
TEST(Hash, Blake3UsesSimdOnX8664) { EXPECT_GE(internal::blake3_simd_degree(), 4u); }
#endif

}  // namespace
}  // namespace quor_core::hash
