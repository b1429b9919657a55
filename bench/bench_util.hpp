// What the benchmarks that compare with reference tools share: running a tool quietly and making
// their input files once into a folder under the temporary folder.
//
//   static const fs::path dir = fs::temp_directory_path() / "zelv-bench-decode";
//   static std::once_flag once;
//   std::call_once(once, [] { zelv_bench::make_once(dir, [] { return zelv_bench::run_quiet({...}); }); });
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace zelv_bench {

// Runs `args` (the first found on PATH) with its output thrown away; true when it ran and
// exited with 0.
inline bool run_quiet(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes `dir` and fills it with `make` unless an earlier run left its "done" marker there; the
// marker is left only when `make` succeeds, so a failed run is made again next time.
inline void make_once(const std::filesystem::path& dir, const std::function<bool()>& make) {
  std::filesystem::create_directories(dir);
  if (std::filesystem::exists(dir / "done")) return;
  if (make()) run_quiet({"touch", (dir / "done").string()});
}

}  // namespace zelv_bench
