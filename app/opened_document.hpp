// The pending-document slot that documents opened from the command line or the desktop land in,
// until the interface takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor_app {

// Keeps `path` as the pending document when its file name's extension is "zelvcheck" or
// "zelvspec" (letter case ignored; a name whose only dot is its first character has none),
// replacing an earlier one; anything else is ignored. A relative path is kept joined to the current
// folder (the one the program was started in), as the interface opens full paths only. Thread-safe.
void note_opened_document(std::string_view path);

// Takes the pending document out of its slot; none when there is none.
[[nodiscard]] std::optional<std::string> take_opened_document();

}  // namespace quor_app
