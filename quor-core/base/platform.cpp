/*
 * Answers questions about the host (time, user folders, os-release values, usable memory),
 * classifies a file by its first bytes, and hands targets to the desktop's opening tools. Parsing
 * is kept apart from reading, so the parsers work on plain text while thin callers fetch the
 * files. Opening runs in two steps: a `Launch` is built from a checked argument, then spawned,
 * with a detached thread collecting the child. Only the watched start waits for that thread,
 * through a shared `ChildEnd`, and turns an early failure into an error message.
 */
#include "quor-core/base/platform.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::platform {
namespace fs = std::filesystem;

std::int64_t now_unix() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0, so callers never see a negative time.
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Fixed signatures are tested before the line scan, so a script that contains a launcher heading
// still counts as a script. Whatever matches nothing, empty input included, is a Document.
Starts how_it_starts(std::string_view head) noexcept {
  if (head.starts_with("\x7f"
                       "ELF"))
    return Starts::CompiledProgram;
  if (head.starts_with("#!")) return Starts::Script;
  // The four bytes at 0x3c to 0x3f hold the little-endian offset of the second signature, hence
  // the minimum of 0x40 bytes. Bytes 80 00 00 00 give offset 128, so `head` must hold at least 132
  // bytes to match.
  if (head.starts_with("MZ") && head.size() >= 0x40) {
    const auto at = static_cast<std::size_t>(static_cast<unsigned char>(head[0x3c])) |
                    static_cast<std::size_t>(static_cast<unsigned char>(head[0x3d])) << 8 |
                    static_cast<std::size_t>(static_cast<unsigned char>(head[0x3e])) << 16 |
                    static_cast<std::size_t>(static_cast<unsigned char>(head[0x3f])) << 24;
    // Subtracting from the size can't wrap, because it is at least 0x40 here. The explicit length
    // 4 keeps the two zero bytes in the comparison.
    if (at <= head.size() - 4 && head.substr(at, 4) == std::string_view("PE\0\0", 4))
      return Starts::WindowsProgram;
  }
  std::size_t start = 0;
  // Every line in `head` is tried, not just the first, since comments or blank lines may precede
  // the heading. A last line without a newline ends at the size, which puts `start` past the end
  // and stops the loop.
  while (start < head.size()) {
    const auto end = std::min(head.find('\n', start), head.size());
    const std::string_view line = text::trim_white_space(head.substr(start, end - start));
    if (line == "[Desktop Entry]" || line == "[KDE Desktop Entry]") return Starts::DesktopLauncher;
    start = end + 1;
  }
  return Starts::Document;
}
namespace {

constexpr std::string_view kAppFolder = "Zelv Audio";
constexpr std::string_view kNoHome = "no home folder is set for this user";

// An environment variable that names an absolute path; relative and empty settings are
// ignored, as the base-directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The variable wins if it holds an absolute path; otherwise the folder is built below HOME. With
// HOME=/home/u and no XDG_CACHE_HOME, the cache goes below /home/u/.cache. The path is only
// computed here, not created.
Result<fs::path> user_folder(const char* variable, const char* fallback_below_home) {
  if (auto set = absolute_env(variable)) return *set / kAppFolder;
  auto home = absolute_env("HOME");
  if (!home) return std::unexpected(QuorError::message(std::string(kNoHome)));
  return *home / fallback_below_home / kAppFolder;
}

// The result is a view into `text`, so it must not outlive the buffer behind it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// An os-release value: shell-like quoting with the escapes the format allows.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A quote may open anywhere in the value, and the quoted and bare pieces are joined: ab"c d"
    // gives abc d. Inside one kind of quote the other kind is an ordinary character.
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote != '\'' && c == '\\' && i + 1 < value.size()) {
      // Takes the next character literally, so an escaped quote doesn't close the string. Within
      // single quotes, or as the very last character, a backslash is kept as it is.
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// Any read error becomes an empty optional, so callers treat an unreadable file like an absent
// one.
std::optional<std::string> read_small_text(const fs::path& path) {
  auto text = files::read_text(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Opening tools are found where every system tool is: never through the user's search path.
Result<fs::path> tool(std::string_view name) {
  QUOR_TRY(syscmd::Command command, syscmd::system_command(name));
  return std::move(command.program);
}

// A leading dash would be taken by the tool as an option, and a zero byte would end the argument
// early, since program arguments are C strings.
bool unsafe_argument(std::string_view text) {
  return text.empty() || text.front() == '-' || text.find('\0') != std::string_view::npos;
}

}  // namespace

Result<fs::path> app_data_dir() { return user_folder("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> cache_dir() { return user_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> parse_os_release_version(std::string_view text) {
  return parse_os_release(text, "VERSION_ID");
}

std::optional<std::string> parse_os_release(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The character right after the key must be '=', so the key VERSION doesn't match a VERSION_ID
    // line. The size test comes first to keep that index in range.
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != '=') continue;
    std::string value = unquote(line.substr(key.size() + 1));
    // A later assignment wins, as it would when the file is sourced.
    found = value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
  }
  return found;
}

std::optional<std::string> system_version() { return os_release("VERSION_ID"); }

std::optional<std::string> system_name() { return os_release("NAME"); }

std::optional<std::string> os_release(std::string_view key) {
  // The first file that can be read decides, even if it lacks the key; the second is a fallback
  // for an unreadable first one, not a supplement.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_small_text(path)) return parse_os_release(*text, key);
  }
  return std::nullopt;
}

// The whole trimmed text must be one decimal number that fits 64 bits. "4096\n" gives 4096, while
// "max", "12kB" and an overflowing number all give no limit.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text) {
  text = trim(text);
  if (text.empty() || text == "max") return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lists the limit files of the process's groups and of all their ancestors, because a parent's
// limit binds its children too. For "0::/a/b" the order is a/b/memory.max, a/memory.max, then
// memory.max directly in `mount`.
std::vector<fs::path> internal::memory_limit_files(std::string_view proc_cgroup, const fs::path& mount) {
  std::vector<fs::path> out;
  auto add_chain = [&](const fs::path& base, std::string_view group, const char* file) {
    fs::path dir = base;
    std::vector<fs::path> chain{dir / file};
    for (const auto& part : fs::path(group).relative_path()) {
      // Dropping ".." keeps the built paths below `base`.
      if (part.empty() || part == "." || part == "..") continue;
      dir /= part;
      chain.push_back(dir / file);
    }
    out.insert(out.end(), chain.rbegin(), chain.rend());
  };
  while (!proc_cgroup.empty()) {
    const auto end = proc_cgroup.find('\n');
    const std::string_view line = trim(proc_cgroup.substr(0, end));
    proc_cgroup = end == std::string_view::npos ? std::string_view{} : proc_cgroup.substr(end + 1);
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    // An empty controller list marks the unified (version 2) hierarchy; version 1 lines name their
    // controllers and have a mount folder for each.
    if (controllers.empty()) {
      add_chain(mount, group, "memory.max");
      continue;
    }
    std::string_view rest = controllers;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Whole names are compared between commas. Without a comma `substr` takes all that is left,
      // so a lone or last "memory" is found as well.
      if (rest.substr(0, comma) == "memory") {
        add_chain(mount / "memory", group, "memory.limit_in_bytes");
        break;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return out;
}

// Gives the smaller of the installed memory and the tightest group limit that can be read. Failure
// to learn the installed size gives nothing, but missing group information just leaves that size
// standing.
std::optional<std::uint64_t> physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // Both factors are widened before multiplying: 4194304 pages of 4096 bytes make 17179869184
  // bytes.
  std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  const auto groups = read_small_text("/proc/self/cgroup");
  if (!groups) return memory;
  for (const auto& file : internal::memory_limit_files(*groups, "/sys/fs/cgroup")) {
    const auto text = read_small_text(file);
    // Some listed files normally don't exist, such as memory.max in the root group, so a failed
    // read is skipped.
    if (!text) continue;
    if (const auto limit = parse_memory_limit(*text)) memory = std::min(memory, *limit);
  }
  return memory;
}

// Only prepares the launch; nothing runs until it is passed to one of the start functions.
Result<Launch> open_launch(std::string_view target) {
  if (unsafe_argument(target)) {
    return std::unexpected(QuorError::message("That can't be opened: it isn't a file or a link."));
  }
  QUOR_TRY(fs::path opener, tool("xdg-open"));
  return Launch{std::move(opener), {std::string(target)}};
}

Result<Launch> mail_launch(const fs::path& attachment) {
  if (unsafe_argument(attachment.native())) {
    return std::unexpected(QuorError::message("That can't be attached to a mail: it isn't a file."));
  }
  QUOR_TRY(fs::path mailer, tool("xdg-email"));
  return Launch{std::move(mailer), {"--attach", attachment.native()}};
}

namespace {

// Starts the launch with an argument list, standard input from /dev/null and, when
// `error_output` is not -1, standard error into that descriptor.
Result<pid_t> spawn(const Launch& launch, int error_output) {
  syscmd::Spawn spawn;
  ::posix_spawn_file_actions_addopen(spawn.actions(), 0, "/dev/null", O_RDONLY, 0);
  // The copy made as descriptor 2 stays open across exec even though the original is marked
  // close-on-exec.
  if (error_output != -1) ::posix_spawn_file_actions_adddup2(spawn.actions(), error_output, 2);
  const auto started = spawn.start(launch.tool, launch.arguments);
  if (!started)
    return std::unexpected(error::io_error_at(launch.tool, error::IoError::from_errno(started.error())));
  return *started;
}

// How a child ended, as `waitpid` reports it; none while it runs.
struct ChildEnd {
  // Guards `status`, which the reaping thread writes and the watching caller reads. Both hold the
  // struct through a shared pointer, so it survives whichever of them leaves first.
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;
};

// Waits for `pid` on a thread of its own, so the caller never has to; the opening tools may keep
// running as long as the application they started. False when no thread could be started (the
// child is then reaped with the process).
bool reap_in_background(pid_t pid, std::shared_ptr<ChildEnd> end) {
  try {
    std::thread([pid, end = std::move(end)] {
      int status = 0;
      // A signal may interrupt the wait before the child has ended, so it is repeated.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // A detached start passes no `ChildEnd`; the wait then serves only to keep the ended child
      // from lingering as a zombie.
      if (end == nullptr) return;
      std::lock_guard lock(end->mutex);
      end->status = status;
      end->ended.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The last line a tool wrote to its error output, without the "tool: " its messages start with.
std::string last_error_line(int fd, std::string_view tool) {
  std::string text(4096, '\0');
  const struct stat info = [&] {
    struct stat s {};
    ::fstat(fd, &s);
    return s;
  }();
  // Only the end of a long output matters.
  const off_t from =
      info.st_size > static_cast<off_t>(text.size()) ? info.st_size - static_cast<off_t>(text.size()) : 0;
  // Reads at an explicit offset, because the child shares this file's position and may still be
  // writing. An output of 10000 bytes is read from 5904 on.
  const ssize_t got = ::pread(fd, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::string_view rest = trim(text);
  // The text was trimmed first, so a final newline doesn't make the last line come out empty.
  if (const auto cut = rest.rfind('\n'); cut != std::string_view::npos) rest = trim(rest.substr(cut + 1));
  const std::string prefix = std::string(tool) + ": ";
  if (rest.starts_with(prefix)) rest = trim(rest.substr(prefix.size()));
  return text::lossy_utf8(rest.substr(0, 400));
}

}  // namespace

// Reports only a failure to start; how the tool ends is not looked at.
Result<void> start_detached(const Launch& launch) {
  QUOR_TRY(const pid_t pid, spawn(launch, -1));
  reap_in_background(pid, nullptr);
  return {};
}

Result<void> start_watched(const Launch& launch, std::chrono::milliseconds patience) {
  // The tool's error output goes to an anonymous file, so a tool that outlives the wait never
  // writes into a closed pipe.
  const int errors = ::memfd_create("zelv-opener-errors", MFD_CLOEXEC);
  // If the anonymous file couldn't be made, `errors` is -1: the tool keeps the inherited error
  // output, and a failure is described by its status alone.
  auto pid = spawn(launch, errors);
  if (!pid) {
    if (errors != -1) ::close(errors);
    return std::unexpected(pid.error());
  }
  auto end = std::make_shared<ChildEnd>();
  std::optional<int> status;
  if (reap_in_background(*pid, end)) {
    std::unique_lock lock(end->mutex);
    // The predicate also covers a child that ended before this wait began, and spurious wake-ups.
    end->ended.wait_for(lock, patience, [&] { return end->status.has_value(); });
    status = end->status;
  }
  // Stays empty for success, which includes a tool still running when patience runs out and one
  // that couldn't be watched. A known failure always fills it, if need be with text such as
  // "xdg-open ended with status 3".
  std::string why;
  const std::string tool = launch.tool.filename().string();
  if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    why = errors != -1 ? last_error_line(errors, tool) : std::string();
    if (why.empty()) {
      why = WIFEXITED(*status) ? fmt::format("{} ended with status {}", tool, WEXITSTATUS(*status))
                               : fmt::format("{} was stopped by signal {}", tool, WTERMSIG(*status));
    }
  }
  // Closes only this process's descriptor; a tool still running keeps its own.
  if (errors != -1) ::close(errors);
  if (!why.empty()) return std::unexpected(QuorError::message(std::move(why)));
  return {};
}

Result<void> open_in_default_app(std::string_view target) {
  QUOR_TRY(const Launch launch, open_launch(target));
  return start_watched(launch, kOpenerPatience);
}

Result<void> open_mail_with(const fs::path& attachment) {
  QUOR_TRY(const Launch launch, mail_launch(attachment));
  return start_detached(launch);
}

void prefer_large_pages(void* memory, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (memory == nullptr || bytes < kLargePage || page <= 0) return;
  const auto size = static_cast<std::uintptr_t>(page);
  const auto at = reinterpret_cast<std::uintptr_t>(memory);
  // The advice needs a page-aligned start, so the range shrinks inward to whole pages. With
  // 4096-byte pages, 2097152 bytes at address 5000 become 8192 up to 2101248, leaving neighbouring
  // memory out.
  const std::uintptr_t from = (at + size - 1) / size * size;
  const std::uintptr_t to = (at + bytes) / size * size;
  // Refused advice (an old kernel, large pages turned off) leaves the memory as it was.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace quor_core::platform
