/*
 * Holds what cutdown jobs share within the process: one analysed track, a registry of stop flags,
 * and the paths of their files. A stems folder is reduced to a digest of its stems, and that key
 * decides whether the kept track still fits, both for `measured`, which analyses when it must, and
 * for `song_structure`, which only looks. Separate mutexes guard the analysis, the kept track and
 * the registry, so reading the track or cancelling doesn't wait for an analysis.
 */
#include "app/cutdown/services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "build_id.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/structure/song_files.hpp"

namespace quor_app::cutdowns {
namespace fs = std::filesystem;
namespace deliver = quor_core::cutdown::deliver;

namespace {

std::optional<fs::path> data_folder(const AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

struct Slot {
  fs::path folder;
  std::string key;
  Track track;
};

// Held for a whole analysis, while g_slot_lock is held just to read or replace the slot. Where
// both are needed this one is taken first; the reverse order could deadlock.
std::mutex g_measure_lock;
std::mutex g_slot_lock;
std::optional<Slot> g_slot;  // guarded by g_slot_lock

std::mutex g_registry_lock;
// Weak, so that a finished job's flag can go away without signing off.
std::vector<std::weak_ptr<std::atomic<bool>>> g_registry;  // guarded by g_registry_lock

// "/a/b/" and "/a/b" are one folder.
bool same_folder(const fs::path& a, const fs::path& b) {
  // Iterating "/a/b/" yields a last empty part, which is dropped here. The comparison is by text
  // alone: links and ".." are not resolved.
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

std::optional<fs::path> memory_dir(const AppHandle& app) {
  auto data = data_folder(app);
  if (!data) return std::nullopt;
  return *data / "cutdown-screens";
}

std::optional<fs::path> notes_path(const AppHandle& app) {
  auto data = data_folder(app);
  if (!data) return std::nullopt;
  return *data / "cutdown-notes.jsonl";
}

std::optional<fs::path> choices_path(const AppHandle& app) {
  auto data = data_folder(app);
  if (!data) return std::nullopt;
  return *data / "cutdown-choices.jsonl";
}

std::optional<fs::path> cache_dir(const AppHandle& app) {
  if (app.data_dir) return *app.data_dir / "Caches" / "cutdowns";
  auto cache = quor_core::platform::cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "cutdowns";
}

std::string build_stamp() { return deliver::build_text(quor_core::version::kNumber, ZELV_BUILD_ID); }

quor_core::cutdown::learn::Taste taste(const AppHandle& app) {
  auto log = choices_path(app);
  if (!log) return {};
  return quor_core::cutdown::learn::Taste::from_records(quor_core::cutdown::learn::load(*log));
}

std::expected<Track, std::string> measured(const AppHandle& app, const fs::path& folder, bool refresh,
                                           const std::optional<std::string>& expected_key,
                                           const std::atomic<bool>& stop, const deliver::Analyser& analyser) {
  const auto packed = quor_core::arrange::pack_files(folder);
  const std::string key = deliver::stems_digest(packed.stems, deliver::kCacheFormat);
  // Tested before the lock, so a caller with an outdated key needn't wait for another analysis to
  // end.
  if (expected_key && *expected_key != key) return std::unexpected(std::string(kKeyChanged));

  // A second caller for the same folder waits here, then finds the first one's track in the slot
  // and returns it.
  const std::lock_guard measuring(g_measure_lock);
  {
    const std::lock_guard slot(g_slot_lock);
    if (g_slot && same_folder(g_slot->folder, folder)) {
      // An unchanged key gives the kept track even when `refresh` is true; refreshing matters only
      // once the stems differ.
      if (g_slot->key == key) return g_slot->track;
      if (!refresh) return std::unexpected(std::string(kStemsChanged));
    }
    // Emptied before the analysis, so if that fails the next call starts afresh and isn't told
    // that the stems changed.
    g_slot.reset();
  }
  // Comes after the slot test: a kept folder that has dropped to one stem reports kStemsChanged
  // unless `refresh` is set.
  if (packed.stems.size() < 2) return std::unexpected(std::string(kTooFewStems));
  auto track = deliver::analyse(packed, cache_dir(app), build_stamp(), stop, analyser);
  if (!track) return std::unexpected(track.error().display());
  Track shared = std::make_shared<const deliver::Analysed>(std::move(*track));
  {
    const std::lock_guard slot(g_slot_lock);
    g_slot = Slot{folder, key, shared};
  }
  return shared;
}

std::optional<quor_core::review::SongStructure> song_structure(const AppHandle& app, const fs::path& folder) {
  const auto packed = quor_core::arrange::pack_files(folder);
  if (packed.stems.size() < 2) return std::nullopt;
  const auto facts = [](const quor_core::arrange::StructureMap& map) {
    return quor_core::review::SongStructure{.tempo = map.tempo, .grid = map.grid, .key = map.key};
  };
  const std::string key = deliver::stems_digest(packed.stems, deliver::kCacheFormat);
  {
    const std::lock_guard slot(g_slot_lock);
    // A kept track with another key is passed over, and the cache is asked about the present
    // stems.
    if (g_slot && same_folder(g_slot->folder, folder) && g_slot->key == key) return facts(g_slot->track->map);
  }
  auto map = deliver::cached_map(packed, cache_dir(app), build_stamp());
  if (!map) return std::nullopt;
  return facts(*map);
}

Stop new_stop() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::lock_guard lock(g_registry_lock);
  // Flags of ended jobs are cleared out here, which keeps the registry from growing with every
  // job.
  std::erase_if(g_registry, [](const auto& weak) { return weak.expired(); });
  g_registry.push_back(flag);
  return flag;
}

void cancel_all() {
  const std::lock_guard lock(g_registry_lock);
  for (const auto& weak : g_registry) {
    // Locking keeps the flag alive during the store and skips ended jobs. Jobs started later get a
    // new flag and are unaffected.
    if (auto flag = weak.lock()) flag->store(true);
  }
}

std::expected<fs::path, std::string> audition_file(const fs::path& folder, std::string_view mix_type) {
  // The mix type comes from the window; only the three known words may become part of a name.
  if (mix_type != "full" && mix_type != "instrumental" && mix_type != "underscore")
    return std::unexpected(
        std::string("There is no mix called that: choose full, instrumental or underscore."));
  // Runs before the new file exists, so the folder can hold nine once the caller has written it.
  quor_core::files::keep_newest(folder, 8);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count; 0 is used then, as in "audition-full-0.wav".
  return folder / fmt::format("audition-{}-{}.wav", mix_type, ms < 0 ? 0 : ms);
}

}  // namespace quor_app::cutdowns
