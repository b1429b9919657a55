// File-type sniffing: names a file's container from its first bytes, never from its extension.
// Only magic numbers are looked at, so a malformed file is never an error here; it simply gets
// the kind its first bytes name (usually `unknown`).
//
//   QUOR_TRY(auto container, sniff::sniff_path(path));  // Container::Flac for an ID3-tagged FLAC
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::sniff {

// How many leading bytes `sniff_bytes` looks at.
inline constexpr std::size_t kSniffBytes = 64;

// Reads at most 64 bytes of the file (and 4 more behind an ID3v2 tag) and names its container.
// Fails only with Io for the source's path when it can't be read (a folder included).
[[nodiscard]] Result<model::Container> sniff_source(const bytes::Source& file);
// The same for the file at `path`. Fails only with Io for the path when the file can't be opened
// or read.
[[nodiscard]] Result<model::Container> sniff_path(const std::filesystem::path& path);

// The pure test on a file's first bytes (only the first 64 are looked at). Never fails.
[[nodiscard]] model::Container sniff_bytes(std::span<const std::byte> prefix) noexcept;

}  // namespace quor_core::sniff
