// Content hashing: BLAKE3 for the identity of files, audio and folders, SHA-256 for receipts and
// anything another program must recompute. Both come as a hasher (feed bytes, then finish) and as
// one-shot functions, with lower-case hex output and whole-file streaming.
//
//   auto id = hash::hex_prefix(hash::blake3(path_text), 24);   // first 24 hex digits
//   QUOR_TRY(auto digest, hash::sha256_file(path));
//   std::string text = hash::to_hex(digest);                    // 64 lower-case hex digits
//
// The BLAKE3 code picks the widest SIMD form the CPU offers when it first runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

// The SHA-256 state is the crypto library's own object; only the source knows its layout.
struct evp_md_ctx_st;

namespace quor_core::hash {

inline constexpr std::size_t kDigestSize = 32;
// A 32-byte digest, the output of both BLAKE3 (standard length) and SHA-256.
using Digest = std::array<std::uint8_t, kDigestSize>;

// Incremental BLAKE3 (the standard, unkeyed hash). Feeding the input in any split gives the same
// digest as feeding it whole.
class Blake3 {
 public:
  Blake3() noexcept;

  void update(std::span<const std::byte> bytes) noexcept;
  void update(std::string_view text) noexcept;
  // The digest of everything fed so far; the hasher then starts over, empty.
  [[nodiscard]] Digest finish() noexcept;

 private:
  // Holds the library's hasher state (checked against its real size in the source).
  alignas(8) std::array<std::byte, 1912> state_;
};

// Incremental SHA-256. Movable, not copyable; a moved-from hasher may only be destroyed or
// assigned to.
class Sha256 {
 public:
  Sha256();  // throws std::bad_alloc when the crypto library cannot allocate its state
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes) noexcept;
  void update(std::string_view text) noexcept;
  // The digest of everything fed so far; the hasher then starts over, empty.
  [[nodiscard]] Digest finish() noexcept;

 private:
  evp_md_ctx_st* ctx_;
};

// Feeds decoded samples to `hasher` as little-endian 32-bit floats, the form every hash of a
// file's audio (as opposed to its bytes) is taken of. `scratch` is reused between blocks on
// big-endian machines and untouched elsewhere.
void update_samples(Blake3& hasher, std::span<const float> samples, std::vector<std::byte>& scratch);

// One-shot digests of bytes or of text's bytes.
[[nodiscard]] Digest blake3(std::span<const std::byte> bytes) noexcept;
[[nodiscard]] Digest blake3(std::string_view text) noexcept;
[[nodiscard]] Digest sha256(std::span<const std::byte> bytes);
[[nodiscard]] Digest sha256(std::string_view text);

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);
// The first `digits` hex digits of a digest (at most 64; more gives all 64). Several names and
// ids are such prefixes: 16 digits are the first 8 bytes, 32 the first 16.
[[nodiscard]] std::string hex_prefix(const Digest& digest, std::size_t digits);

// Streams the whole file at `path` into `hasher` (reads interrupted by a signal are repeated) and
// gives the number of bytes read. Errors: Io at `path` when it cannot be opened or read (a folder
// is a read error); the hasher then holds whatever was read before the failure.
[[nodiscard]] Result<std::uint64_t> feed_file(const std::filesystem::path& path, Blake3& hasher);
[[nodiscard]] Result<std::uint64_t> feed_file(const std::filesystem::path& path, Sha256& hasher);

// The digest of a whole file's contents. Errors: as `feed_file`.
[[nodiscard]] Result<Digest> blake3_file(const std::filesystem::path& path);
// The same, never through a link: Io at the path (ELOOP when the last component is a link);
// Message "{path}: this isn't a plain file." for a folder, device or pipe.
[[nodiscard]] Result<Digest> blake3_file_no_follow(const std::filesystem::path& path);
[[nodiscard]] Result<Digest> sha256_file(const std::filesystem::path& path);

// The checksum of an Ogg page (computed with its own checksum field zeroed): CRC-32 with the
// polynomial 0x04C11DB7, not reflected, starting from 0 and not inverted at the end.
[[nodiscard]] std::uint32_t ogg_crc(std::span<const std::byte> bytes) noexcept;

namespace internal {
// How many inputs the BLAKE3 code compresses at once on this CPU (1 when only the portable code
// runs): shows that the SIMD forms were built in and chosen.
[[nodiscard]] std::size_t blake3_simd_degree() noexcept;
}  // namespace internal

}  // namespace quor_core::hash
