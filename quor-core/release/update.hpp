// The update manifest the update check fetches: the version on offer and, per platform the maker
// builds, where the signed update archive lies and how large it is. Only read, never written.
//
//   QUOR_TRY(auto manifest, update::parse(body));
//   auto it = manifest.platforms.find(std::string(update::kPlatformKey));
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::update {

// The key of the entry this build installs from, beside the macOS build's key. Entries under
// other keys are read and kept but never chosen.
inline constexpr std::string_view kMacPlatformKey = "darwin-universal";
inline constexpr std::string_view kLinuxPlatformKey = "linux-x86_64";
inline constexpr std::string_view kPlatformKey = kLinuxPlatformKey;

// One platform's archive: "url" and "signature" required; "size" null or missing is none (also
// when an array form stops after two values).
struct PlatformUpdate {
  std::string url;        // https address of the update archive
  std::string signature;  // Base64 of a 64-byte Ed25519 signature
  std::optional<std::uint64_t> size;
  friend bool operator==(const PlatformUpdate&, const PlatformUpdate&) = default;
};
QUOR_JSON_RECORD(PlatformUpdate);

// Only "version" is required; a key given twice among "platforms" keeps the later entry.
struct Manifest {
  std::string version;
  std::string notes;
  std::string url;  // a web page about the version
  std::map<std::string, PlatformUpdate> platforms;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
QUOR_JSON_RECORD(Manifest);

// The most an entry's "size" may say, and the most bytes of a download that are ever read.
inline constexpr std::uint64_t kMaxArchiveBytes = 536'870'912;

// The first line of the statement an update signature covers; the signing tool writes the same.
inline constexpr std::string_view kStatementTag = "zelv-audio-update/1";

// A 32-byte Ed25519 public key (RFC 8032 encoding).
using UpdateKey = std::array<std::uint8_t, 32>;

// Reads the manifest's text. Errors: Message "The update information is damaged ({}).", holding
// the reader's description with its line and column.
[[nodiscard]] Result<Manifest> parse(std::string_view text);

// The platform's entry when this build may install it: the archive comes over https from `host`
// (or "www." + `host`), its size, when given, is from 1 byte to `kMaxArchiveBytes`, and it is
// signed. None means the release has to be downloaded by hand.
[[nodiscard]] std::optional<PlatformUpdate> for_platform(const Manifest& manifest, std::string_view platform,
                                                         std::string_view host);

// The text a signature covers: the tag, the version (trimmed), the platform key and the
// archive's SHA-256 in lower-case hex, joined by line feeds.
[[nodiscard]] std::string signed_statement(std::string_view version, std::string_view platform,
                                           std::string_view sha256_hex);

// The bytes of Base64 as update signatures and keys are written: the standard or the URL-safe
// alphabet (or both mixed), padded or not, white space around it allowed; bits left over at the
// end are dropped. None for an empty text or any other character ("=" inside included).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Proves the downloaded file is the maker's: reads at most `kMaxArchiveBytes`, checks the size
// the entry gives, then verifies the signature strictly (canonical S, no small-order R or key)
// under the first of `keys` that does. Never changes the file. Errors: Io at the path when it
// can't be read; Message "The update is far bigger than expected, so it wasn't used.", "The
// update didn't download completely, so it wasn't installed. Nothing was changed." or "The
// downloaded update isn't signed by Kelvrin, so it wasn't installed. Nothing was changed."
[[nodiscard]] Result<void> verify_with(const std::filesystem::path& file, std::string_view version,
                                       std::string_view platform, const PlatformUpdate& entry,
                                       const std::vector<UpdateKey>& keys);

}  // namespace quor_core::update
