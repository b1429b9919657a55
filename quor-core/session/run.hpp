// The session build run: a planned build turned into a finished session folder. Every file is
// written into a hidden staging folder beside the destination (audio in parallel, then video,
// MIDI, session file, AAF, texts, the report, the exports and last the build record), and one
// rename gives it the session's name only once everything is written and checked.
//
//   auto outcome = build::build_session(request, assets, std::nullopt, root, cancel, on_event);
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/session/plan.hpp"

namespace quor_core::build {

// Progress of a run: Started (total), File (name, done, total) after each audio item, and
// Finishing once the audio is done.
struct BuildEvent {
  enum class Kind : std::uint8_t { Started, File, Finishing };
  Kind kind = Kind::Started;
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using BuildEvents = std::function<void(const BuildEvent&)>;

// What a session writer is handed: the plan with its items as written, where the session file
// goes (inside the staging folder), the staging folder (whose audio it may read) and the folder
// the session will have by the time it is opened (for writers that link to files by full path).
struct SessionTarget {
  const BuildPlan& plan;
  std::filesystem::path path;
  std::filesystem::path staging;
  std::filesystem::path final_folder;
};
// A writer answers sentences for the build's notes about what it left out (none, mostly).
using SessionWriter = std::function<Result<std::vector<std::string>>(const SessionTarget&)>;

// One writer per session kind, in the order of `SessionKind`; an empty entry is a kind whose
// writer isn't there yet. A writer chooses between its plain and its template form by the plan's
// template. `StemsFolder` needs none.
struct SessionWriters {
  std::array<SessionWriter, 6> by_kind;
  [[nodiscard]] const SessionWriter& operator[](SessionKind kind) const {
    return by_kind[static_cast<std::size_t>(kind)];
  }
  SessionWriter& operator[](SessionKind kind) { return by_kind[static_cast<std::size_t>(kind)]; }
};
// The writers there are: the AAF for now.
[[nodiscard]] SessionWriters default_session_writers();

// The sentence of a build whose session kind has no writer yet.
inline constexpr std::string_view kNoSessionWriter = "This part of Zelv Audio isn't built yet.";

struct BuildOutcome {
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> session_path;
  std::filesystem::path report_path;
  std::filesystem::path report_pdf_path;
  std::uint64_t verified = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // every file listed in the build record
  // One sentence per audio file whose samples over full scale were clipped to fit the build's
  // integer format.
  std::vector<std::string> clip_notes;
};
QUOR_JSON_RECORD(BuildOutcome);

// The outcome as `run_build` answers it: verified, outDir, sessionPath, reportPath,
// reportPdfPath, files, bytes, clipNotes. Errors: Internal for a path that isn't valid UTF-8.
[[nodiscard]] Result<std::string> outcome_json(const BuildOutcome& outcome);

// Builds `plan` into `staged` (prepared with the plan's audio folder) and keeps it in
// `destination` under the plan's folder name, or the next free numbered name; that name is
// reserved at once, so no other writer can take it before the staging folder moves onto it.
// Errors: Message kNoSessionWriter before anything is written when the plan's kind has no
// writer; the first failed item's error ("{sourceRel}: ..."); Cancelled when stopped during the
// audio; the writers' errors; Io at what could not be written; Internal when the worker pool or
// the manifest export can't be made. On failure the staging folder stays until `staged` is
// dropped and nothing exists under the session's name.
[[nodiscard]] Result<BuildOutcome> run(const BuildPlan& plan, const std::filesystem::path& root,
                                       const std::atomic<bool>& cancel, const BuildEvents& on_event,
                                       publish::Staged& staged, const std::filesystem::path& destination,
                                       const SessionWriters& writers);

// The whole build of a request, as the build command runs it: the plan (with the folder's imported
// mix, when it has one), the room on the drive,
// a staging folder beside the destination (made after the destination's leftovers are swept and
// holding the plan's audio folder), the run with the default writers, and the staging folder's
// removal when the run fails. `song` as for `plan_with`. Errors: "Choose a folder to save the session in."
// without a parent folder; NotAFolder; the not-enough-space sentence, nothing written; the plan's and
// `run`'s.
[[nodiscard]] Result<BuildOutcome> build_session(
    const BuildRequest& request, const std::vector<model::Asset>& assets, std::optional<FolderMix> mix,
    const std::filesystem::path& root, const std::atomic<bool>& cancel, const BuildEvents& on_event,
    const std::optional<review::SongStructure>& song = std::nullopt);

// The audio folder a DAW's session keeps its files in: "Audio Files" (Pro Tools),
// "Samples/Imported" (Ableton Live), else "Audio".
[[nodiscard]] std::string_view audio_folder(Daw daw);

}  // namespace quor_core::build
