// System tools. A tool is only ever run from the system's own folders ("/usr/bin", "/bin",
// "/usr/sbin", "/sbin") by its absolute path, with an argument list and no shell; the user's
// search path is never consulted. (The HTTP transport through the system `curl` tool, which needs
// the JSON layer, is in release/net.)
//
//   QUOR_TRY(auto tar, syscmd::system_command("tar"));
//   tar.arguments = {"-xzf", archive.native()};
//   QUOR_TRY(auto out, syscmd::run_captured(tar, {}));
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::syscmd {

// The executable a tool name means: the first of /usr/bin, /bin, /usr/sbin and /sbin holding a
// regular file (after following links) of that name. Nothing for a name holding "/" or "\", an
// empty name, or a tool in none of the four folders.
[[nodiscard]] std::optional<std::filesystem::path> system_path(std::string_view name);

// A process to run: an absolute program path and its arguments (without the program itself).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// A command for the tool `system_path` finds. A missing tool is `QuorError::message` saying so;
// it is never run by its bare name.
[[nodiscard]] Result<Command> system_command(std::string_view name);

// What a finished child left.
struct Output {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string standard_output;   // every byte it wrote, as written
};

// Runs `command` with `input` written to its standard input (then closed), collects its standard
// output, discards its standard error and waits for it. The child inherits the environment and
// the working directory. A child that stops reading its input early is not an error; the rest of
// the input is dropped. Errors: Io at the program when it could not be started or waited for.
[[nodiscard]] Result<Output> run_captured(const Command& command, std::string_view input);

// How a child run by `run_streamed` ended.
struct Streamed {
  std::optional<int> exit_code;  // none when a signal ended it (a stopped child included)
  bool stopped = false;          // `keep` refused a piece and the child was ended at once
};

// Runs `command` as `run_captured` does, but hands each piece of its standard output to `keep` as
// it arrives instead of holding it. When `keep` answers false the child is ended at once, so an
// output that never ends is never held whole. Errors: those of `run_captured`.
[[nodiscard]] Result<Streamed> run_streamed(const Command& command, std::string_view input,
                                            const std::function<bool(std::span<const char>)>& keep);

// The start of a child process shared by everything that runs one: the file actions the caller
// adds to (standard streams, closes), and attributes that give the child no blocked signal and
// every handler at its default, whatever threads of ours had blocked or ignored.
class Spawn {
 public:
  Spawn();
  ~Spawn();
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  [[nodiscard]] posix_spawn_file_actions_t* actions() noexcept { return &actions_; }

  // Starts `program` (an absolute path) with `arguments` and the current environment. The
  // child's id, or the error number when it could not be started.
  [[nodiscard]] std::expected<pid_t, int> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace quor_core::syscmd
