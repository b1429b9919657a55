// The report session and crash records, in the application-data folder:
//   "running.marker"  present while the application runs (the run's version text),
//   "Crash reports"   one compact JSON record per failure or per run that did not end cleanly,
//   "reports.json"    whether the user lets crash reports go without asking.
//
//   bool unclean = reports::start_session(data, "0.1.0");
//   reports::install_crash_hooks(data, "0.1.0");   // failures on any thread now leave a record
//   ...
//   reports::end_session(data);
//
// Nothing here touches the network, and nothing here fails a command except `save_settings`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::reports {

// "when", "app", "message" and "where" are required; "unexpectedExit" is false when missing.
// No key takes null.
struct CrashRecord {
  std::uint64_t when = 0;  // Unix seconds
  std::string app;         // the application's version text
  std::string message;
  std::string where;  // source file and line; "" for an unclean exit
  bool unexpected_exit = false;
  friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};
QUOR_JSON_RECORD(CrashRecord);

inline constexpr std::string_view kCrashFolder = "Crash reports";
inline constexpr std::string_view kMarkerName = "running.marker";
inline constexpr std::string_view kSettingsName = "reports.json";

inline constexpr std::string_view kUnexpectedExitMessage =
    "Zelv closed unexpectedly (no error message: it may have been forced to quit, or the computer stopped).";
inline constexpr std::string_view kUnknownFailureMessage = "Zelv stopped with an error";

// The record's file text: compact, one line, no line break at the end.
[[nodiscard]] std::string crash_text(const CrashRecord& record);
// Errors: Internal with the reader's description; such a file is passed over by its reader.
[[nodiscard]] Result<CrashRecord> crash_from_text(std::string_view text);

// The record as a report carries it and the crash prompt shows it: version, message and place
// cleaned and cut as this version writes them (40, 600 and 120 characters), so a record another
// version left, or a damaged one, is never shown or sent with more in it.
[[nodiscard]] CrashRecord as_reported(const CrashRecord& record);

// A crash record waiting in "Crash reports", with the file it was read from.
struct PendingCrash {
  std::filesystem::path path;
  CrashRecord record;
};

// Opens the session: when the marker of an earlier run is still there and no pending record is
// as new as that marker, writes an unexpected-exit record dated by the marker; then writes the
// marker with `version`. True when the earlier run did not close its session. Never fails.
bool start_session(const std::filesystem::path& data, std::string_view version);
// Deletes the marker; failures are ignored.
void end_session(const std::filesystem::path& data);

// Writes a failure's record, dated now, with the message scrubbed to 600 characters and the
// place to 120. Two failures in one second get names of their own. Never fails.
void record_crash(const std::filesystem::path& data, std::string_view app, std::string_view message,
                  std::string_view place);

// The readable crash records, oldest first (equal times in listing order); other files are left
// out and left alone.
[[nodiscard]] std::vector<PendingCrash> pending_crashes(const std::filesystem::path& data);
// Deletes the file of every pending record; failures are ignored.
void dismiss_crashes(const std::filesystem::path& data);

// Whether crash reports go without asking; anything unreadable is false.
[[nodiscard]] bool settings(const std::filesystem::path& data);
// Saves the choice (creating the data folder). Errors: Io from creating or writing.
[[nodiscard]] Result<void> save_settings(const std::filesystem::path& data, bool send);

// "pcm:120" for a failure in line 120 of ".../src/pcm" (or "...\src\pcm").
[[nodiscard]] std::string failure_place(std::string_view file, std::uint32_t line);

// Makes every failure of the process leave a record in `data`: failures handed to
// `report_failure` (skipped on a thread marked as expecting failures, then passed to the hook
// that was there before), exceptions that reach std::terminate, and fatal signals. A fatal signal
// writes only a record prepared here, with plain system calls; its text is scrubbed when sent.
// A plain request to end (SIGTERM, as a logout sends; SIGHUP; SIGINT) is no failure: it ends the
// session as quitting does, then the process ends by that signal as before. Call once, after
// `start_session`.
void install_crash_hooks(const std::filesystem::path& data, std::string_view version);

// Writes `bytes` under the first of `names(0)`, `names(1)`, … that is free in `folder` (tried up
// to 1000 times), staged and synced, then kept without replacing anything, so a reader never sees
// half a file and no earlier file is overwritten. The folder's leftovers are swept first. Errors:
// Io from the staging file or the last name tried.
[[nodiscard]] Result<std::filesystem::path> write_unique(const std::filesystem::path& folder,
                                                         const std::function<std::string(unsigned)>& names,
                                                         std::string_view bytes);

// True when `name` has the extension "json" exactly (".json" alone has none).
[[nodiscard]] bool has_json_extension(const std::filesystem::path& name);

}  // namespace quor_core::reports
