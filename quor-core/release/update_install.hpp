// Fetching, downloading and installing an update on this system. The install unit is one
// self-contained folder (the executable in "bin", its resources and models in "share") holding the
// marker file `kUnitMarker`; an update archive is a .tar.gz holding exactly one such folder.
// Installing unpacks the verified archive beside the running unit and trades the two folders'
// names in one step, so the running unit ends under a hidden name that the next start removes.
//
//   QUOR_TRY_VOID(update::download(entry.url, file, entry.size.value_or(kMaxArchiveBytes), {}));
//   QUOR_TRY_VOID(update::verify_with(file, manifest.version, kPlatformKey, entry, keys));
//   QUOR_TRY_VOID(update::install_archive(file, unit, "bin/zelv-audio", download_page));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/release/update.hpp"

namespace quor_core::update {

inline constexpr std::string_view kUserAgent = "ZelvAudio/0.1.0";
// The file at the top of an install folder that marks it as one; its text is `kUnitMarkerText`.
inline constexpr std::string_view kUnitMarker = ".zelv-audio-install";
inline constexpr std::string_view kUnitMarkerText = "Zelv Audio\n";
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// Beside the install folder after an update went in: the replaced folder, removed at the next
// start, as is any hidden folder of this prefix and suffix. (The update is unpacked in a staging
// folder of its own beside it.)
inline constexpr std::string_view kReplacedPrefix = ".Zelv Audio.old-";
inline constexpr std::string_view kReplacedSuffix = ".app";

inline constexpr std::string_view kDownloadFailed =
    "The update couldn't be downloaded. Check the internet connection and try again; nothing was changed.";
inline constexpr std::string_view kNotInstalledFolder = "Zelv couldn't find where it's installed.";
inline constexpr std::string_view kUnpackFailed = "The update couldn't be unpacked; nothing was changed.";
inline constexpr std::string_view kNoProgram =
    "The update doesn't hold a program Zelv can start, so it wasn't installed. Nothing was changed.";

// How curl reaches the update host: a file of certificates to trust instead of the system's
// (a test server's own certificate).
struct FetchSettings {
  std::optional<std::filesystem::path> ca_file;
};

// The arguments curl gets for a fetch of `url` (https only, also after redirects, at most 5 of
// them, refused up front when the reply says it is larger than `max_bytes`), the URL last; the
// body goes to the standard output.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view url, std::string_view max_time,
                                                      std::uint64_t max_bytes, const FetchSettings& settings);

// The manifest at `url`, or none when curl fails, the manifest is damaged or larger than
// `kMaxManifestBytes` (the fetch stops as soon as it passes that).
[[nodiscard]] std::optional<Manifest> fetch_manifest(std::string_view url, const FetchSettings& settings);

// Downloads `url` to `destination`: staged beside it (after the folder's leftovers are swept)
// and put in its place only when curl succeeded; a failed attempt is tried twice more from the
// start. The transfer stops as soon as more than `max_bytes` have come, whether or not the reply
// said its size. Nothing is left behind on failure. Errors: Message `kDownloadFailed`.
[[nodiscard]] Result<void> download(std::string_view url, const std::filesystem::path& destination,
                                    std::uint64_t max_bytes, const FetchSettings& settings);

// The file name a download takes in "Updates": the version with "/" made "_", "-", and the last
// part of the address with ":" and "\" made "_".
[[nodiscard]] std::string download_name(std::string_view version, std::string_view url);

// The install folder the executable at `executable` runs from: two levels up ("unit/bin/exe"),
// when that folder holds the marker. None otherwise.
[[nodiscard]] std::optional<std::filesystem::path> install_unit_of(const std::filesystem::path& executable);

// True when the user can replace `unit`: it and the folder holding it are writable.
[[nodiscard]] bool can_replace(const std::filesystem::path& unit);

// Puts the install folder inside `archive` in the place of `unit`. `program` is the path of the
// program to start inside an install folder ("bin/zelv-audio"); an archive whose folder has no
// program there that the system can start is refused before anything moves. `download_page` is
// named in the one failure that leaves no working install in place. Errors: Message with the
// sentence for the user (`kUnpackFailed`, `kNoProgram`, …); on every failure the running folder is
// where it was, or the sentence says where it is. An archive refused for what it holds (damaged,
// not one install folder, no program) is removed, as it can never be installed.
[[nodiscard]] Result<void> install_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& unit,
                                           const std::filesystem::path& program,
                                           std::string_view download_page);

namespace internal {

// Puts the install folder `fresh` (unpacked beside `unit`) in the place of `unit`, the running
// one going under the replaced name; at no moment is there no install folder under `unit`'s name.
// `step` runs between the moves (tests: a run ended there).
[[nodiscard]] Result<void> swap_in(const std::filesystem::path& fresh, const std::filesystem::path& unit,
                                   std::string_view download_page, const std::function<void()>& step);

}  // namespace internal

}  // namespace quor_core::update
