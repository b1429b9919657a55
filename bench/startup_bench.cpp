// Time to the first drawn page: from starting zelv-audio to the page reporting its first frame
// on screen (the moment its window appears). Needs a display and a session bus; run it as
//   xvfb-run -a dbus-run-session -- build/bench/zelv-bench --benchmark_filter=FirstDrawnPage
// Each start uses the same private profile folders, so all but the first find them made, as a
// user's start does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace bench_startup {

namespace fs = std::filesystem;

fs::path app_path() {
  if (const char* app = std::getenv("ZELV_APP"); app != nullptr && *app == '/') return app;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-audio";
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Starts the app with its output on a pipe; waits for its "first frame drawn" line; answers the
// time that took, or a negative time when the line never came.
double one_start(const fs::path& app, const fs::path& home) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("XDG_CONFIG_HOME="))
      continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("ZELV_REPORT_FIRST_FRAME=1");
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = app.string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string seen;
  double seconds = -1;
  const auto deadline = start + std::chrono::seconds(30);
  while (seen.find("first frame drawn\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  if (seen.find("first frame drawn\n") != std::string::npos)
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  else
    ::kill(pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds;
}

void FirstDrawnPage(benchmark::State& state) {
  const fs::path app = app_path();
  if (!fs::exists(app)) {
    state.SkipWithError("zelv-audio is not built (or set ZELV_APP)");
    return;
  }
  if (!has_display()) {
    state.SkipWithError("needs a display: run under xvfb-run -a dbus-run-session --");
    return;
  }
  const fs::path home = fs::temp_directory_path() / "zelv-bench-startup";
  fs::create_directories(home);
  for (auto _ : state) {
    const double seconds = one_start(app, home);
    if (seconds < 0) {
      state.SkipWithError("the app ended or hung without drawing its page");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(FirstDrawnPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace bench_startup
