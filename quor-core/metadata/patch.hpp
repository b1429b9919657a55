// A tag change written into a file where it lies: when a format writer's copy keeps the stretches
// holding the file's audio where they lay, the copy differs from the file only in stretches that
// hold tags (and at its end, where it may grow or shrink). Those stretches are rewritten in the
// file itself, and their old bytes kept, so that the change can be undone or, if it was cut short,
// taken back.
//
//   QUOR_TRY(auto change, patch::from_layout(fd, path, layout, size, audio.stretches));
//   if (!change) ...                                               // a whole copy is needed
//   QUOR_TRY_VOID(patch::put(fd, path, *change, patch::Side::New));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::metadata::patch {

// One stretch a change rewrites: where it begins, its bytes before and after. The two differ in
// length only for a stretch that reaches the end of the file. A change read back from its record
// knows its new bytes only by their length and hash, and leaves `new_bytes` empty.
struct Region {
  std::uint64_t offset = 0;
  std::vector<std::byte> old_bytes;
  std::vector<std::byte> new_bytes;
  std::uint64_t new_length = 0;
};

struct Change {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::vector<Region> regions;  // in file order, apart from each other
};

// Stretches of a file, each an offset and a length.
using Stretches = std::span<const std::pair<std::uint64_t, std::uint64_t>>;

// The change that makes the file open at `fd` (of `size` bytes) into the copy `layout` describes.
// What the copy keeps where it lay is left alone; what it moves is written anew where it lands,
// unless it is one of the `audio` stretches (then, or when more than `kMaxRecorded` bytes move,
// there is none: a whole copy is needed). Only bytes that differ are taken into regions. Errors: Io
// at `path`.
[[nodiscard]] Result<std::optional<Change>> from_layout(int fd, const std::filesystem::path& path,
                                                        const CopyLayout& layout, std::uint64_t size,
                                                        Stretches audio);

// True when a region of the change, old or new, reaches into one of `stretches`.
[[nodiscard]] bool touches(const Change& change, Stretches stretches);

// The old or the new side of a change.
enum class Side : std::uint8_t { Old, New };

// The side's bytes of every region one after another, and their hash (32 hex digits).
[[nodiscard]] std::vector<std::byte> joined(const Change& change, Side side);
[[nodiscard]] std::string hash_of(std::span<const std::byte> bytes);

// Writes one side of the change into the file and gives it that side's length, then flushes it.
// With `stop_after`, only that many bytes are written and nothing after (a write cut short).
// Errors: Io at `path`; what was written stays.
[[nodiscard]] Result<void> put(int fd, const std::filesystem::path& path, const Change& change, Side side,
                               std::optional<std::uint64_t> stop_after = std::nullopt);

// What the file holds where the change lies: its old side, its new side (known by the hash of the
// new bytes, `new_hash`), or neither.
enum class Holds : std::uint8_t { Old, New, Neither };
[[nodiscard]] Result<Holds> holds(int fd, const std::filesystem::path& path, const Change& change,
                                  std::string_view new_hash);

}  // namespace quor_core::metadata::patch
