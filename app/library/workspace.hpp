// The workspace commands: showing an item in the file browser, choosing where a session is saved,
// opening files and the maker's pages in other applications, saving an export, recording a track's
// confirmed details, a folder's mix, the cloud folders to save to and the document opened from
// outside.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

// reveal: path (text). Shows the item selected in the system's file browser; null. Error:
// "Couldn't show it: {}" when the file browser or the opener fails.
[[nodiscard]] Answer reveal(Call& call);
// default_destination: root (text), fromZip (flag). The folder above `root` when it exists and
// the session does not come from a zip or from files gathered under "Imports"; else the desktop,
// else home. Error: "Choose where to save
// the session." when neither is there.
[[nodiscard]] Answer default_destination(Call& call);
// audio_waveform: path (text), points (whole number, optional: 600). The min/max overview of a file
// in a folder the player may read, with its length: {"waveform":{...},"durationSecs":n|null}.
// Errors: the path check's sentence, kNotOpenedFolder, or why the file can't be decoded.
inline constexpr std::string_view kNotOpenedFolder = "That file isn't in a folder Zelv has opened.";
[[nodiscard]] Answer audio_waveform(Call& call);
// can_undo_tidy: root (text). Whether the folder holds a tidy that can be undone; false while tidy
// journals are not kept. Error: the sentence of `checked_path`.
[[nodiscard]] Answer can_undo_tidy(Call& call);

// open_file: path. Opens a document or folder in its default application; null. Programs and
// launchers (a file with an execute bit, a script, a desktop entry, an installer) are refused with
// kNotADocument, judged by their first bytes (a program, "#!", a "[Desktop Entry]" group) as well
// as by their name. Errors: the path check's sentence, kNotADocument, "Couldn't open it: {}".
inline constexpr std::string_view kNotADocument =
    "Zelv opens documents and folders only, not programs, scripts or launchers.";
[[nodiscard]] Answer open_file(Call& call);
// Whether `path` (an existing, resolved path) is something that runs rather than a document.
[[nodiscard]] bool runs_as_program(const std::filesystem::path& path);

// open_url: url. Only the product's and the maker's own pages and the support mail link open, and
// none holding a control character.
// Errors: kNotOurPage, "Couldn't open the page: {}".
inline constexpr std::string_view kNotOurPage = "Only Zelv Audio's own pages open from here.";
[[nodiscard]] Answer open_url(Call& call);
// Whether `url` is one `open_url` opens.
[[nodiscard]] bool is_our_page(std::string_view url);

// export_text: path, contents. Saves a CSV, JSON or text export whole (a failed write leaves what
// was there); a CSV's formula-like fields are guarded. Errors: the save-path check's sentence,
// kExportKinds, "Couldn't save the export: {}".
inline constexpr std::string_view kExportKinds = "Exports are saved as CSV or JSON.";
[[nodiscard]] Answer export_text(Call& call);

// track_details_record: record (track, how, accepted, typed). Notes a "trackDetails" audit entry;
// null, or the sentence saying the log couldn't be written.
[[nodiscard]] Answer track_details_record(Call& call);

// How a session's DAW mix plays one scanned file: the track's name and its channel lines.
struct FileMix {
  std::string name;
  std::vector<std::string> lines;
  friend bool operator==(const FileMix&, const FileMix&) = default;
};
QUOR_JSON_RECORD(FileMix);

// The answer of `session_mix`: the mix's source and, by each scanned file's relative path, the
// track that plays it (files no track plays are left out).
struct SessionMix {
  std::string source;
  std::map<std::string, FileMix> files;
};
QUOR_JSON_RECORD(SessionMix);

// session_mix: root. How the folder's DAW mix (".zelv-mix.json") plays each file of its last scan;
// null when the folder has no readable mix, no files before a scan. Errors: the path check's sentence.
[[nodiscard]] Answer session_mix(Call& call);

// One place offered for saving.
struct CloudFolder {
  std::string name;
  std::filesystem::path path;
  friend bool operator==(const CloudFolder&, const CloudFolder&) = default;
};
QUOR_JSON_RECORD(CloudFolder);
// The cloud-storage folders under `home` that exist, without repeats.
[[nodiscard]] std::vector<CloudFolder> cloud_folders_under(const std::filesystem::path& home);
// cloud_folders: the user's cloud folders; [] without a home folder.
[[nodiscard]] Answer cloud_folders(Call& call);

// opened_file: the document opened from outside as a JSON string, once; null when there is none.
[[nodiscard]] Answer opened_file(Call& call);

}  // namespace quor_app
