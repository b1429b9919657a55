#include "quor-core/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::files {
namespace fs = std::filesystem;
namespace {

using error::io_error_at;
using error::IoError;

std::unexpected<QuorError> io_fail(const fs::path& path, int code) {
  return std::unexpected(io_error_at(path, IoError::from_errno(code)));
}

// Temporary names are the one staging name the leftover sweep knows (".{name}.zelv-partial-{pid}"
// with a tag), their tag a per-process counter, and keep within the usual 255-byte limit on a name
// however long the target's name is.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = target.filename().native();
  if (name.size() > 200) name.resize(200);
  const unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() / fmt::format(".{}.zelv-partial-{}-w{}", name, ::getpid(), n);
}

fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Removes everything inside the open folder `dir`; links are removed, never entered.
Result<void> empty_folder(int dir, const fs::path& shown) {
  const int own = ::dup(dir);
  if (own < 0) return io_fail(shown, errno);
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    const int saved = errno;
    ::close(own);
    return io_fail(shown, saved);
  }
  Result<void> outcome;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) outcome = io_fail(shown, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path child = shown / name;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      outcome = io_fail(child, errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        outcome = io_fail(child, errno);
        break;
      }
      outcome = empty_folder(sub, child);
      ::close(sub);
      if (!outcome) break;
      if (::unlinkat(dir, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        outcome = io_fail(child, errno);
        break;
      }
    } else if (::unlinkat(dir, entry->d_name, 0) != 0 && errno != ENOENT) {
      outcome = io_fail(child, errno);
      break;
    }
  }
  ::closedir(listing);
  return outcome;
}

// True when `path` is `root` or below it, compared component by component.
bool starts_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Removes the empty folders inside the open folder `dir`, deepest first. Each is opened and
// removed by name relative to its parent, so a folder swapped for a link meanwhile is never
// entered: the open refuses the link, and removing a name only ever removes an empty folder.
void remove_empty_inside(int dir) {
  const int own = ::dup(dir);
  if (own < 0) return;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return;
  }
  std::vector<std::string> subs;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      subs.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : subs) {
    Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) continue;
    remove_empty_inside(sub.get());
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

Result<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return io_fail(path, errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> write_all(const Fd& fd, const fs::path& path_for_errors, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(path_for_errors, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> append_lines(const fs::path& path, std::string_view text) {
  // Non-blocking, so that a device there can't hold the caller at the open.
  const Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return io_fail(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_fail(path, errno);
  // A pipe or a device in the log's place keeps nothing (and a full pipe would hold every later
  // writer): only a plain file is a log.
  if (!S_ISREG(st.st_mode)) return io_fail(path, ESPIPE);
  char last = '\n';
  if (st.st_size > 0) {
    ssize_t n = 0;
    do {
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) last = '\n';
  }
  std::string out;
  out.reserve(text.size() + 1);
  if (last != '\n') out += '\n';
  out += text;
  return write_all(fd, path, std::as_bytes(std::span(out.data(), out.size())));
}

Result<void> write_all_at(int fd, const fs::path& path_for_errors, std::uint64_t offset,
                          std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(path_for_errors, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::uint64_t> copy_to_new(const Fd& source, const fs::path& source_for_errors, const fs::path& target,
                                  bool sync) {
  QUOR_TRY(auto out, create_exclusive(target));
  auto fail = [&](QuorError e) -> Result<std::uint64_t> {
    ::unlink(target.c_str());
    return std::unexpected(std::move(e));
  };
  std::uint64_t copied = 0;
  // The kernel copies where it can (sharing the blocks on file systems that clone); where it
  // can't copy between these two files at all, the copy goes through memory.
  bool through_memory = false;
  while (!through_memory) {
    const ssize_t n = ::copy_file_range(source.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EPERM)) {
      through_memory = true;
      break;
    }
    if (n < 0) return fail(error::io_error_at_errno(target));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  std::vector<std::byte> buffer(through_memory ? 1 << 20 : 0);
  while (through_memory) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(error::io_error_at_errno(source_for_errors));
    if (got == 0) break;
    if (auto w = write_all(out, target, std::span(buffer.data(), static_cast<std::size_t>(got))); !w)
      return fail(std::move(w).error());
    copied += static_cast<std::uint64_t>(got);
  }
  if (sync)
    if (auto synced = sync_fd(out.get(), target); !synced) return fail(std::move(synced).error());
  if (::close(out.release()) != 0) return fail(error::io_error_at_errno(target));
  return copied;
}

Result<Temporary> create_beside(const fs::path& target) {
  if (target.filename().empty()) return io_fail(target, EISDIR);
  for (unsigned attempt = 0;; ++attempt) {
    fs::path temporary = temporary_beside(target);
    const int raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw >= 0) return Temporary{Fd(raw), std::move(temporary)};
    if (errno != EEXIST || attempt >= 100) return io_fail(target, errno);
  }
}

Result<void> sync_fd(int fd, const fs::path& path) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return io_fail(path, errno);
  return {};
}

void start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

Result<void> sync_folder(const fs::path& folder) {
  const fs::path opened = folder.empty() ? fs::path(".") : folder;
  Fd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return io_fail(opened, errno);
  if (::fsync(fd.get()) != 0) {
    const int code = errno;
    // A file system that cannot sync a folder says so with one of these; the rename or creation
    // has happened all the same, and there is nothing more to do on it.
    if (code != EINVAL && code != ENOTSUP) return io_fail(opened, code);
  }
  return {};
}

Result<void> write_replacing(const fs::path& target, std::span<const std::byte> bytes) {
  QUOR_TRY(Temporary created, create_beside(target));
  const fs::path& temporary = created.path;
  Fd& fd = created.fd;
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return io_fail(target, code);
  };
  if (auto written = write_all(fd, target, bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  return sync_folder(folder_of(target));
}

Result<void> write_replacing(const fs::path& target, std::string_view bytes) {
  return write_replacing(target, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<OpenedFile> open_no_follow(const fs::path& path) {
  OpenedFile out{Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))};
  if (!out.fd) return io_fail(path, errno);
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return io_fail(path, errno);
  out.plain = S_ISREG(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

bool read_exact_at(int fd, std::uint64_t pos, std::span<std::byte> out) noexcept {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(pos + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Reads the whole file into `Buffer` (bytes or text) as `read_whole` describes.
template <class Buffer>
Result<Buffer> read_into(const fs::path& path, std::uint64_t max_bytes, std::string_view too_large) {
  // Non-blocking open so that a pipe with no writer cannot hang the caller; cleared again for
  // regular files, where it means nothing anyway.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return io_fail(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_fail(path, errno);
  if (S_ISDIR(st.st_mode)) return io_fail(path, EISDIR);
  Buffer bytes;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
      return std::unexpected(QuorError::message(std::string(too_large)));
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  // Read one byte past the cap: a file that grew, or one whose size the system does not tell
  // (a pipe, a file under /proc), is refused the same way.
  typename Buffer::value_type chunk[65536];
  while (true) {
    // With no cap (the largest count) one more byte would wrap round to none.
    const std::uint64_t left = max_bytes - std::min<std::uint64_t>(bytes.size(), max_bytes);
    const std::uint64_t room = left == UINT64_MAX ? left : left + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, room));
    const ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail(path, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > max_bytes) return std::unexpected(QuorError::message(std::string(too_large)));
  }
  return bytes;
}

}  // namespace

Result<std::vector<std::byte>> read_whole(const fs::path& path, std::uint64_t max_bytes,
                                          std::string_view too_large) {
  return read_into<std::vector<std::byte>>(path, max_bytes, too_large);
}

Result<std::string> read_text(const fs::path& path, std::uint64_t max_bytes, std::string_view too_large) {
  return read_into<std::string>(path, max_bytes, too_large);
}

Result<Fd> create_exclusive(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return io_fail(path, errno);
  return fd;
}

Result<fs::path> create_numbered_folder(const fs::path& parent, std::string_view name) {
  fs::path path = parent / fs::path(std::string(name));
  for (std::uint32_t n = 2;; ++n) {
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST || n > 9999) return io_fail(path, errno);
    path = parent / fs::path(fmt::format("{} {}", name, n));
  }
}

Result<void> write_new(const fs::path& path, std::span<const std::byte> bytes) {
  QUOR_TRY(Fd fd, create_exclusive(path));
  auto fail = [&](int code) {
    ::unlink(path.c_str());
    return io_fail(path, code);
  };
  if (auto written = write_all(fd, path, bytes); !written) {
    ::unlink(path.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  return {};
}

namespace {

// Whether the system refuses `path` for its length: a name in it past 255 bytes, or the whole past
// the longest path the system takes.
bool too_long(const fs::path& path) {
  if (path.native().size() >= PATH_MAX) return true;
  return std::ranges::any_of(path, [](const fs::path& part) { return part.native().size() > NAME_MAX; });
}

}  // namespace

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int code = errno;
  if (code == EEXIST) return io_fail(to, code);
  // The new name is the one too long unless the old one is.
  if (code == ENAMETOOLONG) return io_fail(too_long(from) ? from : to, code);
  if (code != EINVAL) return io_fail(from, code);
  // EINVAL is also the answer for moving a folder into itself; only files take the fallback.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return io_fail(from, errno);
  if (S_ISDIR(st.st_mode)) return io_fail(from, EINVAL);
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int linked = errno;
    return io_fail(linked == EEXIST ? to : from, linked);
  }
  if (::unlink(from.c_str()) != 0) {
    const int saved = errno;
    ::unlink(to.c_str());
    return io_fail(from, saved);
  }
  return {};
}

Result<std::uint64_t> free_space(const fs::path& path) {
  fs::path probe = path.empty() ? fs::path(".") : path;
  while (true) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }
    if (errno != ENOENT) return io_fail(path, errno);
    fs::path parent = probe.parent_path();
    if (parent.empty()) parent = probe.is_absolute() ? probe.root_path() : fs::path(".");
    if (parent == probe) return io_fail(path, ENOENT);
    probe = std::move(parent);
  }
}

Result<void> remove_no_follow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return io_fail(path, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return io_fail(path, errno);
    return {};
  }
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return io_fail(path, errno);
  QUOR_TRY_VOID(empty_folder(dir.get(), path));
  if (::rmdir(path.c_str()) != 0) return io_fail(path, errno);
  return {};
}

bool resolved_within(const fs::path& path, const fs::path& root) {
  const auto resolved = [](const fs::path& p) {
    std::error_code ec;
    auto out = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : out;
  };
  const fs::path p = resolved(path);
  const fs::path r = resolved(root);
  auto at = p.begin();
  for (auto part = r.begin(); part != r.end(); ++part) {
    if (part->empty()) continue;  // the empty last part of a root written with a trailing slash
    if (at == p.end() || *at != *part) return false;
    ++at;
  }
  return true;
}

std::string relative(const fs::path& root, const fs::path& path) {
  const auto joined = [](const fs::path& p) {
    std::string out;
    for (const auto& part : p) {
      if (part.empty()) continue;
      const std::string piece = text::lossy_utf8(part.native());
      if (!out.empty() && out.back() != '/') out += '/';
      out += piece;
    }
    return out;
  };
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return joined(path);
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return joined(rest);
}

std::optional<std::string> normal_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool plain_relative(std::string_view relative) {
  const auto normal = normal_relative(relative);
  return normal && *normal == relative;
}

Result<fs::path> contained_path(const fs::path& root, const fs::path& relative, Links links) {
  auto refuse = [] { return std::unexpected(QuorError::message(std::string(kOutside))); };
  const auto normal = normal_relative(relative.native());
  if (!normal) return refuse();
  const fs::path clean(*normal);

  QUOR_TRY(const fs::path real_root, real_path(root));
  fs::path walked = root;
  for (const auto& part : clean) {
    walked /= part;
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // the rest is yet to be made
      return io_fail(walked, errno);
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (links == Links::Refused) return refuse();
    // A link is allowed only when where it leads can be seen and lies inside the root; a
    // dangling link would let a later create land wherever it points.
    auto target = real_path(walked);
    if (!target || !starts_with(*target, real_root)) return refuse();
  }
  return root / clean;
}

bool remove_empty_folders(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) remove_empty_inside(dir.get());
  return ::rmdir(folder.c_str()) == 0;
}

void remove_empty_folders(const fs::path& root, std::vector<std::string> folders) {
  std::ranges::stable_sort(folders, std::ranges::greater{},
                           [](const std::string& f) { return std::ranges::count(f, '/'); });
  for (const std::string& folder : folders) {
    if (!plain_relative(folder)) continue;
    // rmdir only ever removes an empty folder; the check keeps it from acting through a link.
    if (auto path = contained_path(root, folder, Links::Refused)) ::rmdir(path->c_str());
  }
}

std::unique_lock<std::recursive_mutex> lock_target(const fs::path& target) {
  static std::mutex table_lock;
  // Entries are never removed: one small mutex per file this process writes.
  static std::map<fs::path, std::unique_ptr<std::recursive_mutex>> table;
  std::recursive_mutex* m = nullptr;
  {
    std::lock_guard guard(table_lock);
    auto& slot = table[target];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return std::unique_lock(*m);
}

void keep_newest(const std::filesystem::path& folder, std::size_t keep, std::string_view suffix) {
  std::error_code ec;
  std::vector<std::tuple<std::int64_t, std::int64_t, std::filesystem::path>> entries;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!suffix.empty() && (name.size() <= suffix.size() || !name.ends_with(suffix))) continue;
    struct stat st {};
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    if (::lstat(it->path().c_str(), &st) == 0) {
      sec = st.st_mtim.tv_sec;
      nsec = st.st_mtim.tv_nsec;
    }
    entries.emplace_back(sec, nsec, it->path());
  }
  if (entries.size() <= keep) return;
  std::ranges::sort(entries);
  // unlink refuses a folder and removes a link itself, never what it points to.
  for (std::size_t i = 0; i + keep < entries.size(); ++i) ::unlink(std::get<2>(entries[i]).c_str());
}

}  // namespace quor_core::files
