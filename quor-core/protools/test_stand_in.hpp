// A scripted Pro Tools stand-in for tests: "pt_stand_in.py" (python3 with grpcio) run as a child
// process on one scenario, with the scripting port pointed at it while it lives, and what it
// logged read back. Tests only.
//
//   ScriptedProTools server(dir, R"({"version":[2025,6]})");
//   ... build ...
//   EXPECT_EQ(server.order(), "70 55 42 13 0 43 72 123 124 18");
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::ptsl::stand_in {

// The stand-in as a child process running one scenario; the port is pointed at while it lives.
class ScriptedProTools {
 public:
  ScriptedProTools(const temp_dir::TempDir& dir, std::string scenario) : log_(dir / "commands.jsonl") {
    json::Value parsed = *json::parse_value(scenario);
    parsed.set("log", log_.native());
    const std::filesystem::path file = dir.write("scenario.json", json::write_value(parsed));
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    syscmd::Spawn spawn;
    ::posix_spawn_file_actions_adddup2(spawn.actions(), to_child[0], 0);
    ::posix_spawn_file_actions_adddup2(spawn.actions(), from_child[1], 1);
    const auto script = tools::source_dir() / "quor-core/protools/pt_stand_in.py";
    if (auto python = syscmd::system_path("python3")) {
      if (auto pid = spawn.start(*python, {script.native(), file.native()})) pid_ = *pid;
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    output_ = from_child[0];
    if (!line.empty()) internal::set_port_for_tests(static_cast<std::uint16_t>(std::stoi(line)));
    ready_ = !line.empty();
  }
  ~ScriptedProTools() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    internal::set_port_for_tests(0);
    internal::set_opening_wait_for_tests(std::chrono::milliseconds(0));
  }
  ScriptedProTools(const ScriptedProTools&) = delete;
  ScriptedProTools& operator=(const ScriptedProTools&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

  // Blocks until the stand-in says a call of the scenario's "hang_on" command is waiting.
  [[nodiscard]] bool call_is_waiting() const {
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line == "waiting";
  }

  // Every logged line: {"command": N, "request": {...}}, and {"session": {...}} when saved.
  [[nodiscard]] std::vector<json::Value> lines() const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(*json::parse_value(line));
    return out;
  }
  // The command ids received, in order, separated by spaces.
  [[nodiscard]] std::string order() const {
    std::string out;
    for (const auto& line : lines()) {
      if (const auto* command = line.find("command")) {
        out += (out.empty() ? "" : " ") + json::write_value(*command);
      }
    }
    return out;
  }
  // The requests of one command, in order.
  [[nodiscard]] std::vector<json::Value> requests(std::uint64_t command) const {
    std::vector<json::Value> out;
    for (const auto& line : lines()) {
      if (const auto* c = line.find("command"); c != nullptr && *c == json::Value(command)) {
        out.push_back(*line.find("request"));
      }
    }
    return out;
  }
  // The session as saved; null when it never was.
  [[nodiscard]] json::Value saved() const {
    for (const auto& line : lines()) {
      if (const auto* session = line.find("session")) return *session;
    }
    return {};
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ready_ = false;
};

}  // namespace quor_core::ptsl::stand_in
