/*
 * Goes once through the direct entries of a folder and puts each through checks that run from
 * cheap to costly: its type, its name, the process named in it, and last the newest change
 * anywhere below it. An entry that fails one check is left alone. The public function supplies the
 * real clock, process id and liveness check to the internal one, which holds the logic.
 */
#include "quor-core/model/build_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "quor-core/base/files.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".zelv-partial-";
constexpr std::string_view kPartialSuffix = ".zelv-partial";
constexpr std::string_view kOurMark = ".zelv-";
constexpr std::string_view kZipPart = ".zip.part";

// Strict, so equal times are not later.
bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The latest modification time of `path` and everything below it, links not followed.
void newest_below(const fs::path& path, std::optional<struct timespec>& newest, int depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!newest || later(st.st_mtim, *newest)) newest = st.st_mtim;
  if (!S_ISDIR(st.st_mode) || depth > 64) return;
  // Opened without following a link, in case the folder was swapped for one after the look.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // by hand.
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    newest_below(path / name, newest, depth + 1);
  }
  ::closedir(dir);
}

bool alive(long pid) {
  // To kill(), zero and negative numbers mean process groups, so they must not get that far.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but
  // belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

namespace internal {

LeftoverName leftover_name(std::string_view name, bool is_folder, long& pid) {
  if (name.size() < 2 || name.front() != '.') return LeftoverName::None;
  if (is_folder) {
    const auto at = name.find(kStagingMark);
    if (at == std::string_view::npos) return LeftoverName::None;
    const auto digits = name.substr(at + kStagingMark.size());
    // Eighteen digits always fit a 64-bit long, so the conversion can't overflow.
    // ".Session.zelv-partial-4711" gives 4711, while "47a" is refused.
    if (digits.empty() || digits.size() > 18) return LeftoverName::None;
    for (char c : digits)
      if (c < '0' || c > '9') return LeftoverName::None;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    return LeftoverName::StagingFolder;
  }
  // A browser's paused download or anyone else's partial file is never ours: only hidden names
  // carrying our mark count.
  if (name.size() >= kPartialSuffix.size() + 1 && name.ends_with(kPartialSuffix))
    return LeftoverName::PartialFile;
  if (name.ends_with(kZipPart) && name.find(kOurMark) != std::string_view::npos)
    return LeftoverName::PartialFile;
  return LeftoverName::None;
}

std::uint64_t sweep_leftovers_at(const fs::path& folder, struct timespec now, long own_pid,
                                 bool (*process_alive)(long pid)) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::uint64_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool is_folder = S_ISDIR(st.st_mode);
    // Links, sockets and other special entries stop here, whatever their names.
    if (!is_folder && !S_ISREG(st.st_mode)) continue;
    long pid = 0;
    const auto kind = leftover_name(name, is_folder, pid);
    if (kind == LeftoverName::None) continue;
    if (kind == LeftoverName::StagingFolder && (pid == own_pid || process_alive(pid))) continue;
    std::optional<struct timespec> newest;
    newest_below(path, newest, 0);
    // A time ahead of the clock gives no usable age, so the entry stays.
    if (!newest || later(*newest, now)) continue;
    // Nanoseconds decide at exactly 600 whole seconds: from 1000.2 to 1600.1 is only 599.9
    // seconds, so that entry stays.
    if (now.tv_sec - newest->tv_sec < kLeftoverAgeSecs ||
        (now.tv_sec - newest->tv_sec == kLeftoverAgeSecs && now.tv_nsec < newest->tv_nsec))
      continue;
    if (files::remove_no_follow(path)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace internal

std::uint64_t sweep_leftovers(const fs::path& folder) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return internal::sweep_leftovers_at(folder, now, static_cast<long>(::getpid()), &alive);
}

}  // namespace quor_core::build
