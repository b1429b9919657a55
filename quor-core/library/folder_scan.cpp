/*
 * Walks a folder tree depth first, then turns each kept file into an asset on a pool of threads.
 * The walk runs on the calling thread and gathers a list, counting and reporting what it skips.
 * scan sorts that list, counts how often each size occurs, and has every worker either take over
 * the matching previous asset or read the file anew. Workers share only atomics, read-only tables
 * and one result slot per file, and the slots are tallied into the summary at the end. The stop
 * flag is looked at during the walk and handed to the pool.
 */
#include "quor-core/library/folder_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::scan {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFoundEvery = 50;
// Counted in finished files, with one more event at the total: 25 files give 10, 20 and 25.
constexpr std::uint64_t kProgressEvery = 10;

// Files the desktop leaves beside the user's own, never worth listing.
bool is_desktop_litter(std::string_view name) {
  return name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db" || name.starts_with("._");
}

// A folder holding output the program made is not walked again.
bool holds_our_output(const fs::path& folder) {
  static constexpr std::array<std::string_view, 4> kMarkers = {
      ".zelv/build.json", "quor-build.json", ".zelv/samples.json", ".zelv/Zelv Audio metadata.json"};
  // A marker that can't be examined counts as absent, so the folder is walked rather than lost.
  for (std::string_view marker : kMarkers) {
    std::error_code ec;
    if (fs::is_regular_file(folder / marker, ec)) return true;
  }
  return false;
}

class Walk {
 public:
  // Keeps references only, so the root, options, flag and sink must outlive the walk.
  Walk(const fs::path& root, const ScanOptions& options, const std::atomic<bool>& stop, const ScanSink& sink)
      : root_(root), options_(options), stop_(stop), sink_(sink) {}

  // False when the stop flag ended the walk.
  bool folder(const fs::path& dir, std::size_t level) {
    // Listed whole and closed before anything below is entered, so one folder handle is open at a time.
    std::vector<fs::directory_entry> entries;
    {
      std::error_code ec;
      fs::directory_iterator it(dir, ec), end;
      // An error partway ends the listing but keeps the entries already read. They are still
      // walked, and the folder is reported as well.
      for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
      if (ec) skip(dir == root_ ? std::string() : files::relative(root_, dir), kNoPermission);
    }
    for (const fs::directory_entry& entry : entries) {
      const std::string name = text::lossy_utf8(entry.path().filename().native());
      // symlink_status doesn't follow links, so a link to a folder is not taken for a folder and
      // can't lead the walk outside the root or round in a circle.
      std::error_code ec;
      const fs::file_status status = entry.symlink_status(ec);
      const bool is_dir = !ec && fs::is_directory(status);
      // Passed over silently, with no event and no count. The test is made on entries, so a marker
      // in the root itself doesn't stop the scan.
      if (is_dir && (is_skipped_dir(name) || holds_our_output(entry.path()))) continue;
      if (!options_.include_hidden && name.starts_with('.')) continue;
      if (stop_.load(std::memory_order_acquire)) return false;
      const std::string rel = files::relative(root_, entry.path());
      if (ec || !fs::exists(status)) {
        skip(rel, kNoPermission);
      } else if (!text::is_valid_utf8(entry.path().filename().native())) {
        // Its path could reach no list, plan or record, so it is told here rather than lost later.
        skip(rel, kNameNotText);
      } else if (fs::is_symlink(status)) {
        skip(rel, kLinkNotFollowed);
      } else if (is_dir) {
        // What lies below the deepest level is told once, by the folder left unopened.
        if (level >= options_.max_depth)
          skip(rel, kTooDeep);
        else if (!folder(entry.path(), level + 1))
          return false;
      } else if (fs::is_regular_file(status)) {
        if (is_desktop_litter(name)) continue;
        keep(entry.path(), rel);
      }
    }
    return true;
  }

  std::vector<Found> found;
  std::uint64_t skipped = 0;

 private:
  // Counter and event go together here, so the total matches the events sent by this walk.
  void skip(std::string rel, std::string_view reason) {
    ++skipped;
    sink_(SkippedEvent{std::move(rel), std::string(reason)});
  }

  void keep(const fs::path& path, const std::string& rel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      skip(rel, kNoDetails);
      return;
    }
    Found f{path, rel, static_cast<std::uint64_t>(st.st_size), std::nullopt};
    // A time before 1970 is left unset rather than stored as a negative number.
    if (st.st_mtime >= 0) f.modified_unix = static_cast<std::int64_t>(st.st_mtime);
    found.push_back(std::move(f));
    if (found.size() % kFoundEvery == 0) sink_(FoundEvent{found.size()});
  }

  const fs::path& root_;
  const ScanOptions& options_;
  const std::atomic<bool>& stop_;
  const ScanSink& sink_;
};

std::size_t pool_width(std::size_t asked) {
  // With no width asked for, one processor is left free within bounds of 2 and 4: 2 processors
  // give 2, 4 give 3 and 16 give 4.
  if (asked != 0) return asked;
  const unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) return 2;
  return std::clamp<std::size_t>(cpus - 1, 2, 4);
}

// Compares part by part, so a doubled separator makes no difference, while a trailing one adds an
// empty part and does.
bool same_path(const fs::path& a, const fs::path& b) { return std::ranges::equal(a, b); }

}  // namespace

Walked walk(const fs::path& root, const ScanOptions& options, const std::atomic<bool>& stop,
            const ScanSink& sink) {
  Walk w(root, options, stop, sink);
  Walked out;
  // Entries of the root are at level 1. With max_depth 2, root/a is opened and root/a/b is
  // reported as too deep.
  out.stopped = !w.folder(root, 1);
  out.skipped = w.skipped;
  if (!out.stopped) out.found = std::move(w.found);
  return out;
}

// clang-format off
const json::Table& json_table(const ScanSummary*) {
  static const json::Record<ScanSummary> t = json::record<ScanSummary>("ScanSummary")
      .field<&ScanSummary::root>("root")
      .field<&ScanSummary::files>("files")
      .field<&ScanSummary::audio>("audio")
      .field<&ScanSummary::video>("video")
      .field<&ScanSummary::midi>("midi")
      .field<&ScanSummary::archives>("archives")
      .field<&ScanSummary::unknown>("unknown")
      .field<&ScanSummary::skipped>("skipped")
      .field<&ScanSummary::reused>("reused")
      .field<&ScanSummary::cancelled>("cancelled")
      .field<&ScanSummary::recovered>("recovered").defaulted().omit_when_empty();
  return t;
}
// clang-format on

Result<ScanSummary> scan(const fs::path& root, const ScanOptions& options, const std::atomic<bool>& stop,
                         const PreviousAssets& previous, const ScanSink& sink) {
  std::error_code ec;
  // Follows links, unlike the walk below, so a root that is itself a link to a folder is accepted.
  const fs::file_status status = fs::status(root, ec);
  if (ec) return std::unexpected(error::io_error_at(root, ec));
  if (!fs::is_directory(status)) return std::unexpected(QuorError::not_a_folder(root));

  ScanSummary summary;
  summary.root = root;
  sink(StageEvent{Stage::Finding});
  Walk walk(root, options, stop, sink);
  const bool walked = walk.folder(root, 1);
  summary.skipped = walk.skipped;
  if (!walked) {
    sink(StageEvent{Stage::Done});
    summary.cancelled = true;
    return summary;
  }
  std::vector<Found> found = std::move(walk.found);
  sink(FoundEvent{found.size()});
  // Sets the order in which files are handed out. Their events may still arrive in another order,
  // since several threads send them.
  std::ranges::stable_sort(found, {}, [](const Found& f) { return text::to_lower(f.rel_path); });
  sink(StageEvent{Stage::Reading});

  // A file whose size no other file has can't be a copy of one, so only shared sizes are worth
  // hashing.
  std::unordered_map<std::uint64_t, std::uint64_t> size_counts;
  for (const Found& f : found) ++size_counts[f.size_bytes];

  const std::uint64_t total = found.size();
  std::atomic<std::uint64_t> reused{0}, done{0};
  // One slot per file, written only by the task for that index, so no lock is needed. A slot still
  // empty afterwards marks a file that was not read.
  std::vector<std::optional<model::AssetKind>> kinds(found.size());
  parallel::Options pool{.width = pool_width(options.workers), .stop = &stop};
  auto ran = parallel::for_each(found.size(), pool, [&](std::size_t i) -> Result<void> {
    const Found& f = found[i];
    // find rather than operator[], because the map is shared by the workers and must not be
    // changed here.
    const bool need_hash = f.size_bytes != 0 && size_counts.find(f.size_bytes)->second > 1;
    model::Asset asset;
    const auto before = previous.find(f.rel_path);
    if (before != previous.end() && before->second.size_bytes == f.size_bytes &&
        before->second.modified_unix == f.modified_unix && same_path(before->second.abs_path, f.abs_path)) {
      reused.fetch_add(1, std::memory_order_relaxed);
      asset = before->second;
      // The size may have been unique last time and be shared now, so a missing hash is filled in.
      if (need_hash && !asset.file_hash) asset.file_hash = hash_file(f.abs_path);
      // Labels depend on the terms of this scan, so they are made again even for an unchanged
      // file.
      if (asset.kind == model::AssetKind::Audio || asset.kind == model::AssetKind::Midi)
        asset.label = label_for(asset.file_name, asset.features, options.terms);
    } else {
      asset = read_asset(f, options, need_hash);
    }
    // Noted before the asset is moved into its event.
    kinds[i] = asset.kind;
    sink(AssetEvent{std::move(asset)});
    // fetch_add gives each task its own number, so exactly one of them sees the total.
    const std::uint64_t now = done.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (now % kProgressEvery == 0 || now == total) sink(ProgressEvent{now, total});
    return {};
  });
  // A stop is no failure; anything else is the pool's own.
  if (!ran && !ran.error().is_cancelled()) return std::unexpected(ran.error());

  for (const auto& kind : kinds) {
    if (!kind) continue;
    ++summary.files;
    switch (*kind) {
      case model::AssetKind::Audio: ++summary.audio; break;
      case model::AssetKind::Video: ++summary.video; break;
      case model::AssetKind::Midi: ++summary.midi; break;
      case model::AssetKind::Archive: ++summary.archives; break;
      case model::AssetKind::Unknown: ++summary.unknown; break;
    }
  }
  summary.reused = reused.load();
  // A stop raised after the last file still marks the summary cancelled, though every file was
  // counted.
  summary.cancelled = stop.load(std::memory_order_acquire);
  sink(StageEvent{Stage::Done});
  return summary;
}

}  // namespace quor_core::scan
