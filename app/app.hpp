// The application's entry: starts Zelv Audio and returns the process's exit status, and the
// pending-document slot that documents opened from the command line or the desktop land in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _GResource GResource;

namespace quor_app {

// Runs the application until it quits. `interface_files` holds the built interface. Exit statuses:
// 0 after a normal quit; 101 when the application context can't be built; 1 when the window
// can't be created ("Zelv failed to start: {}" on standard error), for example with no display.
[[nodiscard]] int run(int argc, char** argv, GResource* interface_files);

// Keeps `path` as the pending document when its file name's extension is "zelvcheck" or
// "zelvspec" (letter case ignored; a name whose only dot is its first character has none),
// replacing an earlier one; anything else is ignored. Thread-safe.
void note_opened_document(std::string_view path);

// Takes the pending document out of its slot; none when there is none.
[[nodiscard]] std::optional<std::string> take_opened_document();

}  // namespace quor_app
