// Writes a build plan as a Live set: a gzip-compressed XML document assembled from texts compiled
// into the program (a head, one text per track kind and a tail) whose {{NAME}} placeholders are
// filled in, with one audio track per plan item (each holding one arrangement clip that points
// to the item's WAV file), group tracks for the layout's groups, one MIDI track per MIDI item,
// two return tracks, the main track and the tempo.
//
//   QUOR_TRY_VOID(als::write(plan, final_folder, staging / "Song.als"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::als {

// The first pointee id a set written from scratch hands out: every id the texts carry lies below.
inline constexpr std::uint64_t kFirstPointee = 22476;
// The first track id; return tracks keep the small ids the tail gives them.
inline constexpr std::uint64_t kFirstTrackId = 100;

// The set's tempo: `tempo` (120 when none), limited to 20 … 999 and rounded to three decimals.
[[nodiscard]] double set_tempo(std::optional<double> tempo) noexcept;

// The track and clip colour of an instrument group.
[[nodiscard]] int palette(lexicon::Group group) noexcept;

// Every occurrence of each placeholder in `text` replaced by its value, in one pass over `text`:
// placeholders inside the values are left as they are.
[[nodiscard]] std::string fill(std::string_view text,
                               std::span<const std::pair<std::string_view, std::string>> pairs);

// `text` for an attribute value: the five markup characters as entities, C0 and C1 control
// characters dropped, invalid UTF-8 as U+FFFD.
[[nodiscard]] std::string xml_escape(std::string_view text);

// The ({{VOLUME}}, {{PAN}}, {{SPEAKER}}) values of a mixer channel; the defaults without one.
[[nodiscard]] std::vector<std::pair<std::string_view, std::string>> mix_values(
    const mix::ChannelMix* channel);

// Gives every automation target, modulation target, controller target and pointee in `text` the
// next value of `counter`, in text order. Errors: Message "its ids are out of range" when the
// counter would pass the largest 64-bit value; `counter` is then left as it was.
[[nodiscard]] Result<std::string> renumber(std::string_view text, std::uint64_t& counter);

// An unsigned decimal (optional leading "+") up to the first double quote; none when empty, a
// lone sign, holding any other character or too large.
[[nodiscard]] std::optional<std::uint64_t> id_value(std::string_view text) noexcept;

// An audio track for `item`, not yet renumbered. `group` is the id of the group track it sits in.
// The clip's absolute path is `link_root` joined with the item's file; its place in beats follows
// `tempo`, then `changes` when the set has a tempo map.
[[nodiscard]] std::string audio_track(const build::PlanItem& item, std::uint64_t track_id,
                                      std::optional<std::uint64_t> group,
                                      const std::filesystem::path& link_root, double tempo,
                                      std::uint32_t sample_rate, std::uint64_t file_size,
                                      std::span<const midi::TempoChange> changes = {});

// A group track, not yet renumbered.
[[nodiscard]] std::string group_track(std::uint64_t track_id, std::string_view name, lexicon::Group colour,
                                      const mix::ChannelMix* channel);

// A MIDI track for one MIDI item, not yet renumbered.
[[nodiscard]] std::string midi_track(const build::PlanMidi& midi, std::uint64_t track_id);

// The size of the file at `root` joined with `file`, 0 when it cannot be examined.
[[nodiscard]] std::uint64_t file_size_at(const std::filesystem::path& root, std::string_view file);

// The whole document. Item files are sized under `read_root`; clips point under `link_root`.
[[nodiscard]] std::string als_xml(const build::BuildPlan& plan, const std::filesystem::path& link_root,
                                  const std::filesystem::path& read_root);

// `text` gzip-compressed (deflate level 6, no name, time 0) and written whole to `path` in place
// of anything there. Errors: Io at the path; Internal when compression fails. On error the path
// is left as it was.
[[nodiscard]] Result<void> write_gz(std::string_view text, const std::filesystem::path& path);
// The same for a text given as pieces in order, which are compressed as they stand (never joined).
[[nodiscard]] Result<void> write_gz(std::span<const std::string_view> pieces,
                                    const std::filesystem::path& path);

// Writes the set of `plan` to `output`; its clips point under `link_root`, and the item files are
// sized in the folder holding `output`. Errors: those of write_gz.
[[nodiscard]] Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& link_root,
                                 const std::filesystem::path& output);

namespace internal {

// The compiled-in texts: the file's name and its bytes.
struct TextFile {
  std::string_view file;
  std::string_view text;
};
[[nodiscard]] std::span<const TextFile> text_files() noexcept;

// One compiled-in text by file name ("head.xml", "audio_track.xml", "group_track.xml",
// "midi_track.xml", "tail.xml", and the clips "audio_clip.xml", "midi_clip.xml",
// "midi_key_track.xml", "midi_note.xml"); empty for any other name.
[[nodiscard]] std::string_view text(std::string_view file) noexcept;

}  // namespace internal
}  // namespace quor_core::als
