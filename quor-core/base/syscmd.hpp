// System tools and the HTTP transport. A tool is only ever run from the system's own folders
// ("/usr/bin", "/bin", "/usr/sbin", "/sbin") by its absolute path, with an argument list and no
// shell; the user's search path is never consulted. HTTP requests go through the system `curl`
// tool, which reads no configuration file of the user's and speaks https only.
//
//   QUOR_TRY(auto tar, syscmd::system_command("tar"));
//   tar.arguments = {"-xzf", archive.native()};
//   QUOR_TRY(auto out, syscmd::run_captured(tar, {}));
//
//   syscmd::CurlNet net("https://reports.example");
//   auto answer = net.post("/v1/report/daw", R"({"a":1})");
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/value.hpp"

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

// Why a request has no successful answer.
struct NetError {
  enum class Kind : std::uint8_t { NoResponse, Status };
  Kind kind = Kind::NoResponse;
  std::uint16_t status = 0;  // Status only: the HTTP status code
  json::Value body;          // Status only: the response body (null when it is not JSON)

  [[nodiscard]] static NetError no_response() { return {}; }
  [[nodiscard]] static NetError with_status(std::uint16_t code, json::Value body) {
    return {Kind::Status, code, std::move(body)};
  }
};

// A successful (2xx) answer's body, or why there is none. A body that is not one JSON value
// (an empty one included) reads as JSON null.
using NetAnswer = std::expected<json::Value, NetError>;

// The HTTP transport of the problem reports.
class Net {
 public:
  virtual ~Net() = default;
  // GET of base address + path.
  [[nodiscard]] virtual NetAnswer get(std::string_view path) const = 0;
  // POST of `body`, written as compact JSON, to base address + path.
  [[nodiscard]] virtual NetAnswer post(std::string_view path, const json::Value& body) const = 0;
};

// How curl is told to trust the server.
struct CurlSettings {
  // A file of certificates to trust instead of the system's (a test server's own certificate).
  std::optional<std::filesystem::path> ca_file;
};

// `Net` through the system curl: one process per request, at most 12 seconds each, never
// retried. Holds no state besides its settings; usable from several threads at once.
class CurlNet final : public Net {
 public:
  // `base`: scheme, host and any path prefix; request paths are appended to it as they are.
  explicit CurlNet(std::string base, CurlSettings settings = {})
      : base_(std::move(base)), settings_(std::move(settings)) {}

  [[nodiscard]] NetAnswer get(std::string_view path) const override;
  [[nodiscard]] NetAnswer post(std::string_view path, const json::Value& body) const override;

 private:
  [[nodiscard]] NetAnswer request(std::string_view path, const std::string* json) const;

  std::string base_;
  CurlSettings settings_;
};

namespace internal {

// The arguments curl is given for one request, the URL last.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view base, std::string_view path, bool post,
                                                      const CurlSettings& settings);

// The answer that curl's exit code and standard output (body, a line feed, the status code)
// stand for.
[[nodiscard]] NetAnswer read_curl_output(std::optional<int> exit_code, std::string_view standard_output);

}  // namespace internal
}  // namespace quor_core::syscmd
