/*
 * Keeps a library's scanned items as JSON on disk and hands out those of the in-memory table.
 * Loading and saving meet in cache_path, which names the file after the root, and in the build
 * stamp, which both fill in when the caller gives none. Table entries are looked up under
 * table_key, so code that fills the table has to store them under that same key. follow changes
 * both stores together under the table's lock; the two request checks at the end use neither.
 */
#include "app/samples/cache.hpp"

#include <algorithm>
#include <system_error>

#include "app/library/analysis_cache.hpp"
#include "app/library/follow.hpp"
#include "app/paths.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/items.hpp"

namespace quor_app::library_mode {

namespace fs = std::filesystem;
namespace json = quor_core::json;

const json::Table& json_table(const SampleCache*) {
  static const json::Record<SampleCache> t = json::record<SampleCache>("SampleCache")
                                                 .field<&SampleCache::version>("version")
                                                 .field<&SampleCache::build>("build")
                                                 .defaulted()
                                                 .field<&SampleCache::root>("root")
                                                 .field<&SampleCache::items>("items");
  return t;
}

std::string sample_build_stamp() {
  std::string stamp(kSampleAnalysisId);
  stamp += '+';
  stamp += models_fingerprint();
  return stamp;
}

// "/a/b/" has no file name but does have a relative part, so its parent "/a/b" is the key. "/" has
// neither and stays as it is.
fs::path table_key(const fs::path& root) {
  if (!root.has_filename() && root.has_relative_path()) return root.parent_path();
  return root;
}

std::optional<fs::path> cache_path(const AppHandle& app, const fs::path& root) {
  auto data = data_dir(app);
  if (!data) return std::nullopt;
  return *data / "Samples" / folder_file_name(root);
}

FolderSamples load_sample_cache(const AppHandle& app, const fs::path& root,
                                std::optional<std::string> stamp) {
  const auto file = cache_path(app, root);
  if (!file) return {};
  auto bytes = quor_core::files::read_text(*file, quor_core::files::kForeignFileCap);
  if (!bytes) return {};
  const std::string_view text = *bytes;
  auto cache = json::read_text<SampleCache>(text);
  if (!cache) return {};
  // The root inside the file is compared as well because the file name holds only a shortened
  // hash, which can't prove which folder it belongs to. Both roots go through table_key, so a
  // cache saved for "/a/b/" still counts for "/a/b".
  if (cache->version != kSampleCacheVersion || cache->build != stamp.value_or(sample_build_stamp()) ||
      table_key(cache->root) != table_key(root))
    return {};
  return FolderSamples(std::make_move_iterator(cache->items.begin()),
                       std::make_move_iterator(cache->items.end()));
}

void save_sample_cache(const AppHandle& app, const fs::path& root, const FolderSamples& items,
                       std::optional<std::string> stamp) {
  const auto file = cache_path(app, root);
  if (!file) return;
  SampleCache cache;
  cache.build = stamp.value_or(sample_build_stamp());
  cache.root = root;
  cache.items = quor_core::samples::ItemMap(items.begin(), items.end());
  auto text = json::write(cache, json::Layout::Compact);
  if (!text) return;  // a root that isn't UTF-8 can't be written
  // A scan's save nobody waits for and an organise's save of the same library take turns.
  (void)quor_core::record_file::save_cache(*file, *text);
}

std::expected<std::vector<quor_core::samples::SampleItem>, std::string> items_for(AppState& state,
                                                                                  const fs::path& root) {
  auto table = state.sample_scans.lock();
  if (!table) return std::unexpected(std::string(kSamplesUnavailable));
  // A missing entry is an error, while an entry with no items gives an empty list: the library was
  // scanned and held nothing.
  const auto entry = (*table)->find(table_key(root));
  if (entry == (*table)->end()) return std::unexpected(std::string(kScanLibraryFirst));
  std::vector<quor_core::samples::SampleItem> out;
  out.reserve(entry->second.size());
  for (const auto& [key, item] : entry->second) out.push_back(item);
  // The table's own order isn't relied on; callers get the same list for the same items.
  std::ranges::stable_sort(out, {}, &quor_core::samples::SampleItem::rel_path);
  return out;
}

void follow(AppHandle& app, const fs::path& root, std::span<const quor_core::tidy::TidyMove> moves) {
  if (moves.empty()) return;
  // Held to the end of the function, so nobody reads or replaces the entry between the cache being
  // written and the entry being updated.
  auto table = app.state.sample_scans.lock();
  if (!table) return;
  const auto entry = (*table)->find(table_key(root));
  // A library scanned in an earlier run is still listed from its cache, which follows alone.
  const FolderSamples cached = entry == (*table)->end() ? load_sample_cache(app, root) : FolderSamples();
  const FolderSamples& items = entry == (*table)->end() ? cached : entry->second;
  // With nothing known about the library, no cache is written, so an unusable file isn't replaced
  // by an empty one. The favourites below still follow.
  if (!items.empty()) {
    const quor_core::samples::ItemMap before(items.begin(), items.end());
    quor_core::samples::ItemMap after = quor_core::samples::follow_moves(root, before, moves);
    FolderSamples moved(std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
    // Saved before the entry is assigned, since that assignment moves the items out.
    save_sample_cache(app, root, moved);
    if (entry != (*table)->end()) entry->second = std::move(moved);
  }
  follow_favourites(app, root, moves);
}

std::expected<quor_core::samples::OrganiseRequest, std::string> checked_request(
    quor_core::samples::OrganiseRequest request) {
  auto* copy = std::get_if<quor_core::samples::CopyInto>(&request.mode);
  if (copy == nullptr) return request;
  auto checked = checked_path(copy->destination);
  if (!checked) return std::unexpected(checked.error());
  // The request keeps its destination as text, so the checked path is turned back into UTF-8.
  copy->destination = quor_core::text::lossy_utf8(checked->native());
  return request;
}

std::expected<quor_core::stems::StemsRequest, std::string> checked_stems(
    quor_core::stems::StemsRequest request) {
  // Here the destination is a path while the check takes text, so the conversion runs the other
  // way round from checked_request.
  auto checked = checked_path(quor_core::text::lossy_utf8(request.destination.native()));
  if (!checked) return std::unexpected(checked.error());
  request.destination = std::move(*checked);
  return request;
}

}  // namespace quor_app::library_mode
