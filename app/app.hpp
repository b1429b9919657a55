// The application's entry: starts Zelv Audio and returns the process's exit status. Documents
// opened from the command line or the desktop land in app/opened_document.hpp's slot.
#pragma once

typedef struct _GResource GResource;

namespace quor_app {

// Runs the application until it quits. `interface_files` holds the built interface. Exit statuses:
// 0 after a normal quit; 101 when the application context can't be built; 1 when the window
// can't be created ("Zelv failed to start: {}" on standard error), for example with no display.
[[nodiscard]] int run(int argc, char** argv, GResource* interface_files);

}  // namespace quor_app
