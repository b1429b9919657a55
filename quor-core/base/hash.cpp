/*
 * Turns bytes, text and whole files into BLAKE3 or SHA-256 digests, writes digests as hex, and
 * computes the CRC used in Ogg pages. Text overloads view their characters as bytes and pass them
 * on. The file functions share one read loop, which feeds a hasher chunk by chunk and leaves
 * finishing to the caller. Finishing also resets a hasher, so one object can serve several inputs
 * in turn. File failures come back as a Result, while a SHA-256 set-up failure throws.
 */
#include "quor-core/base/hash.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <fmt/format.h>

// Not in the library's public header, but exported by its dispatcher.
extern "C" size_t blake3_simd_degree(void);

namespace quor_core::hash {

namespace {

// The state is a raw byte array that `b3` reinterprets, so a library whose hasher outgrew it must
// stop the build here instead of writing past its end.
static_assert(sizeof(blake3_hasher) <= 1912 && alignof(blake3_hasher) <= 8,
              "Blake3::state_ must be able to hold a blake3_hasher");

blake3_hasher* b3(std::array<std::byte, 1912>& state) noexcept {
  return reinterpret_cast<blake3_hasher*>(state.data());
}

// Fetched once: the implicit lookup `EVP_sha256()` does on every init costs more than hashing a
// short text.
const EVP_MD* sha256_md() noexcept {
  // A function-local static is initialised once even when threads race to it; the fetched digest
  // is kept for the life of the process.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// Large enough that the per-read cost vanishes and BLAKE3 gets whole SIMD batches; small enough
// to stay in the cache.
constexpr std::size_t kReadSize = 1 << 20;

// Returns the number of bytes fed. After a read error the hasher has already taken in the earlier
// chunks, so its state must be thrown away.
template <class Hasher>
Result<std::uint64_t> feed_file_into(const std::filesystem::path& path, Hasher& hasher, int extra_flags = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(error::io_error_at_errno(path));
  // O_NOFOLLOW refuses a link only as the last component, and a folder still opens for reading.
  // Checking the open descriptor, not the path, judges the very file that will be read.
  if (extra_flags & O_NOFOLLOW) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(
          QuorError::message(fmt::format("{}: this isn't a plain file.", error::path_text(path))));
    }
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadSize);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Built before the close, which may overwrite errno.
      auto error = error::io_error_at_errno(path);
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    // Zero means end of file; a short read is no end, just a smaller chunk. An empty file feeds
    // nothing and returns 0.
    if (got == 0) break;
    hasher.update(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return total;
}

std::span<const std::byte> text_bytes(std::string_view text) noexcept {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

}  // namespace

Blake3::Blake3() noexcept { blake3_hasher_init(b3(state_)); }

void Blake3::update(std::span<const std::byte> bytes) noexcept {
  blake3_hasher_update(b3(state_), bytes.data(), bytes.size());
}

void Blake3::update(std::string_view text) noexcept { update(text_bytes(text)); }

// Finalising leaves the BLAKE3 state as it was, so without the reset the next input would be
// hashed as a continuation of this one.
Digest Blake3::finish() noexcept {
  Digest digest;
  blake3_hasher_finalize(b3(state_), digest.data(), digest.size());
  blake3_hasher_reset(b3(state_));
  return digest;
}

// Hashes samples as little-endian floats so that a digest is the same on every machine. `scratch`
// is touched only on big-endian ones, where its old content is overwritten.
void update_samples(Blake3& hasher, std::span<const float> samples, std::vector<std::byte>& scratch) {
  if constexpr (std::endian::native == std::endian::little) {
    hasher.update(std::as_bytes(samples));
  } else {
    scratch.resize(samples.size_bytes());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // 1.0f has the bits 0x3F800000 and is hashed as the bytes 00 00 80 3F.
      const auto bits = std::byteswap(std::bit_cast<std::uint32_t>(samples[i]));
      std::memcpy(scratch.data() + i * 4, &bits, 4);
    }
    hasher.update(scratch);
  }
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) {
    // The destructor doesn't run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// The moved-from hasher holds null: it can be destroyed or assigned to, but not fed.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this check, self-assignment would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::byte> bytes) noexcept {
  EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) noexcept { update(text_bytes(text)); }

Digest Sha256::finish() noexcept {
  Digest digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_, digest.data(), &length);
  // Re-initialising with an already fetched digest allocates nothing, so it cannot fail.
  EVP_DigestInit_ex(ctx_, nullptr, nullptr);
  return digest;
}

Digest blake3(std::span<const std::byte> bytes) noexcept {
  Blake3 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Digest blake3(std::string_view text) noexcept { return blake3(text_bytes(text)); }

Digest sha256(std::span<const std::byte> bytes) {
  Digest digest;
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr) != 1)
    throw std::bad_alloc();
  return digest;
}

Digest sha256(std::string_view text) { return sha256(text_bytes(text)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// An odd count rounds up to whole bytes and is then cut: 7 digits take 4 bytes, giving 8 digits,
// less one. Counts beyond the whole digest give all of it.
std::string hex_prefix(const Digest& digest, std::size_t digits) {
  digits = std::min(digits, 2 * kDigestSize);
  std::string text = to_hex(std::span(digest).first((digits + 1) / 2));
  text.resize(digits);
  return text;
}

Result<std::uint64_t> feed_file(const std::filesystem::path& path, Blake3& hasher) {
  return feed_file_into(path, hasher);
}

Result<std::uint64_t> feed_file(const std::filesystem::path& path, Sha256& hasher) {
  return feed_file_into(path, hasher);
}

Result<Digest> blake3_file(const std::filesystem::path& path) {
  Blake3 hasher;
  QUOR_TRY_VOID(feed_file(path, hasher));
  return hasher.finish();
}

Result<Digest> blake3_file_no_follow(const std::filesystem::path& path) {
  Blake3 hasher;
  QUOR_TRY_VOID(feed_file_into(path, hasher, O_NOFOLLOW));
  return hasher.finish();
}

Result<Digest> sha256_file(const std::filesystem::path& path) {
  Sha256 hasher;
  QUOR_TRY_VOID(feed_file(path, hasher));
  return hasher.finish();
}

std::size_t internal::blake3_simd_degree() noexcept { return ::blake3_simd_degree(); }

namespace {

// Eight tables: `t[k][x]` is what byte `x` followed by `k` zero bytes adds, so that eight bytes
// are folded in with eight look-ups and no dependence between them.
using OggTables = std::array<std::array<std::uint32_t, 256>, 8>;

const OggTables& ogg_tables() {
  static const OggTables tables = [] {
    OggTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      // Works from the top bit down: for byte 1, seven shifts bring the bit to the top and the
      // eighth drops it and folds in the polynomial, so `t[0][1]` is 0x04C11DB7.
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
      t[0][i] = r;
    }
    // Each table pushes one more zero byte through the one before it, so they must be filled in
    // rising order of `k`.
    for (std::size_t k = 1; k < t.size(); ++k)
      for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
  }();
  return tables;
}

}  // namespace

// Starts at zero with no final inversion, so empty input gives 0. The bytes are summed as given,
// including whatever a page's own checksum field holds.
std::uint32_t ogg_crc(std::span<const std::byte> bytes) noexcept {
  const OggTables& t = ogg_tables();
  auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(bytes[i]); };
  std::uint32_t crc = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // The running CRC only overlaps the next four bytes, first byte highest. That first byte has
    // seven after it and so uses `t[7]`; the eighth has none and uses `t[0]`.
    crc ^= at(i) << 24 | at(i + 1) << 16 | at(i + 2) << 8 | at(i + 3);
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^
          t[3][at(i + 4)] ^ t[2][at(i + 5)] ^ t[1][at(i + 6)] ^ t[0][at(i + 7)];
  }
  // Takes the up to seven bytes left over: 19 bytes make two rounds of eight and three single
  // steps.
  for (; i < bytes.size(); ++i) crc = (crc << 8) ^ t[0][((crc >> 24) ^ at(i)) & 0xFF];
  return crc;
}

}  // namespace quor_core::hash
