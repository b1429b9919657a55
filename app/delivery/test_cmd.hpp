// The real zelv-cmd run from a delivery test: its own data folder, stdout and stderr kept apart.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::delivery::testing {

struct CmdRun {
  int status = -1;
  std::string out, err;
};

// zelv-cmd with the arguments `argv` (after the program's name) and `work`/data as its data
// folder; out.txt and err.txt are left in `work`. With `input`, that file is its standard input.
// With `max_bytes`, its files are capped there, so that a write past the cap fails as on a full
// drive (the signal that would end the process is ignored, and the write reports the error).
inline CmdRun zelv_cmd_argv(const std::filesystem::path& work, const std::vector<std::string>& argv,
                            const std::optional<std::filesystem::path>& input = std::nullopt,
                            std::optional<rlim_t> max_bytes = std::nullopt) {
  namespace fs = std::filesystem;
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zelv-cmd";
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "zelv-cmd";
  const fs::path cmd = fs::exists(beside) ? beside : exe;
  const fs::path out = work / "out.txt", err = work / "err.txt", data = work / "data";
  std::vector<char*> args{const_cast<char*>(cmd.c_str())};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ZELV_DATA_DIR", data.c_str(), 1);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (input) ::dup2(::open(input->c_str(), O_RDONLY), 0);
    if (max_bytes) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit cap{*max_bytes, *max_bytes};
      ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ::execv(cmd.c_str(), args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return CmdRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, quor_core::read_back::text(out),
                quor_core::read_back::text(err)};
}

// zelv-cmd NAME ARGS, as above.
inline CmdRun zelv_cmd(const std::filesystem::path& work, const std::string& name, const std::string& args,
                       std::optional<rlim_t> max_bytes = std::nullopt) {
  return zelv_cmd_argv(work, {name, args}, std::nullopt, max_bytes);
}

// A specification most command tests check against: 48 kHz only, so a 44.1 kHz file fails it.
constexpr const char* kMasters =
    R"({"zelvspec":1,"name":"Library masters","revision":3,"audio":{"sampleRates":[48000]}})";

inline std::string as_json(const std::filesystem::path& p) { return *quor_core::json::write(p.string()); }

// A fresh folder with a "Delivery" in it, zelv-cmd run with its own data folder there, and what
// the commands left in the audit log.
class CommandFolder : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir work;
  std::filesystem::path dir = std::filesystem::canonical(work.path());
  std::filesystem::path root = dir / "Delivery";
  void SetUp() override { std::filesystem::create_directories(root); }

  void wav(const std::string& rel, std::uint32_t rate = 48000) {
    namespace wf = quor_core::wav_fixture;
    wf::write_wav(root / rel, {.rate = rate, .channels = 2, .bits = 24}, wf::sine(rate, 2, 2.0, 440, 0.25));
  }
  CmdRun run(const std::string& name, const std::string& args) { return zelv_cmd(dir, name, args); }
  std::vector<quor_core::audit::AuditEntry> audit() {
    std::vector<quor_core::audit::AuditEntry> out;
    std::ifstream in(dir / "data" / std::string(quor_core::audit::kLogName));
    for (std::string line; std::getline(in, line);)
      if (auto e = quor_core::json::read_text<quor_core::audit::AuditEntry>(line)) out.push_back(*e);
    return out;
  }
  quor_core::delivery::DeliveryReport check(const std::string& spec_json) {
    auto r = run("delivery_check", fmt::format(R"({{"root":{},"spec":{}}})", as_json(root), spec_json));
    EXPECT_EQ(r.status, 0) << r.err;
    auto report = quor_core::json::read_text<quor_core::delivery::DeliveryReport>(r.out);
    EXPECT_TRUE(report) << r.out.substr(0, 300);
    return report ? *report : quor_core::delivery::DeliveryReport{};
  }
};

}  // namespace quor_app::delivery::testing
