/*
 * Fingerprints the model files, keeps one JSON cache file per scanned folder, and hands out scan
 * results held in memory. `save_cache` writes a stamp made of the analysis id and the fingerprint,
 * and `load_cache` compares it, so a changed model turns older caches into misses. Any failed step
 * in loading gives the same empty result, which callers can treat as nothing cached. `assets_for`
 * doesn't touch the disk: it reads `state.scans` under its lock.
 */
#include "app/library/analysis_cache.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

#include "app/paths.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app {

namespace fs = std::filesystem;
namespace json = quor_core::json;

// The pointer only selects this overload and is not read. The order of the fields is the order of
// the keys in the file.
const json::Table& json_table(const AnalysisCache*) {
  static const json::Record<AnalysisCache> t = json::record<AnalysisCache>("AnalysisCache")
                                                   .field<&AnalysisCache::version>("version")
                                                   .field<&AnalysisCache::build>("build")
                                                   .field<&AnalysisCache::root>("root")
                                                   .field<&AnalysisCache::assets>("assets");
  return t;
}

std::string models_fingerprint_of(const fs::path& models) {
  std::vector<fs::path> files;
  std::vector<fs::path> stack{models};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    // A folder that is missing or can't be read sets `ec`, which ends its loop without an error;
    // the walk goes on with the rest of the stack.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec`, so that a failed type check doesn't end the listing; such an entry
      // is taken as a file.
      std::error_code kind_ec;
      if (fs::is_directory(it->path(), kind_ec))
        stack.push_back(it->path());
      else
        files.push_back(it->path());
    }
  }
  // Directories are listed in no fixed order; without the sort the same files could give different
  // hashes.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  quor_core::hash::Blake3 hasher;
  std::array<char, 8192> block{};
  for (const fs::path& file : files) {
    // The path is hashed even when the file is empty or can't be opened. Being relative, it stays
    // the same wherever the folder lies.
    hasher.update(quor_core::files::relative(models, file));
    std::ifstream in(file, std::ios::binary);
    while (in) {
      in.read(block.data(), block.size());
      // The last read usually comes up short and fails the stream, yet its bytes still count: a
      // file of 10,000 bytes gives 8,192 and then 1,808.
      const auto got = in.gcount();
      if (got <= 0) break;
      hasher.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
  }
  return quor_core::hash::hex_prefix(hasher.finish(), 16);
}

const std::string& models_fingerprint() {
  static const std::string kept = [] {
    const fs::path dir = resource_dir();
    if (dir.empty()) return std::string("no-models");
    return models_fingerprint_of(dir / "models");
  }();
  return kept;
}

std::string build_stamp() { return std::string(kAnalysisId) + "+" + models_fingerprint(); }

std::string folder_file_name(const fs::path& folder) {
  // The text is hashed as spelled, so a trailing slash gives another file name.
  const std::string text = quor_core::text::lossy_utf8(folder.native());
  return quor_core::hash::hex_prefix(quor_core::hash::blake3(text), 24) + ".json";
}

std::optional<fs::path> analysis_cache_path(const AppHandle& app, const fs::path& folder) {
  auto data = data_dir(app);
  if (!data) return std::nullopt;
  return *data / "Analysis" / folder_file_name(folder);
}

FolderAssets load_cache(const AppHandle& app, const fs::path& folder, std::optional<std::string> stamp) {
  const auto file = analysis_cache_path(app, folder);
  if (!file) return {};
  auto bytes = quor_core::files::read_text(*file, UINT64_MAX);
  if (!bytes) return {};
  const std::string_view text = *bytes;
  auto cache = json::read_text<AnalysisCache>(text);
  if (!cache) return {};
  // The root is compared too, element by element: a doubled slash inside the path makes no
  // difference, a trailing one does.
  if (cache->version != kCacheVersion || cache->build != stamp.value_or(build_stamp()) ||
      !std::ranges::equal(cache->root, folder))
    return {};
  // `cache` is local and about to go, so its assets are moved out rather than copied.
  return FolderAssets(std::make_move_iterator(cache->assets.begin()),
                      std::make_move_iterator(cache->assets.end()));
}

void save_cache(const AppHandle& app, const fs::path& folder, const FolderAssets& assets,
                std::optional<std::string> stamp) {
  const auto file = analysis_cache_path(app, folder);
  if (!file) return;
  AnalysisCache cache;
  cache.build = stamp.value_or(build_stamp());
  cache.root = folder;
  cache.assets = quor_core::model::AssetMap(assets.begin(), assets.end());
  auto text = json::write(cache, json::Layout::Compact);
  if (!text) return;  // a path that isn't UTF-8 can't be written
  (void)quor_core::record_file::save_cache(*file, *text);
}

std::expected<std::vector<quor_core::model::Asset>, std::string> assets_for(AppState& state,
                                                                            const fs::path& folder) {
  // The lock is held until the return, so a scan can't change the map during the copy, and the
  // caller's list stays valid afterwards.
  auto scans = state.scans.lock();
  if (!scans) return std::unexpected(std::string(kScansUnavailable));
  for (const auto& [root, assets] : **scans) {
    if (!std::ranges::equal(root, folder)) continue;
    std::vector<quor_core::model::Asset> out;
    out.reserve(assets.size());
    for (const auto& [rel, asset] : assets) out.push_back(asset);
    return out;
  }
  return std::unexpected(std::string(kScanFirst));
}

}  // namespace quor_app
