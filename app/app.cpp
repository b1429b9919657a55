#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

namespace quor_app {

int run(int /*argc*/, char** /*argv*/) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fputs(
        "Zelv Audio needs a graphical display, and none was found (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set). Start it from a desktop session.\n",
        stderr);
    return 1;
  }
  std::puts("Zelv Audio 0.1.0: the window isn't built yet.");
  return 0;
}

}  // namespace quor_app
