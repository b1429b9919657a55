/*
 * Reads the update manifest, picks the entry this build may install and proves that a downloaded
 * archive matches it. A caller goes from parse to for_platform and, once the archive is on disk,
 * to verify_with. That last step hashes the file, rebuilds the signed statement from the hash and
 * checks the entry's signature against the given keys. Success is returned from one place only,
 * after a signature has verified.
 */
#include "quor-core/release/update.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::update {

const json::Table& json_table(const PlatformUpdate*) {
  // clang-format off
  static const json::Record<PlatformUpdate> t = json::record<PlatformUpdate>("PlatformUpdate")
      .field<&PlatformUpdate::url>("url")
      .field<&PlatformUpdate::signature>("signature")
      .field<&PlatformUpdate::size>("size").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Manifest*) {
  // clang-format off
  static const json::Record<Manifest> t = json::record<Manifest>("Manifest")
      .field<&Manifest::version>("version")
      .field<&Manifest::notes>("notes").defaulted()
      .field<&Manifest::url>("url").defaulted()
      .field<&Manifest::platforms>("platforms").defaulted();
  // clang-format on
  return t;
}

Result<Manifest> parse(std::string_view text) {
  auto manifest = json::read_text<Manifest>(text);
  if (!manifest)
    return std::unexpected(
        QuorError::message(fmt::format("The update information is damaged ({}).", manifest.error().text())));
  return std::move(*manifest);
}

namespace {

constexpr std::string_view kNotSigned =
    "The downloaded update isn't signed by Kelvrin, so it wasn't installed. Nothing was changed.";

QuorError message(std::string_view text) { return QuorError::message(std::string(text)); }

// Maps a character to its 6-bit value, so A is 0, b is 27 and 9 is 61. The -1 also covers "=",
// which is how padding in the middle of a text gets refused.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<PlatformUpdate> for_platform(const Manifest& manifest, std::string_view platform,
                                           std::string_view host) {
  const auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end()) return std::nullopt;
  const PlatformUpdate& entry = it->second;
  const std::string plain = fmt::format("https://{}/", host);
  const std::string www = fmt::format("https://www.{}/", host);
  // The slash in both prefixes ends the host name: for the host a.b, neither a.b.c nor a.b:8443
  // matches. The comparison is exact, so a capital letter in the scheme or host fails too.
  if (host.empty() || (!entry.url.starts_with(plain) && !entry.url.starts_with(www))) return std::nullopt;
  // A missing size passes here, and verify_with then skips its size comparison as well.
  if (entry.size && (*entry.size == 0 || *entry.size > kMaxArchiveBytes)) return std::nullopt;
  if (entry.signature.empty()) return std::nullopt;
  return entry;
}

// Version and platform are part of the text, so a signature made for one release or platform
// doesn't verify for another, even over the same archive. The result must match the signed text
// byte for byte, so changing the order, the separators or the trimming makes existing signatures
// fail.
std::string signed_statement(std::string_view version, std::string_view platform,
                             std::string_view sha256_hex) {
  return fmt::format("{}\n{}\n{}\n{}", kStatementTag, text::trim_white_space(version), platform, sha256_hex);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view input) {
  std::string_view t = text::trim_white_space(input);
  while (t.ends_with('=')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int waiting = 0;
  for (char c : t) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top harmlessly, since at most 12 are ever waiting. For "TW" the
    // values 19 and 22 give 1238 with 12 bits waiting; shifting right by 4 yields the byte 77, and
    // 4 bits stay for the next character.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> waiting) & 0xFF));
    }
  }
  return out;
}

Result<void> verify_with(const std::filesystem::path& file, std::string_view version,
                         std::string_view platform, const PlatformUpdate& entry,
                         const std::vector<UpdateKey>& keys) {
  const int raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(QuorError::io(file, error::IoError::from_errno(errno)));
  files::Fd fd(raw);
  // A file already past the limit is refused before any of it is read.
  struct stat st {};
  // Only an early way out: the loop below keeps its own count, which also covers a file that grows
  // meanwhile or isn't a regular one.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kMaxArchiveBytes)
    return std::unexpected(message("The update is far bigger than expected, so it wasn't used."));
  hash::Sha256 hasher;
  std::vector<std::byte> block(65'536);
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(QuorError::io(file, error::IoError::from_errno(errno)));
    if (n == 0) break;
    // Checked before the block is hashed or counted, so count never passes the limit and the sum
    // can't overflow.
    if (count + static_cast<std::uint64_t>(n) > kMaxArchiveBytes)
      return std::unexpected(message("The update is far bigger than expected, so it wasn't used."));
    count += static_cast<std::uint64_t>(n);
    hasher.update(std::span(block.data(), static_cast<std::size_t>(n)));
  }
  const std::string digest = hash::to_hex(hasher.finish());
  // Comes before the signature so that a cut-off download gets its own message; its hash would
  // otherwise fail as not signed.
  if (entry.size && *entry.size != count)
    return std::unexpected(
        message("The update didn't download completely, so it wasn't installed. Nothing was changed."));

  const auto signature = decode_base64(entry.signature);
  // The length must be checked here because crypto_sign_verify_detached takes a bare pointer and
  // reads a fixed 64 bytes.
  if (!signature || signature->size() != crypto_sign_BYTES) return std::unexpected(message(kNotSigned));
  // Returns 1 when the library is already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(message(kNotSigned));
  const std::string statement = signed_statement(version, platform, digest);
  // An unusable key is skipped rather than ending the search, so the later ones still get their
  // turn. An empty list refuses the update.
  for (const UpdateKey& key : keys) {
    // libsodium's verification is the strict one: S must be below the group order, and a key or
    // R of small order, or not canonically encoded, never verifies.
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) continue;
    if (crypto_sign_verify_detached(signature->data(),
                                    reinterpret_cast<const unsigned char*>(statement.data()),
                                    statement.size(), key.data()) == 0)
      return {};
  }
  return std::unexpected(message(kNotSigned));
}

}  // namespace quor_core::update
