/*
 * Reads and replaces small record files so that a reader finds either the old text or the new one.
 * A missing file is an ordinary answer and not an error, while one that exists but can't be
 * understood is moved to a numbered "damaged" name before anything is written over it. The JSON
 * functions build on the general ones by deriving that name from the file's own. Saves that go
 * through a lock hold it until they return.
 */
#include "quor-core/base/record_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"

namespace quor_core::record_file {
namespace fs = std::filesystem;

// `temp` has to be on the same file system as `target`, or the rename fails. A stale `temp` is
// removed first, and its absence is the normal case.
Result<void> write_through(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(error::io_error_at_errno(temp));
  QUOR_TRY_VOID(files::write_new(temp, std::as_bytes(std::span(bytes.data(), bytes.size()))));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Taken before the cleanup, because `unlink` may overwrite `errno`.
    auto failure = error::io_error_at_errno(target);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(failure));
  }
  // Syncs the folder that now holds the new name. An error from here doesn't undo the rename: the
  // target already has the new text.
  return files::sync_folder(target.parent_path());
}

Result<std::optional<std::string>> read_if_present(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = files::read_text(path, max_bytes);
  if (!bytes) {
    const QuorError& e = bytes.error();
    // Only a missing file becomes an empty answer; a refused permission, for instance, stays an
    // error, so callers don't mistake it for a fresh start.
    if (e.kind() == error::ErrorKind::Io && e.io_source().kind == error::IoKind::NotFound)
      return std::nullopt;
    return std::unexpected(std::move(bytes).error());
  }
  return std::move(*bytes);
}

fs::path with_extension(const fs::path& file, std::string_view extension) {
  fs::path out = file;
  // Only the last extension is swapped: `a.b.json` with `damaged.json` becomes `a.b.damaged.json`.
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

Result<std::optional<fs::path>> set_aside_unreadable(const fs::path& file, const fs::path& damaged,
                                                     std::uint64_t max_bytes,
                                                     const std::function<bool(std::string_view)>& reads) {
  auto text = read_if_present(file, max_bytes);
  // A file too large to read is no record of ours either: it goes aside like a damaged one.
  if (!text && text.error().kind() != error::ErrorKind::Message)
    return std::unexpected(std::move(text).error());
  // Nothing is moved when the file is missing or `reads` accepts it. A file too large has no text,
  // so it passes on to the move without `reads` being called.
  if (text && (!*text || reads(**text))) return std::nullopt;
  const std::string stem = damaged.stem().string();
  const std::string ext = damaged.extension().string();
  // The rename itself finds out whether a name is free, so no other file can slip in between a
  // check and the move. `x.damaged.json` is followed by `x.damaged 2.json`, then `x.damaged
  // 3.json`.
  for (unsigned n = 1;; ++n) {
    const fs::path to = n == 1 ? damaged : damaged.parent_path() / fmt::format("{} {}{}", stem, n, ext);
    auto moved = files::rename_no_replace(file, to);
    if (moved) return to;
    const QuorError& e = moved.error();
    // Only a taken target name leads to the next number; any other failure would repeat for every
    // number and is returned.
    if (!(e.kind() == error::ErrorKind::Io && e.io_source().kind == error::IoKind::AlreadyExists &&
          e.path() == to))
      return std::unexpected(std::move(moved).error());
  }
}

Result<std::optional<fs::path>> set_aside_damaged_json(const fs::path& file, std::uint64_t max_bytes,
                                                       const std::function<bool(std::string_view)>& reads) {
  return set_aside_unreadable(file, with_extension(file, "damaged.json"), max_bytes, reads);
}

bool is_set_aside_json(const fs::path& file) {
  if (file.extension() != ".json") return false;
  const std::string stem = file.stem().native();
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos) return false;
  // For `x.damaged 2.json` the stem is `x.damaged 2` and this is `damaged 2`. It points into
  // `stem`, which must outlive it.
  std::string_view rest = std::string_view(stem).substr(dot + 1);
  constexpr std::string_view kDamaged = "damaged";
  if (!rest.starts_with(kDamaged)) return false;
  rest.remove_prefix(kDamaged.size());
  if (rest.empty()) return true;
  if (!rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  // A space with no digits after it is refused, as `set_aside_unreadable` never makes such a name.
  return !rest.empty() && std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> write_over_damaged_json(const fs::path& file, std::uint64_t max_bytes,
                                     const std::function<bool(std::string_view)>& reads,
                                     std::string_view text) {
  // One writer of a file at a time, each through its own temporary name: two writers sharing one
  // temporary could rename the other's half-written text into place.
  const auto held = files::lock_target(file);
  // Comes before the write: if the damaged file can't be moved, the function returns here and
  // leaves it untouched.
  QUOR_TRY(auto aside, set_aside_damaged_json(file, max_bytes, reads));
  (void)aside;
  QUOR_TRY_VOID(files::write_replacing(file, text));
  // The fixed temporary of earlier versions, when one was left behind.
  std::error_code ec;
  // For `x.json` this is `x.json.tmp`. A failed removal is ignored, since the new text is already
  // in place.
  fs::remove(with_extension(file, "json.tmp"), ec);
  return {};
}

// Replaces whatever is there without reading it or setting it aside, unlike
// `write_over_damaged_json`.
Result<void> save_cache(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(QuorError::io(file.parent_path(), error::IoError::from_error_code(ec)));
  const auto held = files::lock_target(file);
  return files::write_replacing(file, text);
}

}  // namespace quor_core::record_file
