// The records of a folder tidy: each move it makes, the journal ".zelv-tidy.json" it keeps in the
// tidied folder's root so that the tidy can be undone or, when it was cut short, put right, and
// the result the tidy and organise commands send back.
//
//   QUOR_TRY(auto log, tidy::read_log_in(folder));   // ".zelv-tidy.json", else ".quor-tidy.json"
//   for (const auto& move : log->moves) {
//     QUOR_TRY(auto to, files::contained_path(folder, move.to));   // never outside `folder`
//     ...
//   }
//
// A journal may come from a folder someone else sent, and its "from", "to" and "createdDirs"
// paths drive moves and deletes: every use of one goes through `files::contained_path` (no root,
// no "..", no way out through a symbolic link).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::tidy {

// One move; every key is required. Paths are relative to the tidied folder.
struct TidyMove {
  std::string asset_id;
  std::string from;
  std::string to;
  std::uint64_t size = 0;
  bool set_aside = false;  // moved into the set-aside folder rather than into the layout
  friend bool operator==(const TidyMove&, const TidyMove&) = default;
};
QUOR_JSON_RECORD(TidyMove);

// A tidy under way (or cut short): the prefix of its temporary names, its moves and the text the
// journal held before it began ("before" written as null when there was no journal).
struct Running {
  std::string temp_prefix;  // ".zelv-tidy-{pid}-"
  std::vector<TidyMove> moves;
  std::optional<std::string> before;
  friend bool operator==(const Running&, const Running&) = default;
};
QUOR_JSON_RECORD(Running);

// The journal. "running" is left out when no tidy is under way and read as none when null.
struct TidyLog {
  std::uint32_t version = 1;
  std::vector<TidyMove> moves;
  std::vector<std::string> created_dirs;  // relative to the tidied folder
  std::optional<Running> running;
  friend bool operator==(const TidyLog&, const TidyLog&) = default;
};
QUOR_JSON_RECORD(TidyLog);

// What run_tidy and run_organise send back, compact.
struct TidyResult {
  std::uint64_t moved = 0;
  std::filesystem::path log_path;
  std::vector<TidyMove> moves;
};
QUOR_JSON_RECORD(TidyResult);

inline constexpr std::string_view kLogName = ".zelv-tidy.json";
inline constexpr std::string_view kOldLogName = ".quor-tidy.json";

// The journal's text: pretty, no line break after the closing brace.
[[nodiscard]] std::string log_text(const TidyLog& log);
// Errors: Internal with the reader's description and its line and column.
[[nodiscard]] Result<TidyLog> log_from_text(std::string_view text);
// The journal of `folder`: ".zelv-tidy.json", else the older ".quor-tidy.json"; none when
// neither is there. Errors: Io; the reader's error.
[[nodiscard]] Result<std::optional<TidyLog>> read_log_in(const std::filesystem::path& folder);

}  // namespace quor_core::tidy
