/*
 * Turns a planned tag rewrite into the byte runs that change in the file, writes either side of
 * those runs, and tells which side a file now holds. from_layout only reads; put does the writing.
 * holds knows the old side by its bytes and the new side by a hash. joined and holds both take the
 * regions in list order, so that order must stay the same between them.
 */
#include "quor-core/metadata/patch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"

namespace quor_core::metadata::patch {

namespace {

// Equal bytes between two differing runs shorter than this are rewritten with them: one write
// instead of many small ones.
constexpr std::size_t kJoinGap = 32;

// Reads `out.size()` bytes at `offset`. Errors: Io at `path`, or its unexpected end.
Result<void> pread_all(int fd, const std::filesystem::path& path, std::uint64_t offset,
                       std::span<std::byte> out) {
  // Reaching the end of the file sets no errno, so clearing it first tells a short file from a
  // failed read.
  errno = 0;
  if (files::read_exact_at(fd, offset, out)) return {};
  if (errno != 0) return std::unexpected(error::io_error_at_errno(path));
  return std::unexpected(bytes::unexpected_end(path));
}

Result<std::uint64_t> size_of(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  return static_cast<std::uint64_t>(st.st_size);
}

// The runs of `fresh` (written at `at`) that differ from `old` (the file's bytes from `at`, as far
// as it reaches), joined across short equal gaps.
void differing_runs(std::uint64_t at, std::span<const std::byte> old, std::span<const std::byte> fresh,
                    std::vector<Region>& out) {
  // Positions past the end of old count as different, so growth is recorded whatever the new bytes
  // are.
  auto differs = [&](std::size_t i) { return i >= old.size() || old[i] != fresh[i]; };
  std::size_t i = 0;
  while (i < fresh.size()) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t end = i + 1;
    std::size_t same = 0;
    // With differences at 0, 10 and 50, the gap of 9 is joined and 32 equal bytes end the scan,
    // giving the runs 0 to 10 and 50 alone. end moves only on a difference, so equal bytes after a
    // run are left out.
    for (std::size_t j = end; j < fresh.size() && same < kJoinGap; ++j) {
      if (differs(j)) {
        end = j + 1;
        same = 0;
      } else {
        ++same;
      }
    }
    Region r;
    r.offset = at + start;
    const std::size_t old_end = std::min(end, old.size());
    if (old_end > start) r.old_bytes.assign(old.begin() + start, old.begin() + old_end);
    r.new_bytes.assign(fresh.begin() + start, fresh.begin() + end);
    r.new_length = r.new_bytes.size();
    out.push_back(std::move(r));
    i = end;
  }
}

}  // namespace

Result<std::optional<Change>> from_layout(int fd, const std::filesystem::path& path, const CopyLayout& layout,
                                          std::uint64_t size, Stretches audio) {
  // An unchanged layout gives the same empty answer as one that needs a whole copy;
  // layout.unchanged tells them apart.
  if (layout.unchanged) return std::optional<Change>();
  std::uint64_t moved = 0;
  // Both limits are checked before anything is read, so a refused layout costs no memory.
  for (const auto& piece : layout.pieces) {
    if (!piece.from || *piece.from == piece.at) continue;
    // A stretch the copy moves is written anew where it lands: never one the audio lies in.
    for (const auto& [offset, length] : audio)
      if (length > 0 && *piece.from < offset + length && offset < *piece.from + piece.length)
        return std::optional<Change>();
    moved += piece.length;
    if (moved > kMaxRecorded) return std::optional<Change>();
  }
  Change change{size, layout.size, {}};
  std::vector<std::byte> fresh;
  for (const auto& piece : layout.pieces) {
    if (piece.from && *piece.from == piece.at) continue;
    std::span<const std::byte> bytes = piece.bytes;
    if (piece.from) {
      fresh.resize(static_cast<std::size_t>(piece.length));
      QUOR_TRY_VOID(pread_all(fd, path, *piece.from, fresh));
      bytes = fresh;
    }
    // With a size of 1000, a 30-byte piece at 990 covers 10 old bytes and one at 1000 none.
    // Comparing first keeps the unsigned subtraction from wrapping.
    const std::uint64_t reach = piece.at < size ? std::min<std::uint64_t>(piece.length, size - piece.at) : 0;
    std::vector<std::byte> old(static_cast<std::size_t>(reach));
    QUOR_TRY_VOID(pread_all(fd, path, piece.at, old));
    differing_runs(piece.at, old, bytes, change.regions);
  }
  // A cut-off tail has old bytes only: shrinking from 1000 to 900 keeps the last 100, which put
  // writes back for the old side.
  if (layout.size < size) {
    Region tail;
    tail.offset = layout.size;
    tail.old_bytes.resize(static_cast<std::size_t>(size - layout.size));
    QUOR_TRY_VOID(pread_all(fd, path, layout.size, tail.old_bytes));
    change.regions.push_back(std::move(tail));
  }
  std::ranges::sort(change.regions, {}, &Region::offset);
  return std::optional<Change>(std::move(change));
}

bool touches(const Change& change, Stretches stretches) {
  for (const auto& r : change.regions) {
    // The longer side counts: 20 old and 30 new bytes at 100 end at 130, so a stretch starting at
    // 125 is touched.
    const std::uint64_t end = r.offset + std::max<std::uint64_t>(r.old_bytes.size(), r.new_length);
    for (const auto& [offset, length] : stretches)
      if (length > 0 && r.offset < offset + length && offset < end) return true;
  }
  return false;
}

std::vector<std::byte> joined(const Change& change, Side side) {
  std::vector<std::byte> out;
  for (const auto& r : change.regions) {
    const auto& part = side == Side::Old ? r.old_bytes : r.new_bytes;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::string hash_of(std::span<const std::byte> bytes) { return hash::hex_prefix(hash::blake3(bytes), 32); }

Result<void> put(int fd, const std::filesystem::path& path, const Change& change, Side side,
                 std::optional<std::uint64_t> stop_after) {
  std::uint64_t budget = stop_after.value_or(UINT64_MAX);
  for (const auto& r : change.regions) {
    std::span<const std::byte> part = side == Side::Old ? r.old_bytes : r.new_bytes;
    // With a limit of 20, regions of 12 and 30 bytes get 12 and then 8 written, and put returns
    // before the length is set or the file flushed.
    if (part.size() > budget) part = part.first(static_cast<std::size_t>(budget));
    QUOR_TRY_VOID(files::write_all_at(fd, path, r.offset, part));
    budget -= part.size();
    if (budget == 0 && stop_after) return {};
  }
  const std::uint64_t want = side == Side::Old ? change.old_size : change.new_size;
  QUOR_TRY(const std::uint64_t now, size_of(fd, path));
  if (now != want && ::ftruncate(fd, static_cast<off_t>(want)) != 0)
    return std::unexpected(error::io_error_at_errno(path));
  return files::sync_fd(fd, path);
}

Result<Holds> holds(int fd, const std::filesystem::path& path, const Change& change,
                    std::string_view new_hash) {
  QUOR_TRY(const std::uint64_t size, size_of(fd, path));
  std::vector<std::byte> here;
  if (size == change.old_size) {
    bool same = true;
    for (const auto& r : change.regions) {
      here.resize(r.old_bytes.size());
      QUOR_TRY_VOID(pread_all(fd, path, r.offset, here));
      if (!std::ranges::equal(here, r.old_bytes)) {
        same = false;
        break;
      }
    }
    if (same) return Holds::Old;
  }
  if (size == change.new_size) {
    // Hashing region by region gives the same result as hash_of over the joined new side, and
    // works when new_bytes is empty because only new_length is used.
    hash::Blake3 hasher;
    for (const auto& r : change.regions) {
      here.resize(static_cast<std::size_t>(r.new_length));
      QUOR_TRY_VOID(pread_all(fd, path, r.offset, here));
      hasher.update(here);
    }
    if (hash::hex_prefix(hasher.finish(), 32) == new_hash) return Holds::New;
  }
  return Holds::Neither;
}

}  // namespace quor_core::metadata::patch
