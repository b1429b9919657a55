// A user's REAPER project used as a template: read into its head, its track blocks and its tail;
// which tracks can take parts (folders, and buses that receive sends or are named as buses); and
// the new project, in which the template's own lines stay as they were (only folder lines, send
// sources, the tempo and the sample rate change) and the session's tracks join its folders, feed
// its buses or stand in new folders at the end.
//
//   QUOR_TRY(auto project, templates::rpp::read(path));
//   auto matches = templates::match_parts_styled(groups, templates::rpp::targets(project), names);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/session/parts.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::templates::rpp {

// One track block as its lines, "<TRACK" line first, closing ">" last, exactly as in the file.
// The track's own lines are those at depth 1 inside it, not inside its items or effect chains.
struct Track {
  std::vector<std::string> lines;
  std::int32_t level = 0;  // folder level: 0 at the top, 1 inside one folder, ...

  // The value of its own first "NAME " line, trimmed, one pair of matching quotes removed.
  [[nodiscard]] std::string name() const;
  // The second number of its own first "ISBUS " line (the folder depth change), 0 when missing
  // or unreadable.
  [[nodiscard]] std::int32_t folder_change() const;
  // Sets its own line "key value": replaces the first one whose first word is `key`, else inserts
  // it after the "NAME " line or as the second line; indented like the track's second line.
  void set_field(std::string_view key, std::string_view value);
};

struct Project {
  std::vector<std::string> head;  // lines before the first track
  std::vector<Track> tracks;
  std::vector<std::string> tail;  // lines outside tracks after the first one, closing ">" included
  bool crlf = false;
};

// The sentence every project this reader can't follow is refused with.
inline constexpr std::string_view kNotAProject =
    "That template isn't a REAPER project Zelv can read (it should start with <REAPER_PROJECT).";

// The same with the reason in the brackets, for a file that starts as a project should.
inline constexpr std::string_view kNotAProjectBecause =
    "That template isn't a REAPER project Zelv can read ({}).";
inline constexpr std::string_view kTooLarge = "That template is too large for Zelv to read.";

// What a template may cost: tracks, how deep its blocks nest, and lines (each held as its own
// text) beyond one per kBytesPerLine bytes of the file and kFreeLines more.
inline constexpr std::size_t kMaxTracks = 10'000;
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::size_t kBytesPerLine = 8;
inline constexpr std::size_t kFreeLines = 4096;

// Reads the template (at most the foreign-file cap). Errors: Io at the path; Message kTooLarge
// past the cap or the bounds above; Message kNotAProject for a file that doesn't start as a
// project, kNotAProjectBecause with "its text isn't UTF-8", "it holds NUL bytes", "a block is
// never closed", "a block closes that was never opened", "text follows its closing >" or "its
// blocks are nested more than 512 deep".
[[nodiscard]] Result<Project> read(const std::filesystem::path& path);
// Errors: those of read, past the file's own cap.
[[nodiscard]] Result<Project> parse(std::string_view text);

// The tracks that can take parts, in track order.
[[nodiscard]] std::vector<Target> targets(const Project& project);

// The new project's text with the plan's parts placed. Never fails; `project` is not changed.
[[nodiscard]] std::string inject(const build::BuildPlan& plan, const Project& project);

// Reads the template and creates `out` (which must not exist) with the injected text, synced.
// Errors: read's; Io at `out` (a partly written file is removed).
[[nodiscard]] Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                                 const std::filesystem::path& out);

}  // namespace quor_core::templates::rpp
