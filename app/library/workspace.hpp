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

}  // namespace quor_app
