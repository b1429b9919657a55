// Calling a command without a window: the same dispatcher with a console in place of the window.
// Progress messages go to the error stream, one compact JSON line each; the answer goes to the
// output stream as compact JSON, or its sentence to the error stream. `zelv-cmd` is this over
// the whole command table.
//
//   int status = quor_app::run_headless("default_destination", R"({"root":"/x","fromZip":false})",
//                                       stdout, stderr, std::nullopt);
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"

namespace quor_app {

// The exit statuses of a headless call, for scripts to tell them apart.
inline constexpr int kExitAnswered = 0;
inline constexpr int kExitFailed = 1;    // the command's sentence is on the error stream
inline constexpr int kExitUnusable = 2;  // no such command, or arguments that are no JSON object
inline constexpr int kExitNotBuilt = 3;  // the command's part of Zelv Audio isn't built yet

// Runs one command and waits for its answer. A command that takes a channel and was given none
// gets one. Returns one of the exit statuses above. `data_dir`, when set, is the application-data
// folder.
int run_headless(std::string_view name, std::string_view args_json, std::FILE* out, std::FILE* err,
                 std::optional<std::filesystem::path> data_dir);
// The same over another command table (for tests).
int run_headless(std::span<const Command> table, std::string_view name, std::string_view args_json,
                 std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir);

// Arguments read from standard input or a file are refused beyond this size.
inline constexpr std::size_t kArgumentsCap = 256u * 1024 * 1024;

// Runs every line of `in` as one call, in order, all in one application state, so that a later
// command sees what an earlier one opened or scanned. A line is one JSON object
// {"command": NAME, "args": {...}} ("args" may be left out; nothing else may be in it); lines of
// white space alone are passed over. Each call's answer is one line on `out`, written as soon as
// it is known: {"command":NAME,"status":S,"answer":ANSWER}, or "error":SENTENCE in place of
// "answer" (the statuses are those above; a line that is no such object answers status 2 with
// "command" null, and the sequence goes on). Progress messages go to `err`. Returns
// kExitAnswered when every line answered so, else the status of the first that did not
// (kExitFailed when the worker pool can't start).
int run_lines(std::span<const Command> table, std::FILE* in, std::FILE* out, std::FILE* err,
              std::optional<std::filesystem::path> data_dir);

// What `zelv-cmd --help` prints: how to call it, its exit statuses and data folder, and every
// command of `table` by name with its argument keys in the order they are read ("[key]" may be
// left out). Channel keys are not listed: zelv-cmd supplies the channel itself.
[[nodiscard]] std::string usage_text(std::span<const Command> table);

// zelv-cmd's command line after the program's name: "--help" (or "-h") prints the usage text,
// "--version" the version, "--lines" runs the lines of `in` (`run_lines`), NAME [JSON-ARGUMENTS]
// runs the command. In place of the JSON text, "-" reads it from `in` and "@PATH" from the file
// PATH (for arguments longer than a command line may be), at most kArgumentsCap bytes; arguments
// that can't be read are kExitUnusable with the reason on `err`. Anything else prints a short
// usage line on `err` and returns `kExitUnusable`.
int run_command_line(std::span<const Command> table, std::span<const std::string_view> args, std::FILE* in,
                     std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir);
// The same with the process's standard input as `in`.
int run_command_line(std::span<const Command> table, std::span<const std::string_view> args, std::FILE* out,
                     std::FILE* err, std::optional<std::filesystem::path> data_dir);

}  // namespace quor_app
