#include "quor-core/base/syscmd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"

extern char** environ;

namespace quor_core::syscmd {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
constexpr std::string_view kUserAgent = "ZelvAudio/0.1.0";

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

QuorError fail_at(const fs::path& program, int code) {
  return error::io_error_at(program, error::IoError::from_errno(code));
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Feeds `input` to `to_child` and drains `from_child` at the same time, so that neither side
// can stall the other on a full pipe, until the child closes its output.
void exchange(files::Fd& to_child, const files::Fd& from_child, std::string_view input, std::string& out) {
  std::size_t written = 0;
  if (input.empty()) to_child = files::Fd();
  char buffer[16384];
  while (true) {
    pollfd fds[2] = {{from_child.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    const nfds_t count = to_child ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (to_child && fds[1].revents != 0) {
      const ssize_t n =
          ::send(to_child.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that stopped reading gets no more input; that is its business.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) to_child = files::Fd();
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return;
      }
    }
  }
}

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

}  // namespace

std::optional<fs::path> system_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  for (const char* folder : kSystemFolders) {
    fs::path candidate = fs::path(folder) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

Result<Command> system_command(std::string_view name) {
  if (auto found = system_path(name)) return Command{std::move(*found), {}};
  return std::unexpected(QuorError::message(
      fmt::format("Zelv couldn't find the system tool {} in /usr/bin, /bin, /usr/sbin or /sbin. Install "
                  "it, then try again.",
                  name)));
}

Result<Output> run_captured(const Command& command, std::string_view input) {
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    return std::unexpected(fail_at(command.program, errno));
  }
  files::Fd to_child(in_pair[0]);
  files::Fd child_in(in_pair[1]);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(fail_at(command.program, errno));
  files::Fd from_child(out_pipe[0]);
  files::Fd child_out(out_pipe[1]);
  // The child reads until end of input; our end must not be able to write back to us.
  ::shutdown(to_child.get(), SHUT_RD);

  std::string program = command.program.native();
  std::vector<std::string> arguments = command.arguments;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  ::posix_spawn_file_actions_adddup2(&setup.actions, child_in.get(), 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, child_out.get(), 1);
  ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Threads of ours may block signals; the child starts with none blocked and default handlers.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(fail_at(command.program, rc));
  child_in = files::Fd();
  child_out = files::Fd();

  set_nonblocking(to_child.get());
  set_nonblocking(from_child.get());
  Output output;
  exchange(to_child, from_child, input, output.standard_output);
  to_child = files::Fd();
  from_child = files::Fd();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fail_at(command.program, errno));
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

NetAnswer CurlNet::get(std::string_view path) const { return request(path, nullptr); }

NetAnswer CurlNet::post(std::string_view path, const json::Value& body) const {
  const std::string text = json::write_value(body);
  return request(path, &text);
}

NetAnswer CurlNet::request(std::string_view path, const std::string* json) const {
  auto command = system_command("curl");
  if (!command) return std::unexpected(NetError::no_response());
  command->arguments = internal::curl_arguments(base_, path, json != nullptr, settings_);
  auto output = run_captured(*command, json != nullptr ? std::string_view(*json) : std::string_view{});
  if (!output) return std::unexpected(NetError::no_response());
  return internal::read_curl_output(output->exit_code, output->standard_output);
}

namespace internal {

std::vector<std::string> curl_arguments(std::string_view base, std::string_view path, bool post,
                                        const CurlSettings& settings) {
  // "-q" must come first to keep curl from reading a configuration file of the user's.
  std::vector<std::string> args = {
      "-q",         "--proto", "=https", "--proto-redir",  "=https", "-sS",
      "--max-time", "12",      "-w",     "\n%{http_code}", "-A",     std::string(kUserAgent)};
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
}  // namespace quor_core::syscmd
