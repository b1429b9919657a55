#include "quor-core/samples/tidy/tidy_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::tidy {
namespace {

namespace fs = std::filesystem;
using error::ErrorKind;
using error::io_error_at;
using error::IoError;

std::atomic<AfterPlacing> g_after_placing{nullptr};

constexpr std::string_view kLocked =
    "Another Zelv window is moving files in this folder right now. Wait for it to finish, then try "
    "again. Nothing was changed.";

QuorError message(std::string text) { return QuorError::message(std::move(text)); }
QuorError outside_folder(std::string_view path) {
  return message(fmt::format("\u201c{}\u201d isn't inside the folder.", path));
}
QuorError io_at(const fs::path& path, int code) { return QuorError::io(path, IoError::from_errno(code)); }

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The size of the regular file at `path` (a link is not one).
std::optional<std::uint64_t> regular_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool taken(const QuorError& e) { return e.kind() == ErrorKind::Io && e.io_source().os_code == EEXIST; }

// A plain path of a plan or journal, under the root through the containment check. A part of it
// that can't be examined (a file where a folder of the path should be) is that I/O error, naming
// the part: the path is inside the folder, something is in its way.
Result<fs::path> at(const fs::path& root, std::string_view relative) {
  if (!files::plain_relative(relative)) return std::unexpected(outside_folder(relative));
  auto p = files::contained_path(root, relative);
  if (!p && p.error().kind() == ErrorKind::Io) return p;
  if (!p) return std::unexpected(outside_folder(relative));
  return p;
}

// The temporary prefix of a journal: ".zelv-tidy-" then digits then "-".
bool good_prefix(std::string_view prefix) {
  constexpr std::string_view head = ".zelv-tidy-";
  if (!prefix.starts_with(head) || !prefix.ends_with('-')) return false;
  const std::string_view digits = prefix.substr(head.size(), prefix.size() - head.size() - 1);
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

fs::path temp_path(const fs::path& root, std::string_view prefix, std::size_t i) {
  return root / fmt::format("{}{}.tmp", prefix, i);
}

std::string parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

Result<void> make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(io_error_at(file.parent_path(), ec));
  return {};
}

// The folder lock; released (unlocked, closed, removed) when dropped. Holds nothing when the lock
// file can't be made, or something other than a plain file has its name: the operation then goes
// on unlocked, and that thing stays.
class TidyLock {
 public:
  static Result<TidyLock> take(const fs::path& root) {
    TidyLock lock;
    const fs::path path = root / kLockName;
    // Not blocking: opening a named pipe for writing would wait for a reader forever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return lock;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return std::unexpected(message(std::string(kLocked)));
      return lock;
    }
    lock.fd_ = fd;
    lock.path_ = path;
    return lock;
  }
  TidyLock() = default;
  TidyLock(TidyLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  TidyLock& operator=(TidyLock&&) = delete;
  TidyLock(const TidyLock&) = delete;
  TidyLock& operator=(const TidyLock&) = delete;
  ~TidyLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

fs::path log_path(const fs::path& root) { return root / kLogName; }

// The journal's bytes, none when nothing is there. Errors: Io; Message past the cap.
Result<std::optional<std::string>> log_bytes(const fs::path& root) {
  return record_file::read_if_present(log_path(root), files::kForeignFileCap);
}

Result<void> write_log(const fs::path& root, const TidyLog& log, bool create_new) {
  const std::string text = log_text(log);
  if (!create_new) return files::write_replacing(log_path(root), text);
  // A failed exclusive create removes what it wrote, so no half journal blocks the folder.
  return files::write_new(log_path(root), std::as_bytes(std::span(text.data(), text.size())));
}

Result<void> adopt_old_log(const fs::path& root) {
  const fs::path old = root / kOldLogName;
  struct stat st {};
  if (::lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || exists_at(log_path(root))) return {};
  if (auto r = files::rename_no_replace(old, log_path(root)); !r && !taken(r.error())) {
    return std::unexpected(io_at(old, r.error().io_source().os_code));
  }
  return {};
}

struct Recovery {
  std::vector<std::string> blocked;
  std::uint64_t restored = 0;
};

std::string blocked_sentence(std::string_view from, std::string_view now) {
  return fmt::format(
      "\u201c{}\u201d couldn't go back to \u201c{}\u201d: something else is there now. It is at "
      "\u201c{}\u201d.",
      from, from, now);
}

Result<Recovery> recover(const fs::path& root) {
  Recovery out;
  auto bytes = log_bytes(root);
  if (!bytes || !*bytes) return out;
  auto log = log_from_text(**bytes);
  if (!log || !log->running) return out;
  const Running& running = *log->running;
  if (!good_prefix(running.temp_prefix))
    return std::unexpected(outside_folder(running.temp_prefix + "0.tmp"));
  for (std::size_t i = running.moves.size(); i-- > 0;) {
    const TidyMove& m = running.moves[i];
    if (!files::plain_relative(m.from) || !files::plain_relative(m.to)) continue;
    // A plain place that a link put since leads out of the folder can't be reached; the file is
    // still the user's, so the move blocks rather than being forgotten with the run.
    auto from = at(root, m.from);
    auto to = at(root, m.to);
    const fs::path temp = temp_path(root, running.temp_prefix, i);
    fs::path source;
    std::string source_rel;
    if (regular_size(temp)) {
      source = temp;
      source_rel = temp.filename().string();
    } else if (to && regular_size(*to) && !(from && exists_at(*from))) {
      source = *to;
      source_rel = m.to;
    } else {
      continue;
    }
    if (!from || exists_at(*from)) {
      out.blocked.push_back(blocked_sentence(m.from, source_rel));
      continue;
    }
    QUOR_TRY_VOID(make_parent(*from));
    if (auto r = files::rename_no_replace(source, *from); !r) {
      if (taken(r.error())) {
        out.blocked.push_back(blocked_sentence(m.from, source_rel));
        continue;
      }
      return std::unexpected(io_at(source, r.error().io_source().os_code));
    }
    ++out.restored;
  }
  if (!out.blocked.empty()) return out;
  if (running.before) {
    QUOR_TRY_VOID(files::write_replacing(log_path(root), *running.before));
  } else {
    ::unlink(log_path(root).c_str());
  }
  files::remove_empty_folders(root, log->created_dirs);
  return out;
}

Result<void> ensure_recovered(const fs::path& root) {
  QUOR_TRY(auto r, recover(root));
  if (r.blocked.empty()) return {};
  std::string joined;
  for (const std::string& s : r.blocked) joined += (joined.empty() ? "" : " ") + s;
  return std::unexpected(message(fmt::format(
      "A tidy that was cut short couldn't be fully put back, so nothing else changes here until it "
      "is. {} Move what's in the way, then open the folder again.",
      joined)));
}

struct Paths {
  fs::path from;
  fs::path to;
};

// Every file to its temporary name, then every temporary file to its place. `placed` and
// `arrived` say how far it got.
Result<void> move_all(const fs::path& root, std::string_view prefix, const std::vector<TidyMove>& moves,
                      const std::vector<Paths>& paths, std::size_t& placed, std::size_t& arrived) {
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (auto r = files::rename_no_replace(paths[i].from, temp_path(root, prefix, i)); !r) {
      return std::unexpected(io_at(paths[i].from, r.error().io_source().os_code));
    }
    ++placed;
  }
  if (AfterPlacing hook = g_after_placing.load()) hook();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // Looked up again: folders made for earlier moves may now lie on the way.
    QUOR_TRY(auto to, at(root, moves[i].to));
    QUOR_TRY_VOID(make_parent(to));
    if (auto r = files::rename_no_replace(temp_path(root, prefix, i), to); !r) {
      if (taken(r.error()))
        return std::unexpected(message(fmt::format("\u201c{}\u201d appeared while tidying.", moves[i].to)));
      return std::unexpected(io_at(to, r.error().io_source().os_code));
    }
    ++arrived;
  }
  return {};
}

// Puts back a run that failed with `failure`; answers the error the run ends with.
QuorError roll_back(const fs::path& root, const TidyLog& log, const std::vector<TidyMove>& moves,
                    const std::vector<Paths>& paths, std::size_t placed, std::size_t arrived,
                    QuorError failure) {
  const Running& running = *log.running;
  std::size_t failures = 0;
  for (std::size_t i = arrived; i-- > 0;) {
    auto to = at(root, moves[i].to);
    if (!to || !files::rename_no_replace(*to, temp_path(root, running.temp_prefix, i))) ++failures;
  }
  for (std::size_t i = placed; i-- > 0;) {
    const fs::path temp = temp_path(root, running.temp_prefix, i);
    (void)make_parent(paths[i].from);
    if (exists_at(temp) && !files::rename_no_replace(temp, paths[i].from)) ++failures;
  }
  if (failures != 0) {
    return message(
        fmt::format("{} Zelv couldn't put {} back yet (in use?). Close what's using them and open the "
                    "folder again: Zelv puts them back then.",
                    failure.display(), text::count(failures, "file", "files")));
  }
  if (running.before) {
    (void)files::write_replacing(log_path(root), *running.before);
  } else {
    files::remove_empty_folders(root, log.created_dirs);
    ::unlink(log_path(root).c_str());
  }
  return failure;
}

}  // namespace

void set_after_placing(AfterPlacing hook) noexcept { g_after_placing.store(hook); }

Result<TidyResult> run(const fs::path& root, const TidyPlan& plan) {
  QUOR_TRY(auto lock, TidyLock::take(root));
  QUOR_TRY_VOID(ensure_recovered(root));

  std::vector<Paths> paths;
  for (const TidyMove& m : plan.moves) {
    auto found = at(root, m.from);
    // Nothing can be found where a file stands in place of one of its folders.
    if (!found && found.error().kind() != ErrorKind::Io) return std::unexpected(std::move(found).error());
    if (!found || !exists_at(*found)) {
      return std::unexpected(
          message(fmt::format("\u201c{}\u201d has gone since the scan. Scan again first.", m.from)));
    }
    if (regular_size(*found) != m.size) {
      return std::unexpected(
          message(fmt::format("\u201c{}\u201d changed since the scan. Scan again first.", m.from)));
    }
    // A file standing where a folder of `to` goes may be one of the files this run moves away;
    // whether it is still in the way is known once the files are placed (`move_all`).
    auto to = at(root, m.to);
    if (!to && to.error().kind() != ErrorKind::Io) return std::unexpected(std::move(to).error());
    paths.push_back({std::move(*found), to ? std::move(*to) : root / m.to});
  }
  QUOR_TRY_VOID(adopt_old_log(root));

  std::optional<std::string> before;
  TidyLog log;
  const bool existed = exists_at(log_path(root));
  if (!existed) {
    log.moves = plan.moves;
  } else {
    auto bytes = log_bytes(root);
    auto parsed = bytes && *bytes ? log_from_text(**bytes) : Result<TidyLog>(std::unexpected(message("")));
    if (!parsed) {
      return std::unexpected(
          message("The tidy log in this folder is damaged, so Zelv won't tidy here again: it would lose the "
                  "way back to how the folder was. Nothing was moved."));
    }
    log = std::move(*parsed);
    before = text::lossy_utf8(**bytes);
    // Each plan move continues the journal move that ended where it starts, matched against the
    // places before this run, so that a swap back is seen as one.
    std::vector<std::string> ends;
    for (const TidyMove& m : log.moves) ends.push_back(m.to);
    std::vector<bool> continued(ends.size(), false);
    for (const TidyMove& m : plan.moves) {
      std::size_t j = 0;
      while (j < ends.size() && (continued[j] || ends[j] != m.from)) ++j;
      if (j < ends.size()) {
        continued[j] = true;
        log.moves[j].to = m.to;
      } else {
        log.moves.push_back(m);
      }
    }
    std::erase_if(log.moves, [](const TidyMove& m) { return m.from == m.to; });
  }
  for (std::size_t i = 0; i < plan.moves.size(); ++i) {
    std::vector<std::string> fresh;
    for (std::string dir = parent_of(plan.moves[i].to); !dir.empty(); dir = parent_of(dir)) {
      if (!exists_at(root / dir)) fresh.push_back(dir);
    }
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
      if (std::ranges::find(log.created_dirs, *it) == log.created_dirs.end()) log.created_dirs.push_back(*it);
    }
  }
  log.running = Running{fmt::format(".zelv-tidy-{}-", ::getpid()), plan.moves, before};
  QUOR_TRY_VOID(write_log(root, log, !existed));

  std::size_t placed = 0;
  std::size_t arrived = 0;
  if (auto moved = move_all(root, log.running->temp_prefix, plan.moves, paths, placed, arrived); !moved) {
    return std::unexpected(
        roll_back(root, log, plan.moves, paths, placed, arrived, std::move(moved).error()));
  }
  log.running.reset();
  QUOR_TRY_VOID(write_log(root, log, false));

  std::vector<std::string> sources;
  for (const TidyMove& m : plan.moves) {
    for (std::string dir = parent_of(m.from); !dir.empty(); dir = parent_of(dir)) sources.push_back(dir);
  }
  std::ranges::stable_sort(sources, std::greater<>(),
                           [](const std::string& d) { return std::ranges::count(d, '/'); });
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  files::remove_empty_folders(root, std::move(sources));
  return TidyResult{plan.moves.size(), log_path(root), plan.moves};
}

Result<UndoResult> undo(const fs::path& root) {
  QUOR_TRY(auto lock, TidyLock::take(root));
  QUOR_TRY_VOID(adopt_old_log(root));
  QUOR_TRY_VOID(ensure_recovered(root));
  auto bytes = log_bytes(root);
  if (!bytes || !*bytes) return std::unexpected(message("There's no tidy to undo in this folder."));
  auto log = log_from_text(**bytes);
  if (!log) return std::unexpected(message("The tidy log is damaged, so Zelv can't undo it."));

  UndoResult out;
  std::vector<TidyMove> stays;
  // Moves that can go back, last journal move first. A place that another of them is leaving is
  // free for this one: files go back through temporary names, so swaps and chains undo too.
  struct Back {
    TidyMove move;
    fs::path from;
    fs::path to;
  };
  std::vector<Back> going;
  const auto something_new = [](const TidyMove& m) {
    return fmt::format("Something new is at \u201c{}\u201d, so \u201c{}\u201d stays.", m.from, m.to);
  };
  for (auto it = log->moves.rbegin(); it != log->moves.rend(); ++it) {
    const TidyMove& m = *it;
    if (!files::plain_relative(m.from) || !files::plain_relative(m.to)) continue;
    // A link put since on the way to either place leads out of the folder: the file isn't moved
    // through it, and its move stays in the journal for a later undo.
    auto from = at(root, m.from);
    auto to = at(root, m.to);
    if (!to || regular_size(*to) != m.size) {
      out.skipped.push_back(fmt::format("\u201c{}\u201d has changed or moved since, so it stays.", m.to));
      stays.push_back(m);
      continue;
    }
    if (!from) {
      // Nothing may be at the place itself: the way to it is what leads out.
      out.skipped.push_back(from.error().kind() == ErrorKind::Io
                                ? something_new(m)
                                : fmt::format("\u201c{}\u201d now leads out of the folder through a link, so "
                                              "\u201c{}\u201d stays.",
                                              m.from, m.to));
      stays.push_back(m);
      continue;
    }
    going.push_back({m, std::move(*from), std::move(*to)});
  }
  for (bool settled = false; !settled;) {
    settled = true;
    std::set<std::string> leaving;
    for (const Back& b : going) leaving.insert(b.move.to);
    for (auto it = going.begin(); it != going.end(); ++it) {
      if (exists_at(it->from) && !leaving.contains(it->move.from)) {
        out.skipped.push_back(something_new(it->move));
        stays.push_back(it->move);
        going.erase(it);
        settled = false;  // its own place is no longer being left
        break;
      }
    }
  }
  for (const Back& b : going) QUOR_TRY_VOID(make_parent(b.from));

  if (!going.empty()) {
    // Recorded as a run under way, so an undo cut short is put back as if it hadn't started.
    Running running{fmt::format(".zelv-tidy-{}-", ::getpid()), {}, text::lossy_utf8(**bytes)};
    for (const Back& b : going)
      running.moves.push_back({b.move.asset_id, b.move.to, b.move.from, b.move.size, b.move.set_aside});
    TidyLog marked = *log;
    marked.running = std::move(running);
    QUOR_TRY_VOID(write_log(root, marked, false));
    const std::string& prefix = marked.running->temp_prefix;
    std::vector<bool> placed(going.size(), false);
    for (std::size_t i = 0; i < going.size(); ++i) {
      if (auto r = files::rename_no_replace(going[i].to, temp_path(root, prefix, i)); !r) {
        out.skipped.push_back(fmt::format("\u201c{}\u201d couldn't go back: {}", going[i].move.to,
                                          plain_io(r.error().io_source())));
        stays.push_back(going[i].move);
        continue;
      }
      placed[i] = true;
    }
    if (AfterPlacing hook = g_after_placing.load()) hook();
    for (std::size_t i = 0; i < going.size(); ++i) {
      if (!placed[i]) continue;
      const Back& b = going[i];
      const fs::path temp = temp_path(root, prefix, i);
      if (auto r = files::rename_no_replace(temp, b.from); !r) {
        // Whatever took the old place meanwhile stays; the file returns to where the tidy put it.
        if (!files::rename_no_replace(temp, b.to)) {
          out.skipped.push_back(fmt::format(
              "\u201c{}\u201d couldn't go back, and its place was taken meanwhile. It is at \u201c{}\u201d.",
              b.move.to, temp.filename().string()));
        } else {
          out.skipped.push_back(taken(r.error()) ? something_new(b.move)
                                                 : fmt::format("\u201c{}\u201d couldn't go back: {}",
                                                               b.move.to, plain_io(r.error().io_source())));
          stays.push_back(b.move);
        }
        continue;
      }
      out.moves.push_back({b.move.asset_id, b.move.to, b.move.from, b.move.size, b.move.set_aside});
      ++out.restored;
    }
  }
  files::remove_empty_folders(root, log->created_dirs);
  if (stays.empty()) {
    ::unlink(log_path(root).c_str());
  } else {
    // Kept in journal order.
    std::vector<TidyMove> ordered;
    for (const TidyMove& m : log->moves)
      if (std::ranges::find(stays, m) != stays.end()) ordered.push_back(m);
    QUOR_TRY_VOID(write_log(root, TidyLog{1, std::move(ordered), log->created_dirs, std::nullopt}, false));
  }
  return out;
}

bool can_undo(const fs::path& root) {
  for (std::string_view name : {kLogName, kOldLogName}) {
    struct stat st {};
    if (::lstat((root / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

bool interrupted(const fs::path& root) {
  auto bytes = log_bytes(root);
  if (!bytes || !*bytes) return false;
  auto log = log_from_text(**bytes);
  return log && log->running;
}

std::vector<std::string> recover_note(const fs::path& root) {
  if (!interrupted(root)) return {};
  auto lock = TidyLock::take(root);
  if (!lock) return {std::string(kLocked)};
  auto r = recover(root);
  if (!r) {
    return {fmt::format(
        "Zelv was closed while tidying this folder and couldn't put it right yet ({}). Nothing was "
        "deleted; try opening the folder again.",
        r.error().display())};
  }
  if (!r->blocked.empty()) {
    std::vector<std::string> out{fmt::format(
        "Zelv was closed while tidying this folder. {} put back; these couldn't be:", r->restored)};
    out.insert(out.end(), r->blocked.begin(), r->blocked.end());
    return out;
  }
  const bool one = r->restored == 1;
  return {
      fmt::format("Zelv was closed while tidying this folder. {} put back where {} before, as if the tidy "
                  "hadn't started.",
                  one ? std::string("1 file was") : fmt::format("{} files were", r->restored),
                  one ? "it was" : "they were")};
}

}  // namespace quor_core::tidy
