#include "app/library/folder_scan.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "app/library/analysis_cache.hpp"
#include "app/library/progress.hpp"
#include "app/paths.hpp"
#include "app/seams.hpp"
#include "app/state.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/folder_scan.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;
namespace scan = quor_core::scan;

ScanEvent app_event(scan::ScanEvent event) {
  return std::visit(
      [](auto&& e) -> ScanEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, scan::StageEvent>) {
          const ScanStage stage = e.stage == scan::Stage::Finding   ? ScanStage::Finding
                                  : e.stage == scan::Stage::Reading ? ScanStage::Reading
                                                                    : ScanStage::Done;
          return progress::Stage{stage};
        } else if constexpr (std::is_same_v<E, scan::FoundEvent>) {
          return progress::Found{e.count};
        } else if constexpr (std::is_same_v<E, scan::AssetEvent>) {
          return AssetFound{std::move(e.asset)};
        } else if constexpr (std::is_same_v<E, scan::SkippedEvent>) {
          return progress::Skipped{std::move(e.path), std::move(e.reason)};
        } else {
          return progress::Counted{e.done, e.total};
        }
      },
      std::move(event));
}

// The folder's previous assets: its last finished scan in this run, else its analysis cache.
FolderAssets previous_assets(Call& call, const fs::path& folder) {
  if (auto scans = call.state().scans.lock()) {
    for (const auto& [root, assets] : **scans)
      if (std::ranges::equal(root, folder)) return assets;
  }
  return load_cache(call.app(), folder);
}

}  // namespace

Answer scan_folder(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto terms, call.optional_arg<std::vector<quor_core::lexicon::UserTerm>>("terms"));
  QUOR_TRY_ANSWER(const fs::path folder, checked_path(root));
  // A link may lead to a folder whose path no message, answer or cache could carry: refused before
  // anything is read, rather than after a whole scan whose files the interface never heard of.
  if (!quor_core::text::is_valid_utf8(folder.native())) return std::unexpected(std::string(kFolderNotText));
  AppState& state = call.state();
  auto scanning = Busy::take(state.scanning);
  if (!scanning) return std::unexpected(std::string(kScanRunning));
  // The move claims its flag first and then looks at ours: one of the two always refuses.
  if (state.moving.load()) return std::unexpected(std::string(kMovingFiles));
  const StopFlag stop = state.scan_stop;
  stop->store(false, std::memory_order_release);

  const FolderAssets previous = previous_assets(call, folder);
  const Channel events = call.channel("onEvent");
  NewAssetsMap fresh;
  scan::ScanOptions options;
  if (terms) options.terms = std::move(*terms);
  // A tidy of this folder that was cut short is put right before anything in it is read.
  auto recovered = quor_core::tidy::recover_note(folder);
  auto summary = scan::scan(folder, options, *stop, previous, [&](scan::ScanEvent e) {
    const bool found = std::holds_alternative<scan::FoundEvent>(e);
    send_scan_event(fresh, events, app_event(std::move(e)));
    // End-to-end tests press Stop between finding the files and reading them, whatever the
    // machine's speed.
    if (found) seams::hold("scan", folder, *stop);
  });
  FolderAssets assets;
  if (auto held = fresh.lock()) assets = std::move(**held);
  scanning.reset();
  if (!summary) return std::unexpected(summary.error().display());
  summary->recovered = std::move(recovered);

  if (!summary->cancelled) {
    // Written before the answer, so that the library asked for right after it lists this scan; a
    // failure only costs the next scan after a restart its speed.
    save_cache(call.app(), folder, assets);
    if (auto scans = state.scans.lock()) (**scans).insert_or_assign(folder, std::move(assets));
  }
  return json_answer(*summary);
}

Answer cancel_scan(Call& call) {
  call.state().scan_stop->store(true, std::memory_order_release);
  return null_answer();
}

}  // namespace quor_app
