// The workspace commands: showing an item in the file browser and choosing where a session is
// saved.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// reveal: path (text). Shows the item selected in the system's file browser; null. Error:
// "Couldn't show it: {}" when the file browser or the opener fails.
[[nodiscard]] Answer reveal(Call& call);
// default_destination: root (text), fromZip (flag). The folder above `root` when it exists and
// the session does not come from a zip; else the desktop, else home. Error: "Choose where to save
// the session." when neither is there.
[[nodiscard]] Answer default_destination(Call& call);
// can_undo_tidy: root (text). Whether the folder holds a tidy that can be undone; false while tidy
// journals are not kept. Error: the sentence of `checked_path`.
[[nodiscard]] Answer can_undo_tidy(Call& call);

}  // namespace quor_app
