// The checks every path argument passes before a command touches it, and the small grants and
// claims of the command layer: a folder opened for the user becomes playable, a command that moves
// files claims the moving flag.
//
//   QUOR_TRY_ANSWER(auto root, checked_path(text));          // "/home/ana/Mix" resolved
//   QUOR_TRY_ANSWER(auto out, checked_save_path(target));     // parent resolved, file may be new
//   allow_playback(call.player(), root);
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "quor-core/base/text.hpp"

namespace quor_app {

inline constexpr std::string_view kNotFullPath = "That location isn't a full path Zelv can open.";
inline constexpr std::string_view kNotFound =
    "That folder or file can't be found. It may have been moved or the drive disconnected.";
inline constexpr std::string_view kNotSavePath = "That location isn't a full path Zelv can save to.";
inline constexpr std::string_view kSaveFolderNotFound =
    "That folder can't be found. It may have been moved or the drive disconnected.";
inline constexpr std::string_view kAlreadyMoving = "Zelv is already moving files. Wait for it to finish.";
inline constexpr std::string_view kScanReading = "A scan is reading files. Try again once it has finished.";

// Errors: `kNotFullPath` for an empty text or one not beginning with "/"; `kNotFound` when the
// path does not resolve.
[[nodiscard]] std::expected<std::filesystem::path, std::string> checked_path(std::string_view path);

// A file about to be written: its canonical parent folder joined with its plain name (the file
// need not exist). Errors: `kNotSavePath` when the text is not a full path ending in a plain name;
// `kSaveFolderNotFound` when the parent folder does not resolve.
[[nodiscard]] std::expected<std::filesystem::path, std::string> checked_save_path(std::string_view path);

// The text after the last "." of a file name; none for ".name", "." and "..".
[[nodiscard]] std::string_view extension_of(std::string_view name);

// `path` whose file name ends in exactly ".{extension}": another extension is replaced, a name
// without one gets it added.
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& path,
                                                   std::string_view extension);

// A save whose name was adjusted must not replace a file the save dialog never offered: refused
// when `target` differs from `confirmed` and something is already there. Error: "A file named
// "{}" is already there and saving would replace it. ..."
[[nodiscard]] std::expected<void, std::string> adjusted_target_free(const std::filesystem::path& confirmed,
                                                                    const std::filesystem::path& target);

// Lets the web view and the player read `folder` and everything below it, as passed and in its
// canonical form. A folder already listed is not listed again; nothing is reported.
void allow_playback(player::PlayerState& player, const std::filesystem::path& folder);

// Claims the moving flag for a command that moves files in place; the holder gives it back when it
// ends. Errors: `kAlreadyMoving` while another command moves files, `kScanReading` while a scan
// reads them (the flags are left as they were).
[[nodiscard]] std::expected<Busy, std::string> begin_moving(AppState& state);

// The folder that holds the shipped "models": the installed share folder when the program is
// installed, else the executable's own folder; empty when the executable can't be found.
[[nodiscard]] std::filesystem::path resource_dir();

// Links are encoded by the engine's helper.
using quor_core::text::percent_encode;

}  // namespace quor_app
