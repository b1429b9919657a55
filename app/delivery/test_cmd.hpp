// The real zelv-cmd run from a delivery test: its own data folder, stdout and stderr kept apart.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quor_app::delivery::testing {

struct CmdRun {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// zelv-cmd NAME ARGS with `work`/data as its data folder; out.txt and err.txt are left in `work`.
inline CmdRun zelv_cmd(const std::filesystem::path& work, const std::string& name, const std::string& args) {
  namespace fs = std::filesystem;
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-cmd";
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "zelv-cmd";
  const fs::path cmd = fs::exists(beside) ? beside : exe;
  const fs::path out = work / "out.txt", err = work / "err.txt", data = work / "data";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZELV_DATA_DIR", data.c_str(), 1);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execl(cmd.c_str(), cmd.c_str(), name.c_str(), args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return CmdRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace quor_app::delivery::testing
