/*
 * Answers the page's commands for the library index, the favourites and the collections. Each
 * command finds its file or folder under the app's data folder, lets the core library read or
 * change it, and writes the resulting list as JSON, or a sentence saying what failed. The commands
 * that change a list answer with the whole list after the change. `library_index` and
 * `favourites_list` also open the folders of the sounds they list for playback, so listing has an
 * effect on the player.
 */
#include "app/library/favourites.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "app/library/answers.hpp"
#include "app/library/projects.hpp"
#include "app/paths.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/collections.hpp"
#include "quor-core/library/favourites.hpp"
#include "quor-core/library/library.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Most analysed sounds in the index, and most sounds in all: the newest scans are kept.
constexpr std::size_t kMostAnalysed = 50'000;
// Samples get what the analysed sounds leave: 30,000 of those leave room for 70,000 samples, and a
// full 50,000 for as many again.
constexpr std::size_t kMostInAll = 100'000;

// The one place where a missing data folder becomes a sentence, shared by the favourites and the
// collections.
std::expected<fs::path, std::string> data_file(const AppHandle& app, std::string_view name) {
  auto data = data_dir(app);
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  return *data / name;
}

// The system's own description of an I/O failure; other failures as they read.
std::string why(const quor_core::QuorError& e) {
  return e.kind() == quor_core::error::ErrorKind::Io ? quor_core::error::plain_io(e.io_source())
                                                     : e.display();
}

// The items of a list file for the screen, or the sentence that says why they can't be shown.
template <class Items>
std::expected<Items, std::string> listed(quor_core::Result<Items> loaded, std::string_view damaged,
                                         std::string_view unreadable) {
  if (loaded) return std::move(*loaded);
  // Only an I/O failure carries the system's reason. Any other failure means that the contents
  // couldn't be used, and gets the fixed sentence.
  if (loaded.error().kind() == quor_core::error::ErrorKind::Io)
    return std::unexpected(std::string(unreadable) + why(loaded.error()));
  return std::unexpected(std::string(damaged));
}

bool folder_exists(const fs::path& path) {
  // The overload with an error code doesn't throw; a path that can't be checked counts as no
  // folder.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::expected<fs::path, std::string> favourites_path(const AppHandle& app) {
  return data_file(app, quor_core::favourites::kFileName);
}

std::expected<fs::path, std::string> collections_path(const AppHandle& app) {
  return data_file(app, quor_core::collections::kFileName);
}

Answer library_index(Call& call) {
  auto data = data_dir(call.app());
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  namespace library = quor_core::library;
  auto entries = library::load_dir(*data / "Analysis", kMostAnalysed);
  // Applied before the samples are added, so the project choices touch only the analysed entries.
  library::apply_choices(entries, library::project_choices(*data / "Projects"));
  // The `min` keeps the unsigned subtraction from wrapping round to a huge limit if there were
  // ever more entries than the total allows.
  auto samples =
      library::load_samples_dir(*data / "Samples", kMostInAll - std::min(entries.size(), kMostInAll));
  std::ranges::move(samples, std::back_inserter(entries));

  // Many entries share a root. The set is asked before the disk, so each root is looked up and
  // opened for playback at most once; empty and relative roots are skipped.
  std::set<std::string> roots;
  for (const auto& e : entries)
    if (e.root.starts_with('/') && roots.insert(e.root).second && folder_exists(e.root))
      allow_playback(call.player(), e.root);
  return json_answer(entries);
}

Answer favourites_list(Call& call) {
  QUOR_TRY_ANSWER(auto file, favourites_path(call.app()));
  // The macro leaves the function with the failure as its answer, so the lines below run only with
  // a usable value.
  QUOR_TRY_ANSWER(auto stored, listed(quor_core::favourites::load(file), kFavouritesUnreadable,
                                      "Couldn't read your favourites: "));
  auto items = quor_core::favourites::refresh(std::move(stored));
  for (const auto& f : items) {
    // A bare file name has an empty parent, and the parent of "/" is "/" itself; the two checks
    // skip both, so neither opens a folder for playback.
    const fs::path folder = fs::path(f.entry.abs_path).parent_path();
    if (!folder.empty() && folder != fs::path(f.entry.abs_path) && folder_exists(folder))
      allow_playback(call.player(), folder);
  }
  return respond_with_library_entries(items);
}

Answer favourite_set(Call& call) {
  QUOR_TRY_ANSWER(auto entry, call.arg<quor_core::library::LibraryEntry>("entry"));
  QUOR_TRY_ANSWER(bool on, call.arg<bool>("on"));
  QUOR_TRY_ANSWER(auto file, favourites_path(call.app()));
  // Gives back the complete list after the change, with the current time passed in for a newly
  // starred sound.
  auto items = quor_core::favourites::set(file, entry, on, quor_core::platform::now_unix());
  if (!items) return std::unexpected("Couldn't save your favourites: " + why(items.error()));
  // The screen shows this list in place of its own: each favourite says whether its file is there
  // now, as the list does, not what it said when it was starred.
  return respond_with_library_entries(quor_core::favourites::refresh(std::move(*items)));
}

Answer collections_list(Call& call) {
  QUOR_TRY_ANSWER(auto file, collections_path(call.app()));
  QUOR_TRY_ANSWER(auto items, listed(quor_core::collections::load(file), kCollectionsUnreadable,
                                     "Couldn't read your collections: "));
  return respond_with_collections(items);
}

Answer collection_save(Call& call) {
  // The id may be missing or null and is then passed on as absent; name and sounds are required.
  QUOR_TRY_ANSWER(auto id, call.optional_arg<std::string>("id"));
  QUOR_TRY_ANSWER(auto name, call.arg<std::string>("name"));
  QUOR_TRY_ANSWER(auto sounds, call.arg<std::vector<quor_core::collections::CollectionSound>>("sounds"));
  QUOR_TRY_ANSWER(auto file, collections_path(call.app()));
  auto items = quor_core::collections::save(file, id, name, sounds, quor_core::platform::now_unix());
  // Unlike the listing, a failed save gives its reason whatever kind of error it was.
  if (!items) return std::unexpected("Couldn't save the collection: " + why(items.error()));
  return respond_with_collections(*items);
}

Answer collection_remove(Call& call) {
  QUOR_TRY_ANSWER(auto id, call.arg<std::string>("id"));
  QUOR_TRY_ANSWER(auto file, collections_path(call.app()));
  // On success this holds the list as it stands after the removal, which is what the page gets.
  auto items = quor_core::collections::remove(file, id);
  if (!items) return std::unexpected("Couldn't change your collections: " + why(items.error()));
  return respond_with_collections(*items);
}

}  // namespace quor_app
