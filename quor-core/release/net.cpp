#include "quor-core/release/net.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"

namespace quor_core::reports {
namespace {

std::string user_agent() { return fmt::format("ZelvAudio/{}", version::kNumber); }

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

// A status code as curl writes it: decimal digits, one leading "+" allowed, 1 to 65535.
std::optional<std::uint16_t> status_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Writes what the child still takes of `input` without waiting; the end is closed once all of it
// went, or when the child stopped reading (its business).
void feed(files::Fd& to_child, std::string_view input, std::size_t& written) {
  const ssize_t n =
      ::send(to_child.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) written += static_cast<std::size_t>(n);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) to_child = files::Fd();
}

// Passes the child's output to `keep` until it ends; false when `keep` refused a piece or the
// output could not be read.
bool exchange(files::Fd& to_child, const files::Fd& from_child, std::string_view input,
              const std::function<bool(std::span<const char>)>& keep) {
  std::size_t written = 0;
  if (input.empty()) to_child = files::Fd();
  std::array<char, 65536> buffer{};
  for (;;) {
    pollfd fds[2] = {{from_child.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    if (::poll(fds, to_child ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (to_child && fds[1].revents != 0) feed(to_child, input, written);
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(from_child.get(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return n == 0;
    if (!keep(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace

CurlRun run_curl(const syscmd::Command& curl, std::string_view input,
                 const std::function<bool(std::span<const char>)>& keep) {
  // A socket for the input, so that a child that stops reading never raises SIGPIPE here.
  int in[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return {};
  files::Fd to_child(in[0]);
  files::Fd child_in(in[1]);
  ::shutdown(to_child.get(), SHUT_RD);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  files::Fd from_child(out[0]);
  files::Fd child_out(out[1]);
  syscmd::Spawn spawn;
  ::posix_spawn_file_actions_adddup2(spawn.actions(), child_in.get(), 0);
  ::posix_spawn_file_actions_adddup2(spawn.actions(), child_out.get(), 1);
  ::posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
  const auto pid = spawn.start(curl.program, curl.arguments);
  child_in = files::Fd();
  child_out = files::Fd();
  if (!pid) return {};

  const bool whole = exchange(to_child, from_child, input, keep);
  // Not yet waited for, so the id is still our child's.
  if (!whole) ::kill(*pid, SIGKILL);
  to_child = files::Fd();
  from_child = files::Fd();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (!whole) return {CurlRun::End::Stopped};
  if (!WIFEXITED(status)) return {};
  return {CurlRun::End::Exited, WEXITSTATUS(status)};
}

NetAnswer CurlNet::get(std::string_view path) const { return request(path, nullptr); }

NetAnswer CurlNet::post(std::string_view path, const json::Value& body) const {
  const std::string text = json::write_value(body);
  return request(path, &text);
}

NetAnswer CurlNet::request(std::string_view path, const std::string* json) const {
  auto command = syscmd::system_command("curl");
  if (!command) return std::unexpected(NetError::no_response());
  command->arguments = internal::curl_arguments(base_, path, json != nullptr, settings_);
  // The body, then a line feed and the status code of at most five digits.
  constexpr std::size_t kMaxOutput = kMaxReplyBytes + 6;
  std::string output;
  const CurlRun run = run_curl(*command, json != nullptr ? std::string_view(*json) : std::string_view{},
                               [&](std::span<const char> piece) {
                                 if (output.size() + piece.size() > kMaxOutput) return false;
                                 output.append(piece.data(), piece.size());
                                 return true;
                               });
  if (run.end != CurlRun::End::Exited) return std::unexpected(NetError::no_response());
  return internal::read_curl_output(run.exit_code, output);
}

namespace internal {

std::vector<std::string> curl_arguments(std::string_view base, std::string_view path, bool post,
                                        const CurlSettings& settings) {
  // "-q" must come first to keep curl from reading a configuration file of the user's.
  std::vector<std::string> args = {"-q",         "--proto",
                                   "=https",     "--proto-redir",
                                   "=https",     "-sS",
                                   "--max-time", std::to_string(settings.max_seconds),
                                   "-w",         "\n%{http_code}",
                                   "-A",         user_agent()};
  if (settings.ca_file) {
    args.emplace_back("--cacert");
    args.push_back(settings.ca_file->native());
  }
  if (post) {
    for (const char* a : {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-"}) {
      args.emplace_back(a);
    }
  }
  args.push_back(fmt::format("{}{}", base, path));
  return args;
}

NetAnswer read_curl_output(std::optional<int> exit_code, std::string_view standard_output) {
  const std::string text = quor_core::text::lossy_utf8(standard_output);
  const std::size_t last = text.rfind('\n');
  std::string body = last == std::string::npos ? std::string() : text.substr(0, last);
  const std::string_view status_text =
      last == std::string::npos ? std::string_view(text) : std::string_view(text).substr(last + 1);
  if (exit_code != 0) return std::unexpected(NetError::no_response());
  const auto code = status_code(trim_ascii(status_text));
  if (!code) return std::unexpected(NetError::no_response());
  // Whitespace around the value is allowed; anything that is not one JSON value counts as null.
  auto value = json::parse_value(body);
  json::Value read = value ? std::move(*value) : json::Value();
  if (*code >= 200 && *code <= 299) return read;
  return std::unexpected(NetError::with_status(*code, std::move(read)));
}

}  // namespace internal
}  // namespace quor_core::reports
