#include "quor-core/base/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::publish {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".zelv-partial-";
// Names of earlier versions: hidden partial files without a process, the temporary files of
// whole-file writes and zips (".{name}.zelv-tmp-{pid}-{n}-{attempt}"), and partial archives.
constexpr std::string_view kPartialSuffix = ".zelv-partial";
constexpr std::string_view kTemporaryMark = ".zelv-tmp-";
constexpr std::string_view kOurMark = ".zelv-";
constexpr std::string_view kZipPart = ".zip.part";
// Whole staging prefixes of earlier versions that carry no mark of ours, each followed by a
// process id: the demo project's folder was staged as ".{its name}.partial-{pid}". Only these
// exact names count, as other programs stage under ".partial" names of their own.
constexpr std::array<std::string_view, 1> kOldStagingPrefixes = {".Midnight Drive (sample project).partial-"};

// How many names a staging path or a kept name tries before giving up.
constexpr std::uint32_t kMaxNames = 9999;

std::unexpected<QuorError> io_fail(const fs::path& path, int code) {
  return std::unexpected(error::io_error_at(path, error::IoError::from_errno(code)));
}

bool taken(const QuorError& e) {
  if (e.kind() != error::ErrorKind::Io) return false;
  const int code = e.io_source().os_code;
  return code == EEXIST || code == ENOTEMPTY;
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// "{name}" for n == 1, else "{name} {n}" for a folder and "{stem} {n}{extension}" for a file.
std::string numbered(std::string_view name, std::uint32_t n, bool is_folder) {
  if (n == 1) return std::string(name);
  if (is_folder) return fmt::format("{} {}", name, n);
  const fs::path as_path{std::string(name)};
  const std::string stem = as_path.stem().native();
  const std::string extension = as_path.extension().native();
  return fmt::format("{} {}{}", stem, n, extension);
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool all_alnum(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// The process id of "{pid}" or "{pid}-{tag}" (the tag a number or the hex of older staging names).
std::optional<long> staging_pid(std::string_view rest) {
  const auto dash = rest.find('-');
  const std::string_view digits = rest.substr(0, dash);
  if (!all_digits(digits)) return std::nullopt;
  if (dash != std::string_view::npos && !all_alnum(rest.substr(dash + 1))) return std::nullopt;
  long pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return pid;
}

// The process id of a whole-file write's temporary: "{pid}-{n}-{attempt}".
std::optional<long> temporary_pid(std::string_view rest) {
  const auto first = rest.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!all_digits(rest.substr(0, first)) || !all_digits(rest.substr(first + 1, second - first - 1)) ||
      !all_digits(rest.substr(second + 1)))
    return std::nullopt;
  long pid = 0;
  std::from_chars(rest.data(), rest.data() + first, pid);
  return pid;
}

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The names in `folder` ("." and ".." left out). The folder is opened without following a link,
// in case it was swapped for one after the look. Errors: Io at the folder.
Result<std::vector<std::string>> names_in(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return io_fail(folder, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return io_fail(folder, code);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The latest modification time of `path` and everything below it, links not followed.
void newest_below(const fs::path& path, std::optional<struct timespec>& newest, int depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!newest || later(st.st_mtim, *newest)) newest = st.st_mtim;
  if (!S_ISDIR(st.st_mode) || depth > 64) return;
  const auto names = names_in(path);
  if (!names) return;
  for (const auto& name : *names) newest_below(path / name, newest, depth + 1);
}

bool alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether `newest` is at least the leftover age before `now`.
bool still_long_enough(const struct timespec& newest, const struct timespec& now) {
  const auto secs = now.tv_sec - newest.tv_sec;
  return secs > kLeftoverAgeSecs || (secs == kLeftoverAgeSecs && now.tv_nsec >= newest.tv_nsec);
}

// The staging paths this process holds now. A staging name carrying this process's id that is
// not among them was left by an earlier process that had the same id (ids come round again, and
// a container starts its program under the same one every time): a leftover like any other.
struct Live {
  std::mutex lock;
  std::set<fs::path> paths;
};

Live& live() {
  static Live table;
  return table;
}

void hold(const fs::path& path) {
  const std::lock_guard guard(live().lock);
  live().paths.insert(path);
}

void let_go(const fs::path& path) {
  const std::lock_guard guard(live().lock);
  live().paths.erase(path);
}

// Taken while a staging entry is made, so two threads never both take one name for a leftover.
std::mutex& make_lock() {
  static std::mutex lock;
  return lock;
}

bool held(const fs::path& path) {
  const std::lock_guard guard(live().lock);
  return live().paths.contains(path);
}

// Makes the staging entry at `path` with `make`; a leftover of an earlier process with this id
// there is removed first (never followed), and a staging path this process holds is left alone.
template <class Make>
bool make_fresh(const fs::path& path, Make make) {
  if (make()) return true;
  if (errno != EEXIST) return false;
  if (held(path) || !files::remove_no_follow(path)) {
    errno = EEXIST;
    return false;
  }
  return make();
}

// The regular files and folders below `folder` (links and anything else left out), folders after
// what they hold. Errors: Io at a folder that can't be read.
Result<void> list_tree(const fs::path& folder, std::vector<fs::path>& files, std::vector<fs::path>& folders,
                       int depth) {
  QUOR_TRY(const auto names, names_in(folder));
  std::vector<fs::path> below;
  for (const auto& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) files.push_back(path);
    if (S_ISDIR(st.st_mode) && depth < 64) below.push_back(path);
  }
  for (const auto& sub : below) QUOR_TRY_VOID(list_tree(sub, files, folders, depth + 1));
  folders.push_back(folder);
  return {};
}

// Syncs every file and folder below `folder` and the folder itself: the files of each batch are
// first sent on their way to the disk, then each is waited for, so the writes overlap (in batches,
// so that a large tree never holds more files open than a process may). Errors: Io at the first
// entry that can't be opened or synced.
Result<void> sync_tree(const fs::path& folder) {
  constexpr std::size_t kOpenAtOnce = 256;
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  QUOR_TRY_VOID(list_tree(folder, files, folders, 0));
  std::vector<files::Fd> open;
  for (std::size_t first = 0; first < files.size(); first += kOpenAtOnce) {
    const std::size_t end = std::min(files.size(), first + kOpenAtOnce);
    open.clear();
    for (std::size_t i = first; i < end; ++i) {
      files::Fd fd(::open(files[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return io_fail(files[i], errno);
      files::start_writeback(fd.get());
      open.push_back(std::move(fd));
    }
    for (std::size_t i = 0; i < open.size(); ++i)
      QUOR_TRY_VOID(files::sync_fd(open[i].get(), files[first + i]));
  }
  for (const auto& path : folders) QUOR_TRY_VOID(files::sync_folder(path));
  return {};
}

}  // namespace

std::string staging_name(std::string_view name, std::uint32_t n) {
  const std::string_view cut = text::utf8_prefix(name, 200);
  if (n <= 1) return fmt::format(".{}{}{}", cut, kStagingMark, ::getpid());
  return fmt::format(".{}{}{}-{}", cut, kStagingMark, ::getpid(), n);
}

Staged::Staged(fs::path path, files::Fd fd, bool is_folder)
    : path_(std::move(path)), fd_(std::move(fd)), is_folder_(is_folder) {
  hold(path_);
}

Staged::Staged(Staged&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      reserved_(std::exchange(other.reserved_, {})),
      fd_(std::move(other.fd_)),
      is_folder_(other.is_folder_),
      kept_(std::exchange(other.kept_, true)) {}

Staged& Staged::operator=(Staged&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    reserved_ = std::exchange(other.reserved_, {});
    fd_ = std::move(other.fd_);
    is_folder_ = other.is_folder_;
    kept_ = std::exchange(other.kept_, true);
  }
  return *this;
}

Staged::~Staged() { discard(); }

Result<Staged> Staged::file(const fs::path& folder, std::string_view name) {
  const std::lock_guard turn(make_lock());
  for (std::uint32_t n = 1;; ++n) {
    fs::path path = folder / staging_name(name, n);
    files::Fd fd;
    const bool made = make_fresh(path, [&] {
      fd = files::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      return static_cast<bool>(fd);
    });
    if (made) return Staged(std::move(path), std::move(fd), false);
    if (errno != EEXIST || n >= kMaxNames) return io_fail(path, errno);
  }
}

Result<Staged> Staged::folder(const fs::path& folder, std::string_view name) {
  sweep_leftovers(folder);
  const std::lock_guard turn(make_lock());
  for (std::uint32_t n = 1;; ++n) {
    fs::path path = folder / staging_name(name, n);
    if (make_fresh(path, [&] { return ::mkdir(path.c_str(), 0777) == 0; }))
      return Staged(std::move(path), files::Fd(), true);
    if (errno != EEXIST || n >= kMaxNames) return io_fail(path, errno);
  }
}

Result<void> Staged::write(std::span<const std::byte> bytes) {
  if (!fd_) return io_fail(path_, EBADF);
  return files::write_all(fd_, path_, bytes);
}

Result<void> Staged::write(std::string_view bytes) { return write(std::as_bytes(std::span(bytes))); }

Result<void> Staged::close() {
  if (fd_ && ::close(fd_.release()) != 0) return io_fail(path_, errno);
  return {};
}

Result<void> Staged::prove_audio(AudioHash audio_hash, const fs::path& source, std::string_view refusal) {
  auto before = audio_hash(source);
  auto after = before ? audio_hash(path_) : before;
  if (!before || !after || *before != *after) {
    discard();
    if (!before) return std::unexpected(std::move(before).error());
    if (!after) return std::unexpected(std::move(after).error());
    return std::unexpected(QuorError::message(std::string(refusal)));
  }
  return {};
}

Result<void> Staged::sync_staged(Sync sync) {
  if (is_folder_) return sync == Sync::Tree ? sync_tree(path_) : Result<void>{};
  if (sync == Sync::No) return close();
  if (!fd_) {
    fd_ = files::Fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) return io_fail(path_, errno);
  }
  QUOR_TRY_VOID(files::sync_fd(fd_.get(), path_));
  return close();
}

Result<fs::path> Staged::move_to(const fs::path& target, Sync sync) {
  if (kept_) return io_fail(path_, ENOENT);
  QUOR_TRY_VOID(sync_staged(sync));
  auto moved = files::rename_no_replace(path_, target);
  if (!moved && is_folder_ && moved.error().kind() == error::ErrorKind::Io &&
      moved.error().io_source().os_code == EINVAL) {
    // A file system that cannot rename without replacing: the name is taken by making it, and
    // the rename then only goes over that empty folder of ours.
    if (::mkdir(target.c_str(), 0777) != 0) return io_fail(target, errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      const int code = errno;
      ::rmdir(target.c_str());
      return io_fail(target, code);
    }
    moved = {};
  }
  // Told at the name the user would have seen, not the hidden one.
  if (!moved) {
    if (moved.error().kind() != error::ErrorKind::Io) return std::unexpected(std::move(moved).error());
    return std::unexpected(error::io_error_at(target, moved.error().io_source()));
  }
  kept_ = true;
  let_go(path_);
  if (sync != Sync::No) (void)files::sync_folder(folder_of(target));
  return target;
}

Result<fs::path> Staged::keep(const fs::path& target, Sync sync) { return move_to(target, sync); }

Result<fs::path> Staged::keep_free(const fs::path& parent, std::string_view name, Sync sync) {
  for (std::uint32_t n = 1;; ++n) {
    const fs::path target = parent / numbered(name, n, is_folder_);
    auto kept = move_to(target, sync);
    if (kept || !taken(kept.error()) || n >= kMaxNames) return kept;
  }
}

Result<fs::path> Staged::reserve_free(const fs::path& parent, std::string_view name) {
  if (!is_folder_ || !reserved_.empty()) return io_fail(parent / std::string(name), EINVAL);
  QUOR_TRY(reserved_, files::create_numbered_folder(parent, name));
  return reserved_;
}

Result<fs::path> Staged::keep_reserved(Sync sync) {
  if (reserved_.empty() || kept_) return io_fail(path_, EINVAL);
  QUOR_TRY_VOID(sync_staged(sync));
  // rename goes over an empty folder only, and the reservation is ours and empty.
  if (::rename(path_.c_str(), reserved_.c_str()) != 0) return io_fail(reserved_, errno);
  kept_ = true;
  let_go(path_);
  if (sync != Sync::No) (void)files::sync_folder(folder_of(reserved_));
  return reserved_;
}

void Staged::unreserve() noexcept {
  if (kept_ || reserved_.empty()) return;
  ::rmdir(reserved_.c_str());
  reserved_.clear();
}

Result<void> Staged::replace(const fs::path& target, Sync sync) {
  if (kept_ || is_folder_) return io_fail(path_, EINVAL);
  QUOR_TRY_VOID(sync_staged(sync));
  if (::rename(path_.c_str(), target.c_str()) != 0) return io_fail(target, errno);
  kept_ = true;
  let_go(path_);
  if (sync != Sync::No) (void)files::sync_folder(folder_of(target));
  return {};
}

void Staged::discard() noexcept {
  if (kept_ || path_.empty()) return;
  fd_ = files::Fd();
  (void)files::remove_no_follow(path_);
  if (!reserved_.empty()) ::rmdir(reserved_.c_str());
  let_go(path_);
  kept_ = true;
}

namespace internal {

LeftoverName leftover_name(std::string_view name, bool is_folder, long& pid) {
  if (name.size() < 2 || name.front() != '.') return LeftoverName::None;
  // The mark must follow a name: ".zelv-partial-4711" alone is nobody's staging name.
  if (const auto at = name.find(kStagingMark, 1); at != std::string_view::npos) {
    if (auto p = staging_pid(name.substr(at + kStagingMark.size()))) {
      pid = *p;
      return LeftoverName::Staging;
    }
  }
  for (const std::string_view prefix : kOldStagingPrefixes) {
    if (!name.starts_with(prefix) || !all_digits(name.substr(prefix.size()))) continue;
    const std::string_view digits = name.substr(prefix.size());
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    return LeftoverName::Staging;
  }
  if (is_folder) return LeftoverName::None;
  if (const auto at = name.find(kTemporaryMark, 1); at != std::string_view::npos) {
    if (auto p = temporary_pid(name.substr(at + kTemporaryMark.size()))) {
      pid = *p;
      return LeftoverName::Staging;
    }
  }
  // A browser's paused download or anyone else's partial file is never ours: only hidden names
  // carrying our mark count.
  if (name.size() > kPartialSuffix.size() && name.ends_with(kPartialSuffix)) return LeftoverName::PartialFile;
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
    if (!is_folder && !S_ISREG(st.st_mode)) continue;
    long pid = 0;
    const auto kind = leftover_name(name, is_folder, pid);
    if (kind == LeftoverName::None) continue;
    if (kind == LeftoverName::Staging && (pid == own_pid ? held(path) : process_alive(pid))) continue;
    std::optional<struct timespec> newest;
    newest_below(path, newest, 0);
    if (!newest || later(*newest, now) || !still_long_enough(*newest, now)) continue;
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

}  // namespace quor_core::publish
