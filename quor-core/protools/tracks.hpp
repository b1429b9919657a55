// Putting a plan's parts into the session open in Pro Tools: the session's track list, one part
// at a time (versions that can't make folders), or all tracks first, in part folders or beside
// the template's folders and auxes, one import for all the audio and the clips placed on their
// tracks, coloured when the palette is known. Also the names and colours they share.
//
//   std::vector<std::string> notes;
//   QUOR_TRY_VOID(ptsl::build_with_folders(host, spec, template_tracks, audio_folder, "CopyAudio",
//                                         chooser, notes, progress));
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/plan.hpp"

namespace quor_core::ptsl {

// One track of the open session; what the server leaves out is empty.
struct TrackInfo {
  std::string id;
  std::string name;
  std::string type;
};

using Rgb = std::array<std::uint8_t, 3>;
using Palette = std::vector<Rgb>;
// The palette index for a part's colour; none leaves the part uncoloured.
using ColourChooser = std::function<std::optional<std::size_t>(lexicon::Group)>;
using Progress = std::function<void(std::string_view)>;

// A group's display name ("Strings and Brass") and its fixed colour.
[[nodiscard]] std::string_view group_label(lexicon::Group group) noexcept;
[[nodiscard]] Rgb group_colour(lexicon::Group group) noexcept;

// The session's tracks, or the call's failure text.
[[nodiscard]] std::expected<std::vector<TrackInfo>, std::string> track_list(Host& host);

// A part name fit for a Pro Tools track: "/", ":", "\" and control characters become "-", white
// space is trimmed, at most 60 characters are kept, and nothing left reads "Track".
[[nodiscard]] std::string pt_name(std::string_view name);

// "#RRGGBB" (either case, any number of "#", white space around, or eight digits whose first two
// are skipped) as red, green and blue; none for anything else.
[[nodiscard]] std::optional<Rgb> hex_rgb(std::string_view text);
// The colours of the texts `hex_rgb` reads, in order; other values are skipped. `places`, when
// given, receives each kept colour's index in `values`.
[[nodiscard]] Palette colour_list_from_json(const json::Value::Array& values,
                                            std::vector<std::size_t>* places = nullptr);
// The palette entry nearest to `colour` by weighted distance, the earlier on a tie; none for an
// empty palette.
[[nodiscard]] std::optional<std::size_t> nearest(const Palette& palette, Rgb colour);

// One part at a time: import onto a new track, then name it. Never fails: a part Pro Tools didn't
// import is listed in a note, and has no track. Gives the number of parts imported.
[[nodiscard]] std::uint64_t build_basic(Host& host, const Spec& spec,
                                        const std::filesystem::path& audio_folder,
                                        std::string_view audio_operation, std::vector<std::string>& notes,
                                        const Progress& progress);

// Tracks first (in folders, or at the template's anchors), one import, clips placed, colours.
// Errors (Message): `fail` for a track that couldn't be made, the import, or a clip that couldn't
// be placed; "Pro Tools has no track for a {}-channel file ({})." The session keeps what was done.
[[nodiscard]] Result<void> build_with_folders(Host& host, const Spec& spec,
                                              const std::vector<TrackInfo>& template_tracks,
                                              const std::filesystem::path& audio_folder,
                                              std::string_view audio_operation, const ColourChooser& chooser,
                                              std::vector<std::string>& notes, const Progress& progress);

// A template track that parts can be placed at: a folder (its parts go to its end) or an aux
// (its parts follow it).
struct Anchor {
  std::string name;
  bool is_folder = true;
};
// For each group, the index of the anchor it is placed at, or none; an anchor serves one group.
// Names fit groups as a DAW template's tracks do (no renamed groups); a folder
// anchor wins over an aux that fits as well, an earlier anchor over a later one.
[[nodiscard]] std::vector<std::optional<std::size_t>> match_anchors(const std::vector<lexicon::Group>& groups,
                                                                    const std::vector<Anchor>& anchors);

}  // namespace quor_core::ptsl
