// The update manifest the update check fetches: the version on offer and, per platform the maker
// builds, where the signed update archive lies and how large it is. Only read, never written.
//
//   QUOR_TRY(auto manifest, update::parse(body));
//   auto it = manifest.platforms.find(std::string(update::kPlatformKey));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Reads the manifest's text. Errors: Message "The update information is damaged ({}).", holding
// the reader's description with its line and column.
[[nodiscard]] Result<Manifest> parse(std::string_view text);

}  // namespace quor_core::update
