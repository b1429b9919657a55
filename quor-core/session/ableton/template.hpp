// A user's own Live 12 set used as a template: read (gzip, with caps, since the file may come from
// anywhere), its group tracks offered as targets, and the new set made by text edits at the byte
// offsets the XML reader reports, so that everything in the template outside the edits (devices,
// clips, returns, scenes, indentation) comes through byte for byte. New tracks come from the same
// builders as a set written from scratch.
//
//   QUOR_TRY(auto text, templates::als::read(path));
//   QUOR_TRY(auto groups, templates::als::targets(text));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::templates::als {

// The most a template may expand to, and how many times its compressed size it may expand to once
// past kRatioFloor: a real set compresses some ten to twenty times; a bomb a thousand.
inline constexpr std::uint64_t kMaxSetBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxRatio = 200;
inline constexpr std::uint64_t kRatioFloor = 4ull * 1024 * 1024;
// How many parents a track's group chain is followed through.
inline constexpr int kMaxGroupDepth = 64;

// "That template isn't a Live Set Zelv can use ({reason})."
[[nodiscard]] std::string refusal(std::string_view reason);

// The sentence for a set saved by another Live version; `minor_version` is the root's attribute,
// none when it is missing.
[[nodiscard]] std::string version_refusal(const std::string_view* minor_version);

// A group track of the template that new tracks can be put into.
struct SetTarget {
  std::string name;
  bool folder = true;
  friend bool operator==(const SetTarget&, const SetTarget&) = default;
};

// One child of the set's <Tracks>.
struct SetTrack {
  bool in_group = false;      // its TrackGroupId is a number of 0 or more
  std::int64_t group_id = 0;  // that number
  std::string name;
  std::string_view kind;  // the element's name: AudioTrack, GroupTrack, ReturnTrack …
  std::size_t start = 0;  // the element's "<"
  std::size_t end = 0;    // just past its last ">"
  std::uint64_t id = 0;   // 0 when the Id attribute doesn't read
};

// Where an element of the set lies in its text.
struct SetSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The decompressed text of the set at `path`. Errors: Io at the path when it can't be read;
// Message refusal "it isn't a saved Live Set" (not gzip, damaged, not UTF-8) or "it's too large
// to read" (past kMaxSetBytes, or past kMaxRatio once beyond kRatioFloor). Reads no further than
// the caps.
[[nodiscard]] Result<std::string> read(const std::filesystem::path& path);

// The same for bytes already in memory.
[[nodiscard]] Result<std::string> decompress(std::string_view gz);

// The group tracks, in document order. Errors: refusal "its contents don't read", "it isn't a
// saved Live Set", "no LiveSet", "no Tracks", or the version sentence.
[[nodiscard]] Result<std::vector<SetTarget>> targets(std::string_view text);

// Whether the set's main track (else master track) holds the tempo that inject sets. False for a
// set that doesn't read.
[[nodiscard]] bool has_tempo(std::string_view text);

// The new set's text. Groups go to the template group tracks the plan's template routes name;
// others become new tracks before the first return track. Item files are sized under
// `set_folder`; clips point under `session_folder`. Errors: those of targets, refusal "no
// NextPointeeId", refusal "its ids are out of range" when the set's ids leave no room for the new
// ones.
[[nodiscard]] Result<std::string> inject(const build::BuildPlan& plan, std::string_view text,
                                         const std::filesystem::path& session_folder,
                                         const std::filesystem::path& set_folder);

// Reads the template, injects the plan and writes the set at `output` (replacing it whole);
// nothing is written on any error. Errors: read's, inject's, the gzip writer's.
[[nodiscard]] Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                                 const std::filesystem::path& session_folder,
                                 const std::filesystem::path& output);

namespace internal {

// What building into a set needs of it, read in one pass without keeping a tree: the tracks of
// the LiveSet, where its Tracks element lies, its NextPointeeId (with its Value as written), the
// count of its scenes and the tempo of its MainTrack (else MasterTrack). Errors as targets'.
struct SetShape {
  std::vector<SetTrack> tracks;
  SetSpan tracks_element;
  std::optional<SetSpan> next_pointee;
  std::optional<std::string> next_pointee_value;
  std::size_t scenes = 0;
  std::optional<SetSpan> tempo_manual;  // the Manual of the main track's first Tempo
};
[[nodiscard]] Result<SetShape> set_shape(std::string_view text);

// A new track's send, clip-slot and group-slot lists fitted to the template's returns and
// scenes, then its pointees renumbered from `counter`. Errors: renumber's.
[[nodiscard]] Result<std::string> fit_lists(std::string_view track, std::size_t returns, std::size_t scenes,
                                            std::uint64_t& counter);

// `pos` moved back to the start of its line when only spaces and tabs stand before it there.
[[nodiscard]] std::size_t line_start(std::string_view text, std::size_t pos) noexcept;

}  // namespace internal
}  // namespace quor_core::templates::als
