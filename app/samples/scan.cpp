#include "app/samples/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "app/library/folder_scan.hpp"
#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/samples/scan_progress.hpp"
#include "app/seams.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/folder_scan.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/samples/items.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/tagging/corrections.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;
namespace scan = quor_core::scan;
namespace samples = quor_core::samples;

// The sentence of a file that couldn't be read at all, or none.
const std::string* unreadable(const quor_core::model::Asset& asset) {
  for (const auto& issue : asset.issues)
    if (issue.code == "unreadable") return &issue.message;
  return nullptr;
}

constexpr std::uint64_t kProgressEvery = 50;

std::size_t pool_width() {
  const unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) return 2;
  return std::clamp<std::size_t>(cpus - 1, 2, 8);
}

// The walk's own messages: "found" and "skipped" (stages and the final count are the scan's).
SampleScanEvent walk_event(scan::ScanEvent e) {
  if (auto* found = std::get_if<scan::FoundEvent>(&e)) return progress::Found{found->count};
  if (auto* skipped = std::get_if<scan::SkippedEvent>(&e))
    return progress::Skipped{std::move(skipped->path), std::move(skipped->reason)};
  return progress::Stage{ScanStage::Finding};  // the walk sends nothing else
}

bool same_path(const fs::path& a, const fs::path& b) { return std::ranges::equal(a, b); }

// The item of the last scan that still describes `f` (same size, time and path), or none.
const samples::SampleItem* reusable(const FolderSamples& previous, const scan::Found& f) {
  const auto before = previous.find(f.rel_path);
  if (before == previous.end() || before->second.size_bytes != f.size_bytes ||
      before->second.modified_unix != f.modified_unix || !same_path(before->second.abs_path, f.abs_path))
    return nullptr;
  return &before->second;
}

// An id from a path is unique, but a sample moved in place keeps the id of the path it left, so
// that the user's choices stay with it; a file found later at that path takes another id of its
// path, never the one the moved sample holds (nor does a second item reused with an id that an
// earlier one holds). `held` maps the ids of reused items to their paths.
std::string free_id(const std::unordered_map<std::string, std::string>& held, const std::string& rel_path,
                    std::string id) {
  for (unsigned n = 2;; ++n) {
    const auto at = held.find(id);
    if (at == held.end() || at->second == rel_path) return id;
    id = quor_core::hash::hex_prefix(quor_core::hash::blake3(fmt::format("{}\n{}", rel_path, n)), 16);
  }
}

}  // namespace

// clang-format off
const quor_core::json::Table& json_table(const SampleScanSummary*) {
  static const quor_core::json::Record<SampleScanSummary> t =
      quor_core::json::record<SampleScanSummary>("SampleScanSummary")
      .field<&SampleScanSummary::root>("root")
      .field<&SampleScanSummary::files>("files")
      .field<&SampleScanSummary::samples>("samples")
      .field<&SampleScanSummary::other_files>("otherFiles")
      .field<&SampleScanSummary::skipped>("skipped")
      .field<&SampleScanSummary::reused>("reused")
      .field<&SampleScanSummary::cancelled>("cancelled")
      .field<&SampleScanSummary::recovered>("recovered").defaulted().omit_when_empty();
  return t;
}
// clang-format on

// Each file's place is worked out once: the name test is a pattern match, too slow to repeat at
// every comparison of a sort over a big library.
void order_for_reading(std::vector<scan::Found>& found) {
  std::vector<std::pair<bool, std::string>> keys;
  keys.reserve(found.size());
  for (const scan::Found& f : found) {
    const auto slash = f.rel_path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(f.rel_path)
                                                             : std::string_view(f.rel_path).substr(slash + 1);
    keys.emplace_back(!samples::named_surely(name), quor_core::text::to_lower(f.rel_path));
  }
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(
      order, {}, [&](std::size_t i) -> const auto& { return keys[i]; });
  std::vector<scan::Found> sorted;
  sorted.reserve(found.size());
  for (const std::size_t i : order) sorted.push_back(std::move(found[i]));
  found = std::move(sorted);
}

quor_core::Result<SampleScanSummary> scan_library(const fs::path& root, const FolderSamples& previous,
                                                  const std::atomic<bool>& stop, const Channel& events,
                                                  ItemsMap& result) {
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (ec) return std::unexpected(quor_core::error::io_error_at(root, ec));
  if (!fs::is_directory(status)) return std::unexpected(quor_core::QuorError::not_a_folder(root));

  SampleScanSummary summary;
  summary.root = root;
  summary.recovered = quor_core::tidy::recover_note(root);
  const auto send = [&](SampleScanEvent e) { send_sample_scan_event(result, events, e); };
  send(progress::Stage{ScanStage::Finding});

  scan::ScanOptions options;
  options.samples_mode = true;
  options.named_surely = samples::named_surely;
  const scan::ScanSink sink = [&](scan::ScanEvent e) { send(walk_event(std::move(e))); };
  scan::Walked walked = scan::walk(root, options, stop, sink);
  summary.skipped = walked.skipped;
  if (walked.stopped) {
    send(progress::Stage{ScanStage::Done});
    summary.cancelled = true;
    return summary;
  }
  std::vector<scan::Found> found = std::move(walked.found);
  send(progress::Found{found.size()});
  seams::hold("scan", root, stop);

  order_for_reading(found);
  send(progress::Stage{ScanStage::Reading});

  std::unordered_map<std::uint64_t, std::uint64_t> size_counts;
  for (const scan::Found& f : found) ++size_counts[f.size_bytes];
  std::unordered_map<std::string, std::string> held;
  for (const scan::Found& f : found)
    if (const samples::SampleItem* before = reusable(previous, f)) held.emplace(before->id, f.rel_path);

  ScanQueue queue;
  const std::uint64_t total = found.size();
  std::atomic<std::uint64_t> examined{0}, made{0}, reused{0}, unread{0};
  const quor_core::parallel::Options pool{.width = pool_width(), .stop = &stop};
  auto ran = quor_core::parallel::for_each(found.size(), pool, [&](std::size_t i) -> quor_core::Result<void> {
    if (stop.load(std::memory_order_acquire)) return {};
    const scan::Found& f = found[i];
    const bool need_hash = f.size_bytes != 0 && size_counts.find(f.size_bytes)->second > 1;
    std::optional<samples::SampleItem> item;
    if (const samples::SampleItem* before = reusable(previous, f)) {
      reused.fetch_add(1, std::memory_order_relaxed);
      item = *before;
      samples::apply_corrections(*item);
      if (need_hash && !item->file_hash) item->file_hash = scan::hash_file(f.abs_path);
    } else {
      const quor_core::model::Asset asset = scan::read_asset(f, options, need_hash);
      if (asset.kind == quor_core::model::AssetKind::Audio) {
        item = samples::item_from(asset);
      } else if (const std::string* why = unreadable(asset)) {
        // A file that couldn't be opened is no sample the user could tell from any other file.
        unread.fetch_add(1, std::memory_order_relaxed);
        send(progress::Skipped{f.rel_path, *why});
      }
    }
    if (item) {
      item->id = free_id(held, f.rel_path, std::move(item->id));
      made.fetch_add(1, std::memory_order_relaxed);
      queue.add(std::move(*item));
      flush_scan_progress(queue, result, events, false);
    }
    const std::uint64_t now = examined.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (now % kProgressEvery == 0 || now == total) send(progress::Counted{now, total});
    return {};
  });
  if (!ran && !ran.error().is_cancelled()) return std::unexpected(ran.error());

  flush_scan_progress(queue, result, events, true);
  summary.files = examined.load();
  summary.samples = made.load();
  summary.other_files = summary.files - summary.samples;
  summary.reused = reused.load();
  summary.skipped += unread.load();
  summary.cancelled = stop.load(std::memory_order_acquire);
  send(progress::Stage{ScanStage::Done});
  return summary;
}

Answer scan_samples(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const fs::path root, checked_path(root_text));
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(std::string(kChooseSampleFolder));
  AppState& state = call.state();
  auto scanning = Busy::take(state.scanning);
  if (!scanning) return std::unexpected(std::string(kScanRunning));
  // The move claims its flag first and then looks at ours: one of the two always refuses.
  if (state.moving.load()) return std::unexpected(std::string(kMovingFiles));
  const StopFlag stop = state.scan_stop;
  stop->store(false, std::memory_order_release);
  allow_playback(call.player(), root);
  if (auto data = data_dir(call.app())) quor_core::oneshot::set_data_dir(*data);

  FolderSamples previous;
  bool in_table = false;
  if (auto table = state.sample_scans.lock()) {
    const auto entry = (*table)->find(table_key(root));
    if (entry != (*table)->end()) {
      previous = entry->second;
      in_table = true;
    }
  }
  if (!in_table) previous = load_sample_cache(call.app(), root);

  ItemsMap result;
  auto summary = scan_library(root, previous, *stop, call.channel("onEvent"), result);
  scanning.reset();
  if (!summary) return std::unexpected(summary.error().display());

  if (!summary->cancelled) {
    FolderSamples items;
    if (auto held = result.lock()) items = std::move(**held);
    // Written before the answer, so that the library asked for right after it lists this scan; a
    // failure only costs the next scan after a restart its speed.
    save_sample_cache(call.app(), root, items);
    if (auto table = state.sample_scans.lock()) (**table).insert_or_assign(table_key(root), std::move(items));
  }
  return json_answer(*summary);
}

}  // namespace quor_app::library_mode
