/*
 * Rewrites stored paths after files were moved, without touching the files themselves. `follow`
 * takes the scans' lock, passes the folder's assets from memory, or else from its cache, through
 * `follow_moves`, and stores the result. The favourites come last and are updated even when
 * neither source knew the folder.
 */
#include "app/library/follow.hpp"

#include <algorithm>
#include <string>

#include "app/library/analysis_cache.hpp"
#include "app/library/favourites.hpp"
#include "quor-core/library/favourites.hpp"

namespace quor_app {

namespace fs = std::filesystem;

FolderAssets follow_moves(const FolderAssets& assets, const fs::path& folder,
                          const std::vector<quor_core::tidy::TidyMove>& moves) {
  FolderAssets out;
  for (const auto& [rel, asset] : assets) {
    // Moves are matched on the asset's own relative path, exactly as written.
    auto move = std::ranges::find(moves, asset.rel_path, &quor_core::tidy::TidyMove::from);
    if (move == moves.end()) {
      out.insert_or_assign(rel, asset);
      continue;
    }
    auto moved = asset;
    moved.rel_path = move->to;
    moved.abs_path = folder / fs::path(move->to);
    // "Drums/Kick.wav" gives "Kick.wav"; a path without a slash is already the file name.
    const auto slash = move->to.rfind('/');
    moved.file_name = slash == std::string::npos ? move->to : move->to.substr(slash + 1);
    // Filling a separate map lets two files swap names: neither overwrites the other's entry
    // before it is read.
    out.insert_or_assign(moved.rel_path, std::move(moved));
  }
  return out;
}

void follow_favourites(AppHandle& app, const fs::path& folder,
                       std::span<const quor_core::tidy::TidyMove> moves) {
  if (moves.empty()) return;
  auto file = favourites_path(app);
  if (!file) return;
  std::vector<quor_core::favourites::Move> pairs;
  for (const auto& m : moves) pairs.push_back({m.from, m.to});
  (void)quor_core::favourites::follow(*file, folder, pairs);
}

void follow(AppHandle& app, const fs::path& folder, const std::vector<quor_core::tidy::TidyMove>& moves) {
  if (moves.empty()) return;
  auto scans = app.state.scans.lock();
  if (!scans) return;
  auto entry =
      std::ranges::find_if(**scans, [&](const auto& kv) { return std::ranges::equal(kv.first, folder); });
  if (entry != (*scans)->end()) {
    FolderAssets moved = follow_moves(entry->second, folder, moves);
    // Saved first, because the next line moves the assets out of `moved`.
    save_cache(app, entry->first, moved);
    entry->second = std::move(moved);
  } else if (FolderAssets cached = load_cache(app, folder); !cached.empty()) {
    // Scanned in an earlier run: the library lists the folder from this cache.
    save_cache(app, folder, follow_moves(cached, folder, moves));
  }
  follow_favourites(app, folder, moves);
}

}  // namespace quor_app
