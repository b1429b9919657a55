/*
 * Plans a track's cutdown by analysing its stems, rendering one edit into a work folder and
 * returning that file with its hash and its place in the delivery. A file an earlier maker planned
 * is returned instead of a new render when its output path matches and its hash still holds.
 * Failures along the way are stored under track and length, where why_not looks them up. Work
 * folders carry a prefix derived from the delivery's path, which is how forget_earlier_work tells
 * this delivery's folders from the others'. Call discard_work only when the planned files are no
 * longer needed, as it deletes them.
 */
#include "quor-core/cutdown/deliver/maker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/deliver/write.hpp"

namespace quor_core::cutdown::deliver {
namespace fs = std::filesystem;
namespace fix = delivery::fix;
using delivery::versions::VersionKind;

namespace {

// An empty result means the kind isn't a cutdown; is_cutdown, plan and why_not all rest on this,
// so a new length has to be added here first.
std::optional<int> seconds_of(VersionKind kind) {
  switch (kind) {
    case VersionKind::Cut60: return 60;
    case VersionKind::Cut30: return 30;
    case VersionKind::Cut15: return 15;
    default: return std::nullopt;
  }
}

bool is_cutdown(VersionKind kind) { return seconds_of(kind).has_value(); }

std::string why_key(std::string_view track, int seconds) { return fmt::format("{}:{}", track, seconds); }

// Every work folder of one delivery starts with its key, so that a new preview of the delivery
// finds the earlier ones it supersedes.
std::string work_prefix(const fs::path& delivery) {
  // The key hashes the path as it is spelled, so two spellings of one folder count as two
  // deliveries.
  return fmt::format("maker-{}-", hash::hex_prefix(hash::blake3(text::lossy_utf8(delivery.native())), 12));
}

// Symlinks and plain files are passed over even when their name fits, so the sweep removes real
// directories only.
bool is_work_folder(const fs::directory_entry& e) {
  std::error_code ec;
  return e.path().filename().string().starts_with("maker-") && !e.is_symlink(ec) && e.is_directory(ec);
}

// Removes a work folder and what is in it; a folder that won't go is left for a later sweep.
void remove_work(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

// `prefix_` is computed from the member `delivery_`, since the parameter has been moved from by
// then. That needs `delivery_` to stay declared before `prefix_` in the class, because members are
// initialised in declaration order.
StemCutdowns::StemCutdowns(fs::path delivery, fs::path work_root, std::optional<fs::path> cache,
                           std::string build, std::optional<std::string> pattern, learn::Taste taste,
                           std::vector<fix::PlannedFile> made_before)
    : delivery_(std::move(delivery)),
      work_root_(std::move(work_root)),
      prefix_(work_prefix(delivery_)),
      cache_(std::move(cache)),
      build_(std::move(build)),
      pattern_(std::move(pattern)),
      taste_(std::move(taste)),
      made_before_(std::move(made_before)) {}

std::optional<fs::path> StemCutdowns::work_folder() {
  if (work_) return work_;
  std::error_code ec;
  // An error here is not checked: if the root is missing, the mkdir below fails with something
  // other than EEXIST and the result is empty.
  fs::create_directories(work_root_, ec);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        work_root_ / fmt::format("{}{}-{:08x}{:08x}", prefix_, ::getpid(), random(), random());
    // mkdir succeeds only for the caller that created the folder, so success proves no other maker
    // holds this name. A taken name is tried again with new random digits; any other error would
    // recur, so it ends the search.
    if (::mkdir(path.c_str(), 0777) == 0) return work_ = path;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void StemCutdowns::forget_earlier_work() {
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  std::error_code ec;
  for (auto it = fs::directory_iterator(work_root_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!is_work_folder(*it) || (work_ && it->path() == *work_)) continue;
    if (it->path().filename().string().starts_with(prefix_)) {
      remove_work(it->path());
      continue;
    }
    std::error_code time_ec;
    // When the time can't be read, last_write_time returns the smallest time there is, so that
    // folder sorts as the oldest and is among the first to go.
    others.emplace_back(it->last_write_time(time_ec), it->path());
  }
  // Newest first, so everything from index `kKeptWork` on is surplus: of 11 folders the 3 oldest
  // are removed.
  std::ranges::sort(others, std::greater<>());
  for (std::size_t i = kKeptWork; i < others.size(); ++i) remove_work(others[i].second);
}

void StemCutdowns::discard_work() {
  if (work_) remove_work(*work_);
  // Forgetting the path lets a later plan make a new folder instead of writing into the removed
  // one.
  work_.reset();
  for (const auto& before : made_before_) {
    const auto* r = std::get_if<fix::RenderedSource>(&before.source);
    if (r == nullptr || !files::resolved_within(r->path, work_root_)) continue;
    const fs::path folder = r->path.parent_path();
    // The folder is deleted whole, so it must sit directly in the work root and carry the "maker-"
    // name; a file lying in the root itself would otherwise take the root with it.
    if (folder.parent_path() == work_root_ && folder.filename().string().starts_with("maker-"))
      remove_work(folder);
  }
}

void StemCutdowns::drop_empty_work() {
  std::error_code ec;
  // A folder that already holds a file planned earlier by this maker is not empty and stays, so
  // one failed render doesn't cost the others.
  if (work_ && fs::is_empty(*work_, ec) && fs::remove(*work_, ec)) work_.reset();
}

std::string StemCutdowns::target_folder(const delivery::versions::TrackVersions& track) {
  fs::path folder;
  // Only the first version that isn't a cutdown is looked at; if it lists no files, the stems
  // decide.
  const auto entry = std::ranges::find_if(track.found, [](const auto& v) { return !is_cutdown(v.kind); });
  if (entry != track.found.end() && !entry->files.empty()) {
    folder = fs::path(entry->files.front()).parent_path();
  } else if (!track.stems.empty()) {
    fs::path stems = fs::path(track.stems.front()).parent_path();
    folder = stems.parent_path();
    // Above the topmost folder whose name says it holds stems.
    fs::path walked;
    // For stems in "Song/Stems/Drums" the default would be "Song/Stems"; the walk stops at "Stems"
    // and gives "Song" instead.
    for (const auto& part : stems) {
      walked /= part;
      if (text::to_lower(text::lossy_utf8(part.native())).find("stem") != std::string::npos) {
        folder = walked.parent_path();
        break;
      }
    }
  }
  std::string out = text::lossy_utf8(folder.generic_string());
  std::ranges::replace(out, '\\', '/');
  return out;
}

std::optional<fix::PlannedFile> StemCutdowns::plan(const delivery::versions::TrackVersions& track,
                                                   VersionKind kind) {
  const auto seconds = seconds_of(kind);
  if (!seconds) return std::nullopt;
  const std::string key = why_key(track.track, *seconds);
  if (track.stems.size() < 2) {
    remember_why(key, "there are no stems for it to be edited from");
    return std::nullopt;
  }
  arrange::SongFiles packed;
  packed.song = track.track;
  for (const auto& rel : track.stems) {
    const fs::path p = delivery_ / rel;
    packed.stems.emplace_back(p, text::lossy_utf8(p.stem().native()));
  }
  const std::atomic<bool> never{false};
  // `never` stays false, so the analysis can't be stopped from here.
  auto analysed = analyse(packed, cache_, build_, never, structure_analysis());
  if (!analysed) {
    remember_why(key, fmt::format("its stems couldn't be read ({})", analysed.error().display()));
    return std::nullopt;
  }
  const std::string name = name_for(pattern_, track.track, *seconds, "full", &*analysed);
  const std::string folder = target_folder(track);
  const std::string out = folder.empty() ? name + ".wav" : fmt::format("{}/{}.wav", folder, name);

  // Made already by the maker this delivery was planned with: given again while its file is as made.
  for (const auto& before : made_before_) {
    // Earlier files are matched by output path, so a changed naming pattern or target folder leads
    // to a new render.
    const auto* r = std::get_if<fix::RenderedSource>(&before.source);
    if (before.out != out || r == nullptr || !r->hash || !files::resolved_within(r->path, work_root_))
      continue;
    std::error_code ec;
    if (!fs::exists(r->path, ec)) break;  // a superseded preview's work: made again below
    // A file that is there but can't be hashed is refused just like one whose hash differs;
    // neither is rendered again.
    auto now = build::file_hash(r->path);
    if (now && *now == *r->hash) return before;
    remember_why(key, "the cutdown made for it changed after it was made, so it wasn't placed");
    return std::nullopt;
  }

  const auto work = work_folder();
  if (!work) {
    remember_why(key, "Zelv couldn't make a folder to render it in");
    return std::nullopt;
  }
  // The length is part of the name so that a track's 60, 30 and 15 second cutdowns can share the
  // folder: "band-1" at 30 seconds starts out as "band-1-30".
  const fs::path file = *work / (build::safe_name(fmt::format("{}-{}", track.track_key, *seconds)) + ".wav");
  Choice choice;
  choice.length = *seconds;
  auto made = make_and_audition(*analysed, choice, "full", file, taste_);
  if (!made) {
    remember_why(key, made.error().display());
    drop_empty_work();
    return std::nullopt;
  }
  // Hashed straight after rendering, since this is the value a later maker compares the file with
  // before giving it again.
  auto hash = build::file_hash(file);
  if (!hash) {
    remember_why(key, hash.error().display());
    drop_empty_work();
    return std::nullopt;
  }
  fix::PlannedFile planned;
  planned.out = out;
  planned.source = fix::RenderedSource{file, std::move(*hash)};
  planned.keep = true;
  return planned;
}

std::optional<std::string> StemCutdowns::why_not(const delivery::versions::TrackVersions& track,
                                                 VersionKind kind) {
  const auto seconds = seconds_of(kind);
  if (!seconds) return std::nullopt;
  const std::string key = why_key(track.track, *seconds);
  std::lock_guard lock(mutex_);
  // Reasons are only ever appended, so searching from the back finds the latest one for the key.
  for (auto it = whys_.rbegin(); it != whys_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

void StemCutdowns::remember_why(const std::string& key, std::string why) {
  // The lock covers `whys_` alone, which why_not reads under the same mutex.
  std::lock_guard lock(mutex_);
  whys_.emplace_back(key, std::move(why));
}

}  // namespace quor_core::cutdown::deliver
