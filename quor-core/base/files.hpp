// Careful file operations every module uses: whole-file writes that never leave a half-written
// target, capped reads, exclusive creation, renames that never replace, free space, deletion
// that never follows a link, and the one check every path from outside passes before use: a
// relative path is joined under its root only when it has no root, no ".." and stays inside the
// root without following a link out of it.
//
//   QUOR_TRY(auto inside, files::contained_path(folder, entry_name));
//   QUOR_TRY_VOID(files::write_replacing(inside, bytes));
//
// I/O failures are `QuorError::Io` with the path and the system's error number. A path refused
// by `contained_path` and a file refused by a read cap are `QuorError::Message`, so a caller can
// tell them from I/O failures and word its own reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::files {

// The cap on a file of ours read back from a folder someone else may have filled.
inline constexpr std::uint64_t kForeignFileCap = 64ull * 1024 * 1024;

// The sentence of a read refused by its cap, when the caller names none.
inline constexpr std::string_view kTooLarge = "That file is too large for Zelv to read.";

// The sentence of a path refused by `contained_path`.
inline constexpr std::string_view kOutside =
    "That path leads outside the folder it belongs to, so Zelv won't use it.";

// An open file descriptor, closed when dropped. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// Writes `bytes` to a fresh temporary file beside `target` (created exclusively), syncs it,
// renames it over `target` and syncs the folder. On failure the temporary file is removed and
// an existing target is left as it was. Errors: Io at the target (at the folder when only the
// final folder sync fails; the target is then already replaced).
[[nodiscard]] Result<void> write_replacing(const std::filesystem::path& target,
                                           std::span<const std::byte> bytes);
[[nodiscard]] Result<void> write_replacing(const std::filesystem::path& target, std::string_view bytes);

// Waits until what was written to the open file `fd` is on the disk (retried when a signal
// interrupts it). Errors: Io at `path`, the file's name for the message.
[[nodiscard]] Result<void> sync_fd(int fd, const std::filesystem::path& path);

// Hands what was written to the open file `fd` to the disk now without waiting for it, so that a
// sync later finds it written. Only a hint: where the system has no such call, nothing.
void start_writeback(int fd);

// Syncs the folder `folder` (the current folder when empty) so that a rename or a creation in it
// survives a power cut. A file system that cannot sync a folder at all counts as synced. Errors:
// Io at the folder when it cannot be opened or the sync fails; what was renamed stays renamed.
[[nodiscard]] Result<void> sync_folder(const std::filesystem::path& folder);

// A new hidden file beside `target`, named so that no other writer uses it and created
// exclusively, for writers that stream their output and rename it over the target when done.
struct Temporary {
  Fd fd;
  std::filesystem::path path;
};

// Creates the temporary for `target`. Errors: Io at the target.
[[nodiscard]] Result<Temporary> create_beside(const std::filesystem::path& target);

// Reads the whole file. A file holding more than `max_bytes` is refused with
// `QuorError::message(too_large)`. Never blocks on a pipe or device: those read what is there.
// Errors: Io at the path (a folder is EISDIR), or the cap's message.
[[nodiscard]] Result<std::vector<std::byte>> read_whole(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes,
                                                        std::string_view too_large = kTooLarge);

// The whole file as text (no check of its encoding), capped and failing as `read_whole`.
[[nodiscard]] Result<std::string> read_text(const std::filesystem::path& path, std::uint64_t max_bytes,
                                            std::string_view too_large = kTooLarge);

// A file opened by `open_no_follow`: its handle, whether it is a plain file, and its size.
struct OpenedFile {
  Fd fd;
  bool plain = false;
  std::uint64_t size = 0;
};

// Opens `path` for reading, never through a link at its name and never waiting on a pipe or a
// device: what stands there now is said by `plain`, for a caller that listed or checked a plain
// file there before. Errors: Io at the path (ELOOP for a link).
[[nodiscard]] Result<OpenedFile> open_no_follow(const std::filesystem::path& path);

// Fills `out` from the open file `fd` at byte `pos`, repeating interrupted and partial reads;
// false when the file ends first or a read fails.
[[nodiscard]] bool read_exact_at(int fd, std::uint64_t pos, std::span<std::byte> out) noexcept;

// Creates a new file for writing; fails with Io (EEXIST) when anything, a dangling link
// included, is already there.
[[nodiscard]] Result<Fd> create_exclusive(const std::filesystem::path& path);

// Makes the folder "{name}" inside `parent`, or "{name} 2", "{name} 3", ... when taken, by
// exclusive creation: two writers racing for one name never share a folder, and a writer that
// renames its staging folder onto the (empty) one it made never replaces anyone else's. Errors:
// Io at the last name tried.
[[nodiscard]] Result<std::filesystem::path> create_numbered_folder(const std::filesystem::path& parent,
                                                                   std::string_view name);

// Writes all of `bytes` to `fd`, retrying short writes. Errors: Io at `path_for_errors`.
[[nodiscard]] Result<void> write_all(const Fd& fd, const std::filesystem::path& path_for_errors,
                                     std::span<const std::byte> bytes);
// Appends `text`, whole lines each ending in a line feed, to the log at `path` (made when missing,
// 0666 before the umask) in one append. When the log's last byte isn't a line feed (a line cut
// short by a crash or a full disk), a line feed goes first, so the new lines aren't swallowed
// into the broken one. A pipe or device in the log's place is refused (ESPIPE). Errors: Io at
// `path`.
[[nodiscard]] Result<void> append_lines(const std::filesystem::path& path, std::string_view text);
// Writes all of `bytes` to `fd` at `offset`, retrying short writes; the file position is left
// alone. Errors: Io at `path_for_errors`.
[[nodiscard]] Result<void> write_all_at(int fd, const std::filesystem::path& path_for_errors,
                                        std::uint64_t offset, std::span<const std::byte> bytes);

// Copies what `source` (open for reading at its start) holds into `target`, created exclusively;
// synced when `sync`. Answers the bytes copied. A failure after creation removes the partial copy.
// Errors: Io at `target` (EEXIST when it was there), Io at `source_for_errors` when reading fails.
[[nodiscard]] Result<std::uint64_t> copy_to_new(const Fd& source,
                                                const std::filesystem::path& source_for_errors,
                                                const std::filesystem::path& target, bool sync);

// Creates `path` exclusively and writes `bytes` into it, synced. A failure after creation
// removes the partial file. Errors: Io at the path (EEXIST when it was there).
[[nodiscard]] Result<void> write_new(const std::filesystem::path& path, std::span<const std::byte> bytes);

// Renames `from` to `to` only while nothing is at `to`. Where the file system does not support
// that check in one step, a file is linked to `to` and then unlinked from `from`. Errors: Io at
// `to` (EEXIST when taken), or at `from`.
[[nodiscard]] Result<void> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// The bytes free to this user on the drive holding `path`; a path that does not exist yet is
// asked of its nearest existing ancestor. Errors: Io at the path asked.
[[nodiscard]] Result<std::uint64_t> free_space(const std::filesystem::path& path);

// Removes a file, a link (never what it points to) or a folder with everything in it; no link
// met on the way is followed. Errors: Io at the first entry that could not be removed (ENOENT
// when `path` is not there); what was removed before stays removed.
[[nodiscard]] Result<void> remove_no_follow(const std::filesystem::path& path);

// Removes every empty folder inside `folder`, deepest first, then `folder` itself when it has
// become empty; a folder that still holds anything stays, with all it holds. Links are never
// entered nor removed. Never fails: what can't be removed stays. True when `folder` is gone.
bool remove_empty_folders(const std::filesystem::path& folder);

// Removes those of `folders` (plain relative paths under `root`, as `plain_relative`) that are
// empty, deepest first, so a folder emptied by removing its own empty folders goes too. One
// reached through a link, even a link inside `root`, is left, as is any other spelling. Never
// fails: what can't be removed stays.
void remove_empty_folders(const std::filesystem::path& root, std::vector<std::string> folders);

// `relative`, a path that came from outside, in its one normal spelling: its names joined by "/",
// with "." parts and repeated or trailing separators dropped ("a//./b/" gives "a/b"), so that one
// file has one name. None when it is empty, has a root, holds a ".." part or a NUL character, or
// names nothing but ".". Only the text is looked at.
[[nodiscard]] std::optional<std::string> normal_relative(std::string_view relative);

// Whether `relative` is already in its normal spelling (`normal_relative` gives it back as it
// is): plain names only, for paths in records the program wrote itself, where any other spelling
// means the record was not written by it.
[[nodiscard]] bool plain_relative(std::string_view relative);

// How `contained_path` treats a link met on the way under the root.
enum class Links {
  StayInside,  // followed when it resolves inside the root (a folder linked within a project)
  Refused,     // never: for removals and moves that a made-up record must not steer anywhere
};

// Joins `relative`, a path that came from outside (an archive entry, a record in a folder
// someone sent, a command argument), under `root`, in its normal spelling (`normal_relative`).
// Refused with `kOutside` when `normal_relative` refuses it, or when an existing part of it is a
// link that `links` does not allow: one that does not resolve inside `root`, or with
// `Links::Refused` any link at all. A tail that does not exist yet is allowed. Errors: that
// message; Io when `root` or a part cannot be examined.
[[nodiscard]] Result<std::filesystem::path> contained_path(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative,
                                                           Links links = Links::StayInside);

// Whether `path` is `root` or lies below it, compared by whole components ("/a/Delivery 2" is not
// in "/a/Delivery") after resolving what exists of each, links and ".." included, so a folder
// reached through a link into `root` is in it.
[[nodiscard]] bool resolved_within(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` relative to `root` as folder walks show it: its components joined by "/" (invalid UTF-8
// shown as U+FFFD); a path that is not under the root is written whole. Only the spelling is
// compared; nothing is resolved.
//
//   files::relative("/music", "/music/Drums/kick.wav")   // "Drums/kick.wav"
[[nodiscard]] std::string relative(const std::filesystem::path& root, const std::filesystem::path& path);

// The one lock of the process for writers of the file `target`: two writers of one file (a
// save nobody waits for and a later change) take turns instead of interleaving their
// read-change-write. A thread that holds it may take it again (a caller around its whole change,
// the writer around its write). Paths are compared as written, so callers pass the canonical one.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_target(const std::filesystem::path& target);

// Keeps the `keep` most recently modified entries of `folder` whose names end in `suffix` (every
// entry for an empty suffix) and unlinks the older ones. Never follows a link, never removes a
// folder, and never fails: a folder that can't be read is left as it is.
void keep_newest(const std::filesystem::path& folder, std::size_t keep, std::string_view suffix = {});

}  // namespace quor_core::files
