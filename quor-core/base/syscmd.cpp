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

extern char** environ;

namespace quor_core::syscmd {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

QuorError fail_at(const fs::path& program, int code) {
  return error::io_error_at(program, error::IoError::from_errno(code));
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Feeds `input` to `to_child` and hands what `from_child` sends to `keep` at the same time, so
// that neither side can stall the other on a full pipe, until the child closes its output. False
// when `keep` refused a piece.
bool exchange(files::Fd& to_child, const files::Fd& from_child, std::string_view input,
              const std::function<bool(std::span<const char>)>& keep) {
  std::size_t written = 0;
  if (input.empty()) to_child = files::Fd();
  char buffer[65536];
  while (true) {
    pollfd fds[2] = {{from_child.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    const nfds_t count = to_child ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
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
        if (!keep(std::span<const char>(buffer, static_cast<std::size_t>(n)))) return false;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return true;
      }
    }
  }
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
  Output output;
  QUOR_TRY(const auto ran, run_streamed(command, input, [&output](std::span<const char> piece) {
             output.standard_output.append(piece.data(), piece.size());
             return true;
           }));
  output.exit_code = ran.exit_code;
  return output;
}

Result<Streamed> run_streamed(const Command& command, std::string_view input,
                              const std::function<bool(std::span<const char>)>& keep) {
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

  Spawn spawn;
  ::posix_spawn_file_actions_adddup2(spawn.actions(), child_in.get(), 0);
  ::posix_spawn_file_actions_adddup2(spawn.actions(), child_out.get(), 1);
  ::posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
  const auto pid = spawn.start(command.program, command.arguments);
  if (!pid) return std::unexpected(fail_at(command.program, pid.error()));
  child_in = files::Fd();
  child_out = files::Fd();

  set_nonblocking(to_child.get());
  set_nonblocking(from_child.get());
  Streamed out;
  out.stopped = !exchange(to_child, from_child, input, keep);
  // Not yet waited for, so the id is still our child's.
  if (out.stopped) ::kill(*pid, SIGKILL);
  to_child = files::Fd();
  from_child = files::Fd();

  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fail_at(command.program, errno));
  }
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

Spawn::Spawn() {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attr_);
  // Threads of ours may block signals; the child starts with none blocked and default handlers.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr_, &none);
  ::posix_spawnattr_setsigdefault(&attr_, &all);
  ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Spawn::~Spawn() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attr_);
}

std::expected<pid_t, int> Spawn::start(const fs::path& program, const std::vector<std::string>& arguments) {
  std::string path = program.native();
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace quor_core::syscmd
