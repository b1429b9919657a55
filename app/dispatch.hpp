// The command dispatcher: the one way in for every call from the interface. It finds the command by
// its exact name, reads the command's arguments in the order the command lists them, runs its body
// at once (synchronous commands, on the calling thread) or as a job of the blocking worker pool
// (asynchronous commands, so the main thread never waits on a file), and answers the call exactly
// once with the body's compact JSON or its sentence.
//
//   if (!quor_app::dispatch(app, "scan_folder", R"({"root":"/x","terms":[],"onEvent":{"zelvChannel":3}})",
//                           reply))
//     reply->finish(std::unexpected(quor_app::not_found_text("scan_folder")));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"

namespace quor_app {

enum class Kind : std::uint8_t { Sync, Async };

// Checks one argument before the body runs: nothing, or the shell's argument error naming the
// command and the key.
using ArgCheck = std::expected<void, std::string> (*)(const quor_core::json::Value& args,
                                                      std::string_view command, std::string_view key);

struct Param {
  std::string_view key;
  ArgCheck check = nullptr;
  bool channel = false;   // the interface's channel reference
  bool optional = false;  // the key may be left out
};

// A command's body: runs after every argument has been checked and gives the call's answer.
using Body = Answer (*)(Call& call);

struct Command {
  std::string_view name;  // 6 to 24 bytes
  Kind kind = Kind::Sync;
  std::vector<Param> params;  // in the order they are read
  Body body = nullptr;
};

// Every command of the application, in table order.
[[nodiscard]] std::span<const Command> commands();

// The command named exactly `name` (byte for byte, case-sensitive) in `table`; nullptr for none.
// Names shorter than 6 or longer than 24 bytes name no command.
[[nodiscard]] const Command* find_command(std::span<const Command> table, std::string_view name) noexcept;

// The key of the command's channel argument, when it takes one.
[[nodiscard]] std::optional<std::string_view> channel_key(const Command& command) noexcept;

// Hands one call to its command. False, with `reply` untouched, when `name` is not a command;
// otherwise true, and the call is answered (or will be, by its job) exactly once. `args_json` is
// the JSON object of arguments; an argument holding a NUL character anywhere in its text is
// refused (`quor_core::json::kNulInText`) before the body runs.
bool dispatch(AppHandle& app, std::string_view name, std::string_view args_json, ReplyPtr reply);
// The same over another table (for tests).
bool dispatch(std::span<const Command> table, AppHandle& app, std::string_view name,
              std::string_view args_json, ReplyPtr reply);

// The shell's answer to a name that is no command: "command {} not found".
[[nodiscard]] std::string not_found_text(std::string_view name);

// The answer of a command whose part of the application is not there yet.
inline constexpr std::string_view kNotBuilt = "This part of Zelv Audio isn't built yet.";
[[nodiscard]] Answer not_built(Call& call);

// Argument checks for command tables.
namespace args {

template <class T>
std::expected<void, std::string> need(const quor_core::json::Value& args, std::string_view command,
                                      std::string_view key) {
  auto v = quor_core::json::arg<T>(args, command, key);
  if (!v) return std::unexpected(v.error().display());
  return {};
}

template <class T>
std::expected<void, std::string> maybe(const quor_core::json::Value& args, std::string_view command,
                                       std::string_view key) {
  auto v = quor_core::json::optional_arg<T>(args, command, key);
  if (!v) return std::unexpected(v.error().display());
  return {};
}

// Any JSON value, as long as the key is there.
std::expected<void, std::string> any(const quor_core::json::Value& args, std::string_view command,
                                     std::string_view key);

// A channel reference {"zelvChannel": N} with N positive.
std::expected<void, std::string> channel(const quor_core::json::Value& args, std::string_view command,
                                         std::string_view key);

}  // namespace args

}  // namespace quor_app
