// Calling a command without a window: the same dispatcher with a console in place of the window.
// Progress messages go to the error stream, one compact JSON line each; the answer goes to the
// output stream as compact JSON, or its sentence to the error stream.
//
//   int status = quor_app::run_headless("default_destination", R"({"root":"/x","fromZip":false})",
//                                       stdout, stderr, std::nullopt);
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/dispatch.hpp"

namespace quor_app {

// Runs one command and waits for its answer. A command that takes a channel and was given none
// gets one. Returns 0 on success, 1 when the command failed (its sentence on `err`), 2 when the
// name is no command or the arguments are not a JSON object. `data_dir`, when set, is the
// application-data folder.
int run_headless(std::string_view name, std::string_view args_json, std::FILE* out, std::FILE* err,
                 std::optional<std::filesystem::path> data_dir);
// The same over another command table (for tests).
int run_headless(std::span<const Command> table, std::string_view name, std::string_view args_json,
                 std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir);

}  // namespace quor_app
