// The key of a track's stem files, which the cutdown cache, the preview, the screen memory and the
// notes are kept under: it changes whenever a stem is renamed, replaced or touched, so that nothing
// kept for the old stems is taken for the new ones.
//
//   auto key = deliver::stems_digest(packed.stems, deliver::kCacheFormat);
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace quor_core::cutdown::deliver {

// The cache file's format; any other is analysed afresh.
inline constexpr std::uint32_t kCacheFormat = 4;

// The key of a set of stem files: BLAKE3 over `format` (4 bytes little-endian) and, per pair, the
// path's text, the name, and (when the file can be examined) its size (8 bytes) and modification
// time in nanoseconds (16 bytes), little-endian; the first 32 hex digits. Format 4 keys the cache,
// the preview and the screen memory, format 2 the notes.
[[nodiscard]] std::string stems_digest(std::span<const std::pair<std::filesystem::path, std::string>> stems,
                                       std::uint32_t format);

}  // namespace quor_core::cutdown::deliver
