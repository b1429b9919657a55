// The sounds the user keeps across folders: favourites ("favourites.json") and collections
// ("collections.json") in the app's data folder, and the library index read from the scans' caches.
//
//   favourite_set {"entry": {...library entry...}, "on": true}   ->  every favourite, newest first
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/call.hpp"

namespace quor_app {

// "<data>/favourites.json", "<data>/collections.json". Error: kNoDataFolder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> favourites_path(const AppHandle& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> collections_path(const AppHandle& app);

// A list file that is there but doesn't read answers one of these rather than an empty list: the
// user's favourites or collections are still in it, and the next change keeps it aside.
inline constexpr std::string_view kFavouritesUnreadable =
    "Zelv can't read your favourites file, so they aren't shown. It is kept: the next star sets it "
    "aside as “favourites.damaged.json” and starts a new list.";
inline constexpr std::string_view kCollectionsUnreadable =
    "Zelv can't read your collections file, so they aren't shown. It is kept: the next collection "
    "saved or removed sets it aside as “collections.damaged.json” and starts a new list.";

// library_index: every analysed sound (newest scans first, the projects' choices laid over them),
// then every sample; the folders they lie in become playable.
[[nodiscard]] Answer library_index(Call& call);

// favourites_list: the favourites with `exists` read again; their folders become playable. Errors:
// kFavouritesUnreadable; "Couldn't read your favourites: {}" when the file can't be opened.
[[nodiscard]] Answer favourites_list(Call& call);
// favourite_set: entry, on. The list after the change. Error: "Couldn't save your favourites: {}".
[[nodiscard]] Answer favourite_set(Call& call);

// collections_list; collection_save: id (optional), name, sounds; collection_remove: id. The whole
// list after a change. Errors: kCollectionsUnreadable or "Couldn't read your collections: {}" (the
// list); "Couldn't save the collection: {}", "Couldn't change your collections: {}".
[[nodiscard]] Answer collections_list(Call& call);
[[nodiscard]] Answer collection_save(Call& call);
[[nodiscard]] Answer collection_remove(Call& call);

}  // namespace quor_app
