// Publishing what a job writes: the output is assembled under one hidden staging name beside its
// destination, optionally proven (its audio hashes as the source's does), then kept under its final
// name without replacing anything, kept under the next free name, or discarded. A staging file or
// folder that is dropped without being kept is removed, so a failed job leaves nothing behind; one
// left by a process that ended mid-write is cleared by `sweep_leftovers`, which every staging job
// runs on its destination first.
//
//   publish::sweep_leftovers(parent);
//   QUOR_TRY(auto staged, publish::Staged::folder(parent, "Mixes (fixed)"));
//   QUOR_TRY_VOID(write_into(staged.path()));
//   QUOR_TRY(const auto kept, staged.keep_free(parent, "Mixes (fixed)"));   // "Mixes (fixed) 2" when taken
//
// The one staging name is ".{name}.zelv-partial-{process id}", with "-{n}" added when this process
// already stages that name elsewhere. The sweep also knows the names earlier versions used.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"

namespace quor_core::publish {

// How long a leftover must have been still before it is removed.
inline constexpr std::int64_t kLeftoverAgeSecs = 600;

// The staging name for `name` in this process: ".{name}.zelv-partial-{pid}", and for n > 1
// ".{name}.zelv-partial-{pid}-{n}". A name longer than 200 bytes is cut between letters, keeping
// the whole name within the usual 255-byte limit.
[[nodiscard]] std::string staging_name(std::string_view name, std::uint32_t n = 1);

// Hashes the audio of a file (its samples, not its tags), for proving a staged copy.
using AudioHash = Result<std::string> (*)(const std::filesystem::path& path);

// Whether a keep waits for the disk: the staged file and then the folder holding the kept name are
// synced, so the output survives a power cut. `No` is for many small outputs whose loss costs only
// a rerun (a session build syncing its texts would flush every copied file first). `Tree` is `Yes`
// that also syncs everything written inside a staged folder (every file and folder below it, then
// the folder) before it takes its name: one wait for a job that wrote many files without syncing
// each, and the kept folder never holds a file the disk doesn't have.
enum class Sync : std::uint8_t { Yes, No, Tree };

// A staging file or folder, discarded when dropped unless kept. Move-only.
class Staged {
 public:
  // A new staging file in `folder` for the final name `name`, made exclusively and open for
  // writing. Errors: Io at the folder's staging path.
  [[nodiscard]] static Result<Staged> file(const std::filesystem::path& folder, std::string_view name);
  // A new, empty staging folder in `folder` for the final name `name`, made exclusively, after the
  // folder's leftovers are swept. Errors: Io at the staging path.
  [[nodiscard]] static Result<Staged> folder(const std::filesystem::path& folder, std::string_view name);

  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&& other) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  // Where to write. Stays the staging path even after a keep.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The staging file's descriptor, open for writing; -1 for a folder or after `close`.
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  // Appends to the staging file. Errors: Io at the staging path.
  [[nodiscard]] Result<void> write(std::span<const std::byte> bytes);
  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Hands the staging file's descriptor to a writer that owns the file it writes (a zip writer).
  [[nodiscard]] files::Fd take_fd() noexcept { return std::move(fd_); }
  // Closes the staging file's descriptor, for writers that write to `path()` by name. Errors: Io.
  [[nodiscard]] Result<void> close();

  // Refuses the staged file, discarding it, unless its audio hashes as `source`'s does: a copy
  // whose tags or chunks were rewritten must carry the very same samples. `refusal` is the
  // sentence of a mismatch; a hash that cannot be taken gives its own error.
  [[nodiscard]] Result<void> prove_audio(AudioHash audio_hash, const std::filesystem::path& source,
                                         std::string_view refusal);

  // Takes the final name `target` for the staged output only while nothing is there (a rename
  // that never replaces), synced first. Errors: Io at the target (EEXIST when taken); the
  // staging output stays until dropped.
  [[nodiscard]] Result<std::filesystem::path> keep(const std::filesystem::path& target,
                                                   Sync sync = Sync::Yes);
  // Keeps under the first free name of "{name}", "{name} 2", "{name} 3", ... in `parent` (for a
  // file the number goes before its extension: "mix 2.wav"). Errors: Io at the last name tried.
  [[nodiscard]] Result<std::filesystem::path> keep_free(const std::filesystem::path& parent,
                                                        std::string_view name, Sync sync = Sync::Yes);
  // Reserves the final name now, as `keep_free` would choose it, by making an empty folder there,
  // for output that must know where it will live (a session linking to its own files). The
  // reservation is removed when the staged folder is dropped unkept. Folders only.
  [[nodiscard]] Result<std::filesystem::path> reserve_free(const std::filesystem::path& parent,
                                                           std::string_view name);
  // Moves the staged folder onto its reserved name. Errors: Io at the reserved name.
  [[nodiscard]] Result<std::filesystem::path> keep_reserved(Sync sync = Sync::Yes);
  // Gives up the reservation (when not kept) and leaves the staged folder as it is.
  void unreserve() noexcept;
  // Puts the staged file in place of `target`, replacing it: only for a change of that very file
  // the user asked for (tags written in place). Errors: Io at the target.
  [[nodiscard]] Result<void> replace(const std::filesystem::path& target, Sync sync = Sync::Yes);

  // Removes the staged output (and an unused reservation) now; nothing after a keep.
  void discard() noexcept;
  [[nodiscard]] bool kept() const noexcept { return kept_; }

 private:
  Staged(std::filesystem::path path, files::Fd fd, bool is_folder);
  [[nodiscard]] Result<void> sync_staged(Sync sync);
  [[nodiscard]] Result<std::filesystem::path> move_to(const std::filesystem::path& target, Sync sync);

  std::filesystem::path path_;
  std::filesystem::path reserved_;
  files::Fd fd_;
  bool is_folder_ = false;
  bool kept_ = false;
};

// Removes the leftovers found directly in `folder` and answers how many: staging files and folders
// of processes that are gone, and the partial files of earlier versions, once nothing in them has
// changed for ten minutes. One whose process still runs stays at any age. Never fails: what can't
// be read or removed stays. Links are never followed.
std::uint64_t sweep_leftovers(const std::filesystem::path& folder);

namespace internal {
// What kind of leftover a name is, before its age and process are looked at.
enum class LeftoverName : std::uint8_t { None, Staging, PartialFile };
// `is_folder`: whether the entry (not followed) is a folder. `pid` gets the staging name's
// process id.
[[nodiscard]] LeftoverName leftover_name(std::string_view name, bool is_folder, long& pid);
// The same sweep with the clock and the process check given, for tests.
std::uint64_t sweep_leftovers_at(const std::filesystem::path& folder, struct timespec now, long own_pid,
                                 bool (*process_alive)(long pid));
}  // namespace internal

}  // namespace quor_core::publish
