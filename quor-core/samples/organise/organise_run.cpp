/*
 * Turns an organise plan into files on disk and takes a finished copy back. run_copy fills a
 * staging folder beside the destination from parallel workers that share a counter and a report
 * clock, writes the manifest after the last sample, and only then gives the folder its final name.
 * undo_copy reads that manifest and removes a listed file only while its size and hash still
 * match. run_in_place copies nothing itself: it hands the plan to the tidy run as a list of moves.
 * check_as_scanned isn't called by the others, so a caller that wants it must run it first.
 */
#include "quor-core/samples/organise/organise_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/organise/organise.hpp"
#include "quor-core/samples/organise/organise_plan.hpp"
#include "quor-core/samples/tidy/tidy_plan.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"

namespace quor_core::samples {
namespace fs = std::filesystem;

// The pointer only selects the overload and is never read. The table is built on the first call
// and lives until the program ends, so the returned reference stays valid.
const json::Table& json_table(const CopyResult*) {
  // clang-format off
  static const json::Record<CopyResult> t = json::record<CopyResult>("CopyResult")
      .field<&CopyResult::out_dir>("outDir")
      .field<&CopyResult::files>("files")
      .field<&CopyResult::bytes>("bytes");
  // clang-format on
  return t;
}

const json::Table& json_table(const UndoCopyResult*) {
  // clang-format off
  static const json::Record<UndoCopyResult> t = json::record<UndoCopyResult>("UndoCopyResult")
      .field<&UndoCopyResult::removed>("removed")
      .field<&UndoCopyResult::folder_kept>("folderKept");
  // clang-format on
  return t;
}

namespace {

// Returns the bare unexpected, which converts to a Result of whatever type the caller answers
// with.
std::unexpected<QuorError> fail_message(std::string sentence) {
  return std::unexpected(QuorError::message(std::move(sentence)));
}

// "Drums/Kicks/Kick 01.wav" gives "Drums/Kicks", and "hat.wav" gives an empty string. Each call
// shortens the path, so undo_copy can repeat it until nothing is left.
std::string parent_text(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

}  // namespace

Result<void> check_as_scanned(const fs::path& root, std::span<const SampleItem> items) {
  for (const SampleItem& item : items) {
    if (!files::plain_relative(item.rel_path)) continue;
    // lstat describes a link itself, not its target, so a sample replaced by a link fails the
    // regular-file test below.
    struct stat st {};
    if (::lstat((root / item.rel_path).c_str(), &st) != 0) {
      // ENOTDIR means a folder on the way has become a file, so the sample is gone just as with
      // ENOENT. Other failures, such as a refused permission, say nothing about that and are
      // passed on as Io.
      if (errno == ENOENT || errno == ENOTDIR)
        return fail_message(
            fmt::format("{}: this sample is no longer there. Scan the library again.", item.rel_path));
      return std::unexpected(error::io_error_at_errno(root / item.rel_path));
    }
    // A time before 1970 counts as no time, so it matches only an item that has none either.
    const std::optional<std::int64_t> modified =
        st.st_mtime >= 0 ? std::optional<std::int64_t>(st.st_mtime) : std::nullopt;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != item.size_bytes ||
        modified != item.modified_unix)
      return fail_message(
          fmt::format("{}: this sample changed since the scan. Scan the library again.", item.rel_path));
  }
  return {};
}

Result<std::uint64_t> copy_new(const fs::path& source, const fs::path& destination,
                               std::uint64_t expected_size) {
  // The size check and the copy both use this one opened file. Opening `source` again by name for
  // the copy could reach a different file.
  auto in = files::open_no_follow(source);
  if (!in) {
    // ELOOP is what an open that refuses links reports when the last part of the path is a link.
    if (in.error().kind() == error::ErrorKind::Io && in.error().io_source().os_code == ELOOP)
      return fail_message(
          fmt::format("{}: this sample was replaced by a link since the scan. Scan the library again.",
                      error::path_text(source)));
    return std::unexpected(std::move(in).error());
  }
  if (!in->plain || in->size != expected_size)
    return fail_message(fmt::format("{}: this sample changed since the scan. Scan the library again.",
                                    error::path_text(source)));
  auto copied = files::copy_to_new(in->fd, source, destination, false);
  // EEXIST gets the plain sentence only when the error is at the destination; other errors go back
  // to the caller unchanged.
  if (!copied && copied.error().kind() == error::ErrorKind::Io && copied.error().path() == destination &&
      copied.error().io_source().os_code == EEXIST)
    return fail_message(fmt::format("“{}” is already there.", error::path_text(destination)));
  return copied;
}

Result<CopyResult> run_copy(const fs::path& root, const OrganisePlan& plan, const std::atomic<bool>& stop,
                            const std::function<void(std::uint64_t)>& on_started,
                            const std::function<void(std::uint64_t, std::uint64_t)>& on_file) {
  // The optional fields are dereferenced below, so a plan lacking either one stops here.
  if (plan.in_place || !plan.out_dir || !plan.folder_name) return fail_message(std::string(kPlanIsInPlace));
  const fs::path out_dir = *plan.out_dir;
  const fs::path parent = out_dir.parent_path();
  // A bare "Out" has no parent to stage in, and "/Out/" has no last name to give the finished
  // folder.
  if (parent.empty() || !out_dir.has_filename()) return fail_message(std::string(kChooseWhere));
  // When the free space can't be found out, the copy goes ahead. The check comes before any folder
  // is made, as its message promises that nothing was written.
  if (const auto free = build::free_space(parent); free && *free < copy_room_needed(plan.total_bytes))
    return fail_message(std::string(kNoRoomForCopy));

  std::error_code made;
  fs::create_directories(parent, made);
  if (made) return std::unexpected(error::io_error_at(parent, made));
  // Staged after the leftovers of earlier runs are swept; every failure drops it unkept.
  QUOR_TRY(auto staged, publish::Staged::folder(parent, *plan.folder_name));
  const fs::path& staging = staged.path();
  // From here on every failure takes the staging folder away with it.
  auto body = [&]() -> Result<CopyResult> {
    const std::uint64_t total = plan.moves.size();
    if (on_started) on_started(total);
    // Each path is checked before the first folder or sample is written, as `move.to` is joined to
    // the staging path below and must not lead out of it.
    for (const auto& move : plan.moves)
      if (!files::plain_relative(move.from) || !files::plain_relative(move.to))
        return fail_message(fmt::format("“{}” isn't inside the folder.", move.from));
    // Folders are made here, ahead of the workers, so that copy_one can count on its target's
    // folder. The set makes a folder shared by many samples once.
    std::set<std::string> folders;
    for (const auto& move : plan.moves)
      if (auto p = parent_text(move.to); !p.empty()) folders.insert(std::move(p));
    for (const auto& folder : folders) {
      std::error_code ec;
      fs::create_directories(staging / folder, ec);
      if (ec) return std::unexpected(error::io_error_at(staging, ec));
    }

    // `done` is atomic, and `last_sent` is touched only under `clock_lock`, because copy_one runs
    // on several workers at once.
    std::atomic<std::uint64_t> done{0};
    std::mutex clock_lock;
    auto last_sent = std::chrono::steady_clock::now();
    auto copy_one = [&](std::size_t i) -> Result<CopyFile> {
      // Looked at once for each file, so a stop lets a file already being copied finish.
      if (stop.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
      const OrganiseMove& move = plan.moves[i];
      // Every part of the source is a real folder or file: a link, even one inside, was not scanned.
      auto source = files::contained_path(root, move.from, files::Links::Refused);
      // The path's form was checked above, so a Message here is taken to mean a link on the way.
      if (!source && source.error().kind() == error::ErrorKind::Message)
        return fail_message(fmt::format(
            "{}: this sample was replaced by a link since the scan. Scan the library again.", move.from));
      if (!source) return std::unexpected(std::move(source).error());
      const fs::path target = staging / move.to;
      // Catches two moves to one name and names the path as the plan has it. If two workers get
      // past this together, copy_new still refuses the second.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0)
        return fail_message(fmt::format("“{}” is already there.", move.to));
      QUOR_TRY(const std::uint64_t bytes, copy_new(*source, target, move.size));
      // Both files are read again after the copy, so a source rewritten meanwhile at the same size
      // shows as a mismatch.
      QUOR_TRY(const hash::Digest copy_hash, hash::blake3_file_no_follow(target));
      QUOR_TRY(const hash::Digest source_hash, hash::blake3_file_no_follow(*source));
      if (copy_hash != source_hash)
        return fail_message(fmt::format("{}: the copy doesn't match the original", move.from));
      // fetch_add answers the value before the addition, so each worker gets its own number and
      // exactly one gets `total`.
      const std::uint64_t count = done.fetch_add(1) + 1;
      bool report = false;
      {
        const std::lock_guard lock(clock_lock);
        const auto now = std::chrono::steady_clock::now();
        // The clock starts before the first file, so a run shorter than 100 ms reports only its
        // last one.
        if (now >= last_sent && now - last_sent >= std::chrono::milliseconds(100)) {
          last_sent = now;
          report = true;
        }
      }
      // Called after the lock is released, so a slow callback doesn't hold up the other workers.
      // It runs on a worker, and two calls may overlap.
      if ((report || count == total) && on_file) on_file(count, total);
      return CopyFile{move.to, bytes, hash::to_hex(copy_hash)};
    };
    QUOR_TRY(auto copies, parallel::map_index(plan.moves.size(), {.width = 4, .stop = &stop}, copy_one));
    // Catches a stop set after the last file began. From here on `stop` is no longer looked at.
    if (stop.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());

    CopyManifest manifest;
    manifest.source = root;
    std::uint64_t bytes = 0;
    for (auto& copy : copies) {
      bytes += copy.bytes;
      manifest.files.push_back(std::move(copy));
    }
    const fs::path manifest_path = staging / fs::path(std::string(kCopyManifestPath));
    // mkdir fails if the folder exists, so a planned sample that already made one of this name
    // ends the run.
    if (::mkdir(manifest_path.parent_path().c_str(), 0777) != 0)
      return std::unexpected(error::io_error_at_errno(manifest_path.parent_path()));
    QUOR_TRY(const std::string text, copy_manifest_text(manifest));
    // Staged and synced before it is kept: the undo of the copy relies on this record.
    QUOR_TRY(auto record,
             publish::Staged::file(manifest_path.parent_path(), manifest_path.filename().native()));
    QUOR_TRY_VOID(record.write(text));
    QUOR_TRY_VOID(record.keep(manifest_path));

    // Never over a folder made meanwhile at `out_dir`: the copy takes the next free " 2", " 3", ...
    QUOR_TRY(const fs::path final_dir, staged.keep_free(parent, out_dir.filename().native()));
    // `final_dir` may carry a number that `plan.out_dir` lacks, so an undo must be given this
    // path.
    return CopyResult{final_dir, total, bytes};
  };
  return body();
}

Result<tidy::TidyResult> run_in_place(const fs::path& root, const OrganisePlan& plan) {
  if (!plan.in_place) return fail_message(std::string(kPlanMakesACopy));
  tidy::TidyPlan moves;
  moves.moves.reserve(plan.moves.size());
  // Filled by position, so the order must stay that of TidyMove; `duplicate` becomes its set-aside
  // mark. Paths aren't checked here but left to the tidy run.
  for (const OrganiseMove& m : plan.moves) moves.moves.push_back({m.id, m.from, m.to, m.size, m.duplicate});
  return tidy::run(root, moves);
}

Result<UndoCopyResult> undo_copy(const fs::path& folder) {
  const fs::path manifest_path = folder / fs::path(std::string(kCopyManifestPath));
  // Asked before the record is read, so one reached through a linked folder isn't accepted.
  if (!files::contained_path(folder, kCopyManifestPath, files::Links::Refused))
    return fail_message(std::string(kNotMadeByZelv));
  auto bytes = files::read_text(manifest_path, files::kForeignFileCap);
  if (!bytes) {
    if (bytes.error().kind() == error::ErrorKind::Message)
      return fail_message(std::string(kCopyRecordDamaged));
    return fail_message(std::string(kNotMadeByZelv));
  }
  auto manifest = copy_manifest_from_text(*bytes);
  if (!manifest) return fail_message(std::string(kCopyRecordDamaged));
  // A record that parses is still refused when another maker or another kind of output is named in
  // it.
  if (manifest->created_by != "Zelv" || manifest->kind != "samples")
    return fail_message(std::string(kNotMadeByZelv));

  UndoCopyResult result;
  std::set<std::string> folders;
  for (const CopyFile& entry : manifest->files) {
    // An entry that leads out of the folder or through a link is skipped, and its parent folders
    // aren't listed for removal either.
    auto path = files::contained_path(folder, entry.path, files::Links::Refused);
    if (!path) continue;
    // "Drums/Kicks/Kick 01.wav" adds "Drums/Kicks" and then "Drums". This comes before the checks
    // on the file, so a folder is listed even when its file is kept.
    for (auto p = parent_text(entry.path); !p.empty(); p = parent_text(p)) folders.insert(p);
    // Only a file the run itself vouched for goes: the hash is always written, so an entry
    // without one was not, and a link is never judged by what it points to.
    if (!entry.hash) continue;
    // The cheap type and size test spares hashing a file that can't match.
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.bytes)
      continue;
    auto digest = hash::blake3_file_no_follow(*path);
    if (!digest || hash::to_hex(*digest) != *entry.hash) continue;
    // A failure here leaves the manifest in place, so the undo can be run again; files already
    // removed are then skipped.
    if (::unlink(path->c_str()) != 0) return std::unexpected(error::io_error_at_errno(*path));
    ++result.removed;
  }
  // Removed only after the files, since it is the one list of them. The rmdir that follows may
  // fail: anything else in that folder stays and keeps the copy's folder too.
  if (::unlink(manifest_path.c_str()) != 0) return std::unexpected(error::io_error_at_errno(manifest_path));
  ::rmdir(manifest_path.parent_path().c_str());
  files::remove_empty_folders(folder, std::vector<std::string>(folders.begin(), folders.end()));
  // rmdir refuses a folder that isn't empty, so its failure is also the answer.
  result.folder_kept = ::rmdir(folder.c_str()) != 0;
  return result;
}

}  // namespace quor_core::samples
