// The application's entry: starts Zelv Audio and returns the process's exit status.
#pragma once

namespace quor_app {

[[nodiscard]] int run(int argc, char** argv);

}  // namespace quor_app
