// What the benchmarks that compare with reference tools share: running a system tool quietly
// (through the engine's one process start) and making their input files once into a folder under
// the temporary folder. Temporary folders of a single run are `temp_dir::TempDir`.
//
//   static const fs::path dir = fs::temp_directory_path() / "zelv-bench-decode";
//   static std::once_flag once;
//   std::call_once(once, [] { zelv_bench::make_once(dir, [] { return zelv_bench::run_quiet({...}); }); });
#pragma once

#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quor-core/base/syscmd.hpp"

namespace zelv_bench {

// Runs `command` with its output and errors thrown away; true when it ran and exited with 0.
inline bool run_quiet(const quor_core::syscmd::Command& command) {
  quor_core::syscmd::Spawn spawn;
  ::posix_spawn_file_actions_addopen(spawn.actions(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
  const auto pid = spawn.start(command.program, command.arguments);
  int status = 0;
  return pid && ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same for the system tool `args[0]` with the other arguments.
inline bool run_quiet(std::vector<std::string> args) {
  if (args.empty()) return false;
  auto command = quor_core::syscmd::system_command(args.front());
  if (!command) return false;
  command->arguments.assign(args.begin() + 1, args.end());
  return run_quiet(*command);
}

// Makes `dir` and fills it with `make` unless an earlier run left its "done" marker there; the
// marker is left only when `make` succeeds, so a failed run is made again next time.
inline void make_once(const std::filesystem::path& dir, const std::function<bool()>& make) {
  std::filesystem::create_directories(dir);
  if (std::filesystem::exists(dir / "done")) return;
  if (make()) run_quiet({"touch", (dir / "done").string()});
}

}  // namespace zelv_bench
