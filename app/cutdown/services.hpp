// What the cutdown commands share: where the cutdown files of the application live, this build's
// stamp, the learned taste, the analysed track of the last stems folder with its staleness check,
// the stop flags of running cutdown jobs, and the names of audition files.
//
//   QUOR_TRY_ANSWER(auto track, cutdowns::measured(app, folder, false, std::nullopt, stop));
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/learn/learn.hpp"
#include "quor-core/review/records.hpp"

namespace quor_app::cutdowns {

inline constexpr std::string_view kNoDataFolder = "Zelv's data folder isn't available.";
inline constexpr std::string_view kKeyChanged =
    "The stems in this folder have changed since these edits were found: press Find edits again.";
inline constexpr std::string_view kStemsChanged =
    "The stems in this folder have changed: press Find edits again.";
inline constexpr std::string_view kTooFewStems =
    "Cutdowns are made from a track's stems: this folder has fewer than two.";

// Where the files live; none when the folder they lie in cannot be found. A handle with a data
// folder of its own keeps its cache inside it too, so that it never shares the user's.
[[nodiscard]] std::optional<std::filesystem::path> memory_dir(const AppHandle& app);  // "cutdown-screens"
[[nodiscard]] std::optional<std::filesystem::path> notes_path(const AppHandle& app);  // "cutdown-notes.jsonl"
[[nodiscard]] std::optional<std::filesystem::path> choices_path(
    const AppHandle& app);  // "cutdown-choices.jsonl"
[[nodiscard]] std::optional<std::filesystem::path> cache_dir(const AppHandle& app);  // cache "cutdowns"

// This build's stamp: the version, "+" and the build's source revision (the version alone
// without one). Records that must notice an update carry it.
[[nodiscard]] std::string build_stamp();

// The taste learned from the choices log; the empty taste without a data folder.
[[nodiscard]] quor_core::cutdown::learn::Taste taste(const AppHandle& app);

using Track = std::shared_ptr<const quor_core::cutdown::deliver::Analysed>;
using Stop = std::shared_ptr<std::atomic<bool>>;

// The analysed track of a stems folder. The last one analysed is kept and given again while the
// folder's stems key is unchanged; one folder is analysed at a time. Errors: kKeyChanged when
// `expected_key` is given and is not the folder's key; kStemsChanged when the kept track is of
// this folder, its stems changed and `refresh` is false; kTooFewStems; the analysis's sentence.
[[nodiscard]] std::expected<Track, std::string> measured(
    const AppHandle& app, const std::filesystem::path& folder, bool refresh,
    const std::optional<std::string>& expected_key, const std::atomic<bool>& stop,
    const quor_core::cutdown::deliver::Analyser& analyser =
        quor_core::cutdown::deliver::structure_analysis());

// The song structure Cutdowns found for the stems of `folder` as they are now: the kept track's,
// else the cache's. Nothing is analysed; none when neither holds one. Every screen that names the
// song's tempo or key takes it from here first, so that they all name the same.
[[nodiscard]] std::optional<quor_core::review::SongStructure> song_structure(
    const AppHandle& app, const std::filesystem::path& folder);

// A new stop flag (false), reachable by `cancel_all` for as long as the job holds it.
[[nodiscard]] Stop new_stop();

// Sets every live stop flag: every running cutdown job stops.
void cancel_all();

// A new audition file's path in `folder` ("audition-{mix}-{ms}.wav"), after deleting all but the
// newest eight entries there. Only the three mix types name a file. Error: "There is no mix
// called that: choose full, instrumental or underscore."
[[nodiscard]] std::expected<std::filesystem::path, std::string> audition_file(
    const std::filesystem::path& folder, std::string_view mix_type);

}  // namespace quor_app::cutdowns
