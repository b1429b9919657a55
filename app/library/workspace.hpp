// The workspace commands: showing an item in the file browser and choosing where a session is
// saved.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quor_app {

// reveal: path (text). Shows the item selected in the system's file browser; null. Error:
// "Couldn't show it: {}" when the file browser or the opener fails.
[[nodiscard]] Answer reveal(Call& call);
// default_destination: root (text), fromZip (flag). The folder above `root` when it exists and
// the session does not come from a zip; else the desktop, else home. Error: "Choose where to save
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

}  // namespace quor_app
