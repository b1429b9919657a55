// The reference tools tests and benchmarks compare with (sox, ffmpeg, ffprobe, flac, lame,
// mediainfo, python3 with numpy and mutagen, b3sum, openssl): finding them, running them without
// a shell, and what a test does when one is missing. Locally a missing tool skips the test; under
// CI (the environment has CI=true) it fails it, so that a machine without the tools can never
// pass by skipping. Header-only; included by tests and benchmarks alone.
//
//   QUOR_NEED_TOOLS("sox", "ffprobe");                 // first thing in a test or its SetUp
//   auto ran = tools::run("ffprobe", {"-v", "error", path.native()});
//   ASSERT_TRUE(ran.ok()) << ran.out;
#pragma once

#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::tools {

// True when the environment says this is a CI run (CI=true, any case).
[[nodiscard]] inline bool in_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  return text::ascii_iequal(ci, "true") || std::string_view(ci) == "1";
}

// Whether the tool is installed in the system's own folders (where the engine runs tools from).
[[nodiscard]] inline bool have(std::string_view name) { return syscmd::system_path(name).has_value(); }

// The source tree, for tests that read the project's own files. CTest says where it is in the
// environment, so that the build carries no absolute path and a cached build serves any clone;
// run by hand, a test finds it in the CMakeCache.txt of the build tree it was built in.
[[nodiscard]] inline std::filesystem::path source_dir() {
  if (const char* env = std::getenv("ZELV_SOURCE_DIR"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !ec && !dir.empty(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    for (std::string line; cache && std::getline(cache, line);) {
      constexpr std::string_view kKey = "ZelvAudio_SOURCE_DIR:STATIC=";
      if (line.starts_with(kKey)) return line.substr(kKey.size());
    }
    if (dir == dir.root_path()) break;
  }
  return {};
}

// The outside judges (reference readers, schemas and their example files) kept in
// "shared/judges" beside the project, or beside the folder that holds a worktree of it; empty
// when there are none.
[[nodiscard]] inline std::filesystem::path judges_dir() {
  for (auto dir = source_dir(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::is_directory(dir.parent_path() / "shared/judges"))
      return dir.parent_path() / "shared/judges";
  }
  return {};
}

// The tools of `names` that are not installed, joined by ", "; empty when all are.
[[nodiscard]] inline std::string missing(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (have(name)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// What a run left: the exit code (none when the tool could not run or a signal ended it) and
// everything it wrote to its standard output.
struct Ran {
  std::optional<int> exit_code;
  std::string out;
  [[nodiscard]] bool ok() const noexcept { return exit_code == 0; }
};

// Runs a system tool with `arguments` and `input` on its standard input; its standard error is
// discarded. A missing tool gives a Ran without an exit code.
[[nodiscard]] inline Ran run(std::string_view tool, std::vector<std::string> arguments,
                             std::string_view input = {}) {
  auto command = syscmd::system_command(tool);
  if (!command) return {};
  command->arguments = std::move(arguments);
  auto output = syscmd::run_captured(*command, input);
  if (!output) return {};
  return {output->exit_code, std::move(output->standard_output)};
}

// `source` encoded by ffmpeg with the `codec` options into `out` (made or replaced); true when
// ffmpeg ran and exited with 0.
[[nodiscard]] inline bool encode(const std::filesystem::path& source, const std::filesystem::path& out,
                                 const std::vector<std::string>& codec) {
  std::vector<std::string> args{"-y", "-v", "error", "-i", source.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  return run("ffmpeg", std::move(args)).ok();
}

// Runs a system tool with both its outputs written to `log` (made or replaced), for tools that
// report on their standard error or whose output is large; true when it ran and exited with 0.
[[nodiscard]] inline bool run_logged(std::string_view tool, const std::vector<std::string>& arguments,
                                     const std::filesystem::path& log) {
  auto command = syscmd::system_command(tool);
  if (!command) return false;
  syscmd::Spawn spawn;
  ::posix_spawn_file_actions_addopen(spawn.actions(), 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(spawn.actions(), 1, 2);
  const auto pid = spawn.start(command->program, arguments);
  int status = 0;
  return pid && ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What xmllint's HTML parser reports wrong with the page at `page`, a line each, or nothing when
// xmllint didn't run. The parser knows HTML 4 only: HTML5's main, header and footer come out as
// unknown tags and are passed over; anything else (an unclosed or misnested element, a stray end
// tag, a broken attribute) is kept. Its log is left beside the page.
[[nodiscard]] inline std::optional<std::string> html_problems(const std::filesystem::path& page) {
  const std::filesystem::path log = page.native() + ".lint.log";
  if (!run_logged("xmllint", {"--html", "--noout", page.native()}, log)) return std::nullopt;
  std::ifstream in(log);
  std::string problems;
  for (std::string line; std::getline(in, line);) {
    if (line.find("HTML parser error") == std::string::npos) continue;
    const bool html5 = line.ends_with("Tag main invalid") || line.ends_with("Tag header invalid") ||
                       line.ends_with("Tag footer invalid");
    if (!html5) problems += line + "\n";
  }
  return problems;
}

// Whether the system python3 can import every module of `modules` (numpy, mutagen, ...).
[[nodiscard]] inline bool have_python_modules(std::initializer_list<std::string_view> modules) {
  std::string script = "import sys";
  for (std::string_view module : modules) script += "\nimport " + std::string(module);
  return run("python3", {"-c", script}).ok();
}

}  // namespace quor_core::tools

// Stops the test (or the suite, in SetUpTestSuite) when a reference tool is missing: a skip
// locally, a failure under CI. Needs gtest, so only tests use it.
#define QUOR_NEED_TOOLS(...)                                                             \
  if (const std::string quor_missing_tools = ::quor_core::tools::missing({__VA_ARGS__}); \
      !quor_missing_tools.empty()) {                                                     \
    if (::quor_core::tools::in_ci()) {                                                   \
      FAIL() << "reference tools missing under CI: " << quor_missing_tools;              \
    } else {                                                                             \
      GTEST_SKIP() << "reference tools missing: " << quor_missing_tools;                 \
    }                                                                                    \
  }

// The same for a condition the test finds out itself (a Python module, a tool's feature).
#define QUOR_NEED(condition, what)             \
  if (!(condition)) {                          \
    if (::quor_core::tools::in_ci()) {         \
      FAIL() << "needed under CI: " << (what); \
    } else {                                   \
      GTEST_SKIP() << "needed: " << (what);    \
    }                                          \
  }
