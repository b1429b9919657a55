// The REAPER project of a session build: every audio file on its own track at its position,
// group tracks drawn as folders, a video track, MIDI tracks, and an imported mix's volume, pan,
// mute and solo. The track builders and the quoting are shared with the template writer, so a
// part's track reads the same with or without a template.
//
//   QUOR_TRY_VOID(session::write_rpp(plan, folder / "Song.RPP"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::session {

// Creates `path` (which must not exist), writes the project whole and syncs it. Errors: Io at the
// path (also when it exists already); a partly written file is removed.
[[nodiscard]] Result<void> write_rpp(const build::BuildPlan& plan, const std::filesystem::path& path);

// The project text. Never fails.
[[nodiscard]] std::string rpp_text(const build::BuildPlan& plan);

// A text as one value of a project line: control characters dropped, then wrapped in double
// quotes, single quotes or backquotes, whichever the text lacks (backquotes inside the last kind
// become single quotes).
[[nodiscard]] std::string rpp_quote(std::string_view text);

// A group's colour under the style as a project colour number (0x01RRGGBB).
[[nodiscard]] std::uint32_t rpp_colour(const style::GroupStyle& style, lexicon::Group group);

// Appends one audio track block; `isbus` is the folder line's value ("0 0", "2 -1").
void rpp_audio_track(std::string& out, const build::PlanItem& item, std::uint32_t colour,
                     std::string_view isbus);

// Appends one MIDI track block; `tempo` in beats per minute, followed by `changes` when the project
// has a tempo map.
void rpp_midi_track(std::string& out, const build::PlanMidi& midi, std::uint32_t colour, double tempo,
                    std::span<const midi::TempoChange> changes = {});

}  // namespace quor_core::session
