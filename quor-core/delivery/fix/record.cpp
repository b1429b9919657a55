/*
 * Turns a fix plan into the two files a fixed copy carries about itself, a readable record and a
 * manifest of sizes and hashes, and undoes such a copy later. The record's text comes from the
 * plan's steps, manual items and left-out files. The manifest lists the record too, so the record
 * must be on disk before the manifest is written. A caller's hash memo can be passed from call to
 * call, so unchanged files aren't read again. Undo goes ahead only where the record file is found.
 */
#include "quor-core/delivery/fix/record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fmt/format.h"
#include "quor-core/audio/build_items.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/fix/planner.hpp"

namespace quor_core::delivery::fix {

namespace {

namespace fs = std::filesystem;

// How many listed files are measured at once.
constexpr std::size_t kMeasureWidth = 4;

// A symlink to a folder counts as false here, and so does a path that can't be read.
bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The planned wording stands unless some mix was skipped. With 5 eligible and 3 written, the line
// becomes "3 of 5 WAV mixes".
std::string bext_line(const FixStep& step, const BextTally* bext) {
  if (step.kind != StepKind::Bext || !bext || bext->skipped.empty()) return step.what;
  return fmt::format("Measured loudness written into bext on {} of {} WAV mixes", bext->written,
                     bext->eligible);
}

}  // namespace

FixRecord record(const FixPlan& plan, const BextTally* bext) {
  FixRecord r;
  const fs::path name = plan.root.filename();
  r.from = text::lossy_utf8(name.native());
  for (const auto& step : plan.steps) {
    const std::string what = bext_line(step, bext);
    std::string line = step.file.empty() ? what : fmt::format("{}: {}", step.file, what);
    // Only neighbours are compared, so lines A, A, B, A are recorded as A, B, A.
    if (!r.changes.empty() && r.changes.back() == line) continue;
    r.changes.push_back(std::move(line));
  }
  for (const auto& m : plan.manual)
    r.left_to_you.push_back(fmt::format("{}: {}. {}", m.subject, m.what, m.why));
  // Whoever gets the copy never saw the plan, so the copy's record says what of the delivery it
  // doesn't hold. An old receipt is the one thing not missed: the copy gets its own.
  for (const auto& [rel, why] : plan.left_out)
    if (why != kOldReceiptLeftOut)
      r.left_to_you.push_back(fmt::format("{}: left out of the fixed copy: {}.", rel, why));
  if (bext)
    for (const auto& skip : bext->skipped)
      r.left_to_you.push_back(
          fmt::format("{}: Measured loudness isn't in its bext chunk. {}", skip.rel_path, skip.why));
  for (const auto& c : plan.coming) r.coming.push_back(c.what);
  return r;
}

Result<void> write_record_file(const fs::path& folder, const FixPlan& plan) {
  const fs::path path = folder / kRecordPath;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(error::io_error_at(path.parent_path(), ec));
  return files::write_replacing(path, marker_text(record(plan), plan.spec_name, plan.spec_revision));
}

namespace {

// A listed file's entry, and what its hash was taken of.
struct Measured {
  build::ManifestFile entry;
  HashMemo::Seen seen;
};

// Only reads the memo, which lets several calls share it at once; storing the result is left to
// the caller. The stat comes before the hash, so a file changed while being hashed is remembered
// with its older change time and gets hashed again next time.
Result<Measured> measure(const fs::path& folder, std::string rel, const HashMemo* memo) {
  const fs::path path = folder / rel;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  // Change time is used because, unlike modification time, programs can't simply set it back. It
  // is held in nanoseconds: 2 s and 5 ns become 2,000,000,005.
  HashMemo::Seen now{static_cast<std::uint64_t>(st.st_size),
                     std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_ino),
                     {}};
  const auto found = memo ? memo->seen.find(rel) : std::map<std::string, HashMemo::Seen>::const_iterator{};
  if (memo && found != memo->seen.end() && found->second.bytes == now.bytes &&
      found->second.ctime_ns == now.ctime_ns && found->second.inode == now.inode) {
    now.hash = found->second.hash;
  } else {
    QUOR_TRY(now.hash, build::file_hash(path));
  }
  build::ManifestFile entry{std::move(rel), now.bytes, now.hash};
  return Measured{std::move(entry), std::move(now)};
}

}  // namespace

Result<build::ManifestFile> manifest_entry(const fs::path& folder, std::string rel, HashMemo* memo) {
  QUOR_TRY(auto measured, measure(folder, rel, memo));
  // The name was passed to measure as a copy because it is still needed here as the key.
  if (memo) memo->seen[rel] = measured.seen;
  return std::move(measured.entry);
}

Result<void> write_manifest(const fs::path& folder, const FixPlan& plan,
                            const std::vector<fs::path>& extra_paths, HashMemo* memo) {
  build::Manifest manifest;
  manifest.created_by = "Zelv";
  manifest.version = 1;
  manifest.created_unix = platform::now_unix();
  manifest.source = plan.root;
  manifest.daw = build::Daw::Other;
  manifest.sample_rate = 48000;
  manifest.format = build::PcmFormat::i24;
  // The first converted file sets the rate and format for the whole manifest; later ones are
  // ignored. Without any, 48000 and i24 stay.
  for (const auto& f : plan.files)
    if (f.convert) {
      manifest.sample_rate = f.convert->first;
      manifest.format = f.convert->second;
      break;
    }
  std::vector<std::string> listed;
  for (const auto& f : plan.files)
    if (f.keep) listed.push_back(f.out);
  for (const auto& e : plan.extras) listed.push_back(e);
  for (const auto& p : extra_paths) {
    const fs::path rel = p.lexically_relative(folder);
    // For folder /a/copy, /a/copy/x/y.wav is listed as x/y.wav, while /a/other.wav gives
    // ../other.wav and is passed over.
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) continue;
    std::string text = text::lossy_utf8(rel.generic_string());
    std::replace(text.begin(), text.end(), '\\', '/');
    listed.push_back(std::move(text));
  }
  listed.emplace_back(kRecordPath);
  QUOR_TRY(auto measured, parallel::map(listed, parallel::Options{.width = kMeasureWidth},
                                        [&](const std::string& rel) { return measure(folder, rel, memo); }));
  for (auto& m : measured) {
    // The memo is filled only once the parallel work is over, and before the entry, whose path is
    // the key, is moved away.
    if (memo) memo->seen[m.entry.path] = m.seen;
    manifest.files.push_back(std::move(m.entry));
  }
  return build::write_manifest_in(folder, manifest, publish::Sync::Yes);
}

Result<build::Undone> undo(const fs::path& folder) {
  // Both checked without following links: a ".zelv" leading elsewhere would let someone else's
  // record decide what goes.
  struct stat st {};
  // lstat refuses a link only in the last part of a path, so the folder needs its own check.
  const bool marked = is_real_folder(folder / ".zelv") && ::lstat((folder / kRecordPath).c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode);
  if (!marked) return std::unexpected(QuorError::message(std::string(kNotFixedCopy)));
  QUOR_TRY(auto result, build::undo(folder));
  // If the folder is already gone, folder_kept stays as build::undo set it.
  if (is_real_folder(folder)) result.folder_kept = !files::remove_empty_folders(folder);
  return result;
}

}  // namespace quor_core::delivery::fix
