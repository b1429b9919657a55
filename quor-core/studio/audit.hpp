// The audit trail: one compact JSON line per action the application took on the user's folders,
// appended to "audit-log.jsonl", and the action names it records.
//
//   std::string line = audit::to_line(entry);            // ends with "\n"
//   std::vector<audit::AuditEntry> trail = audit::read_lines(text);   // bad lines skipped
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::audit {

// What was done. Every name that is not one of the first twenty reads as `Other` (written
// "other"), so a line written by a newer version still reads.
enum class Action : std::uint8_t {
  Build,
  BuildUndo,
  Tidy,
  TidyUndo,
  Organise,
  OrganiseUndo,
  SendStems,
  Convert,
  MetadataWrite,
  MetadataUndo,
  DeliveryCheck,
  BatchCheck,
  WatchCheck,
  ProToolsSession,
  ProfileApplied,
  MakeItPass,
  MakeItPassUndo,
  Cutdowns,
  CutdownsUndo,
  TrackDetails,
  Other,
};

// Where an entry came from: "log" (read from the audit log) or "folder" (made from a record left
// in a folder; never appended to the log). An unknown word is an error.
enum class EntrySource : std::uint8_t { Log, Folder };
QUOR_JSON_ENUM(EntrySource);

// One line of the log. "atUnix", "action", "folder" and "summary" are required; the rest take
// none, 0, no details, "" and "log" when missing (also when an array form ends after "summary").
struct AuditEntry {
  std::int64_t at_unix = 0;
  Action action = Action::Other;
  std::string folder;
  std::string summary;
  std::optional<std::string> output;
  std::uint64_t files = 0;
  std::vector<std::string> details;  // the recorder keeps at most the first 200
  std::string by;
  EntrySource source = EntrySource::Log;
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};
QUOR_JSON_RECORD(AuditEntry);

inline constexpr std::string_view kLogName = "audit-log.jsonl";
inline constexpr std::size_t kMaxDetails = 200;

// The action's name.
[[nodiscard]] std::string_view action_name(Action action) noexcept;
// The action a name stands for: `Other` for every name outside the first twenty.
[[nodiscard]] Action action_from_name(std::string_view name) noexcept;

// One line of the log: the entry compact (its first 200 details), then a line feed.
[[nodiscard]] std::string to_line(const AuditEntry& entry);
// The entries of a log's text in file order: blank lines and lines that do not read as one entry
// (a missing key, a repeat, a wrong type, an unknown source, anything after the entry) are skipped.
[[nodiscard]] std::vector<AuditEntry> read_lines(std::string_view text);

}  // namespace quor_core::audit

// An action's reader never refuses a name, so it has its own codec in place of a word table.
QUOR_JSON_CODEC(quor_core::audit::Action);
