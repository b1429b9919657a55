// The demo folder for the guided tour, made once in the app's data folder and found again.
#pragma once

#include "app/call.hpp"

namespace quor_app {

// sample_project: no arguments. Makes the demo project in the data folder when it isn't there and
// answers its path as a JSON string (invalid UTF-8 shown as U+FFFD). Errors: "Couldn't find the
// app's data folder: {}", the system's text when the data folder can't be made, the sentence of
// the demo's making (a folder of that name Zelv didn't make is left alone).
[[nodiscard]] Answer sample_project(Call& call);

}  // namespace quor_app
