#include "quor-core/delivery/receipts/watch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/library.hpp"

namespace quor_core::delivery::batch {
namespace fs = std::filesystem;

const json::Table& json_table(const WatchOptions*) {
  using O = WatchOptions;
  // clang-format off
  static const json::Record<O> t = json::record<O>("WatchOptions")
      .field<&O::spec>("spec")
      .field<&O::output>("output")
      .field<&O::branding>("branding").array_defaulted()
      .field<&O::formats>("formats").defaulted()
      .field<&O::offset_mins>("offsetMins").defaulted()
      .field<&O::reply>("reply").defaulted()
      .field<&O::root>("root")
      .field<&O::settle_secs>("settleSecs").defaulted()
      .field<&O::include_existing>("includeExisting").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const WatchTick*) {
  // clang-format off
  static const json::Record<WatchTick> t = json::record<WatchTick>("WatchTick")
      .field<&WatchTick::checked>("checked")
      .field<&WatchTick::waiting>("waiting")
      .field<&WatchTick::deliveries>("deliveries")
      .field<&WatchTick::stopped>("stopped");
  // clang-format on
  return t;
}

namespace {

// The read side keeps a watch log of any size it was given apart from absurd ones.
constexpr std::uint64_t kLogCap = 256ull * 1024 * 1024;

// The lock a pass holds on its reports folder, so two passes never interleave their reads and
// writes of the state and the log. Released when dropped.
class FolderLock {
 public:
  static Result<FolderLock> take(const fs::path& folder) {
    files::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(error::io_error_at_errno(folder));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return std::unexpected(QuorError::message(std::string(kWatchBusy)));
      return std::unexpected(error::io_error_at_errno(folder));
    }
    return FolderLock(std::move(fd));
  }

 private:
  explicit FolderLock(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;  // closing it lets the lock go
};

// The log's bytes with the new line added: a new log starts with the header, and an older header
// without the receipt column gets it. Bytes are kept as they are, so nothing of an old log is lost.
std::string log_with(std::string log, const std::string& row) {
  if (log.empty()) {
    log = csv_header();
  } else {
    std::size_t end = log.find('\n');
    if (end == std::string::npos) end = log.size();
    std::size_t line_end = end;
    if (line_end > 0 && log[line_end - 1] == '\r') --line_end;
    if (std::string_view(log).substr(0, line_end).find("Receipt") == std::string_view::npos)
      log.insert(line_end, ",Receipt");
    if (!log.ends_with('\n')) log += '\n';
  }
  return log + row;
}

bool report_name_taken(const fs::path& folder, std::string_view label) {
  const std::string base(label);
  for (const std::string& file : {base + " - delivery report.html", base + " - delivery report.pdf",
                                  base + " - delivery report.csv", base + " - reply to sender.txt"}) {
    // Only a name that is there is taken: one the drive can't even look up (too long, say) would
    // be refused under every number.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / file, ec))) return true;
  }
  return false;
}

// The name the state remembers a delivery by. A folder name that is not UTF-8 is shown with U+FFFD
// in place of its bad bytes, which two such folders can share ("Caf\xE9" and "Caf\xE8"); its key
// adds the name's bytes in hex, so each keeps a record of its own and is checked at its own path.
std::string state_key(const fs::path& folder) {
  const std::string bytes = folder.filename().native();
  std::string key = name_of(folder);
  if (text::is_valid_utf8(bytes)) return key;
  key += " (";
  for (const char c : bytes) key += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return key + ")";
}

}  // namespace

Fingerprint fingerprint(const fs::path& folder) {
  Fingerprint f;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return f;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    f.files += 1;
    f.bytes += static_cast<std::uint64_t>(st.st_size);
    f.newest = std::max<std::int64_t>(f.newest, st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec);
  }
  return f;
}

std::pair<std::vector<std::string>, std::vector<std::string>> ready(
    WatchState& state, const std::vector<std::pair<std::string, Fingerprint>>& deliveries, std::int64_t now,
    std::uint64_t settle_secs, bool fresh, bool include_existing) {
  const auto settle = static_cast<std::int64_t>(std::min<std::uint64_t>(settle_secs, INT64_MAX));
  // Seconds from a time to now, held at the ends of the range: a state edited by hand may hold any
  // time, and one far in the past must read as long settled, not wrap round to a negative age.
  auto since = [now](std::int64_t at) {
    std::int64_t secs = 0;
    if (__builtin_sub_overflow(now, at, &secs)) return at < 0 ? INT64_MAX : INT64_MIN;
    return secs;
  };
  std::vector<std::string> ready_names, waiting;
  for (const auto& [name, current] : deliveries) {
    auto [it, added] = state.seen.try_emplace(name);
    Seen& seen = it->second;
    if (added) {
      seen.fingerprint = current;
      seen.checked = std::nullopt;
      seen.changed_unix = fresh ? std::min(current.newest, now) : now;
    }
    if (fresh && !include_existing && !seen.checked) seen.checked = current;
    if (seen.fingerprint != current) {
      seen.fingerprint = current;
      seen.changed_unix = now;
    }
    const bool due = current.files != 0 && (!seen.checked || *seen.checked != current);
    if (!due) continue;
    const bool settling = since(seen.changed_unix) < settle || since(current.newest) < std::min(settle, now);
    (settling ? waiting : ready_names).push_back(name);
  }
  std::set<std::string_view> present;
  for (const auto& d : deliveries) present.insert(d.first);
  std::erase_if(state.seen, [&](const auto& entry) { return !present.contains(entry.first); });
  return {std::move(ready_names), std::move(waiting)};
}

std::optional<WatchState> load_state(const fs::path& reports) {
  auto bytes = files::read_text(reports / kStateName, files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  auto state = json::read_text<WatchState>(*bytes);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Result<void> save_watch_state(const fs::path& reports, const WatchState& state) {
  QUOR_TRY(std::string text, json::write_result(state, json::Layout::Pretty));
  return write_atomic(reports / kStateName, text);
}

Result<WatchTick> tick(const WatchOptions& options, const BatchDocuments& documents,
                       const BatchEvents& events, const std::atomic<bool>& cancel) {
  std::error_code ec;
  if (!fs::is_directory(options.root, ec))
    return std::unexpected(QuorError::message(std::string(kWatchFolderGone)));
  if (!fs::is_directory(options.output, ec))
    return std::unexpected(QuorError::message(std::string(kReportsFolderGone)));
  if (within(options.root, options.output))
    return std::unexpected(QuorError::message(std::string(kReportsHoldWatch)));
  QUOR_TRY(FolderLock lock, FolderLock::take(options.output));

  WatchState state;
  bool fresh = true;
  // What the file held, to leave it untouched by a look that learnt nothing: a reports folder on a
  // synced drive is not rewritten every half minute.
  std::optional<WatchState> before = load_state(options.output);
  if (before && library::same_path(before->root, options.root)) {
    state = *before;
    fresh = false;
  } else {
    state = WatchState{1, options.root, {}};
  }

  QUOR_TRY(std::vector<fs::path> found, deliveries_in(options.root, options.output));
  std::erase(found, options.root);
  // Whoever can drop a folder into a shared watch folder can drop a link: one that leads out of it
  // would have every look walk, check and report (its file names in a reply to the sender) a
  // folder of this computer that nobody delivered.
  std::erase_if(found, [&](const fs::path& folder) { return !files::resolved_within(folder, options.root); });
  WatchTick result;
  result.deliveries = found.size();

  // The listing's own paths are kept: a name made text may have lost bytes that are not UTF-8.
  std::vector<std::pair<std::string, Fingerprint>> prints;
  std::vector<std::pair<std::string, fs::path>> paths;
  for (const fs::path& folder : found) {
    prints.emplace_back(state_key(folder), fingerprint(folder));
    paths.emplace_back(state_key(folder), folder);
  }
  auto path_of = [&paths](const std::string& key) {
    return std::ranges::find(paths, key, &std::pair<std::string, fs::path>::first)->second;
  };
  const std::int64_t now = platform::now_unix();
  auto [ready_names, waiting] =
      ready(state, prints, now, options.settle_secs, fresh, options.include_existing);
  for (const std::string& key : waiting) result.waiting.push_back(name_of(path_of(key)));

  const brand::Branding branding = options.branding.value_or(brand::Branding{});
  const fs::path log_path = options.output / kLogName;
  const fs::path day = options.output / brand::date_iso(now, options.offset_mins);
  const std::string stamp = file_stamp(now, options.offset_mins);
  const DeliveryJob job{options.spec,        branding,      documents, options.formats,
                        options.offset_mins, options.reply, cancel,    events.check};

  // Every failure after this point saves what the pass learnt first; a failed save wins.
  auto fail = [&](QuorError error) -> Result<WatchTick> {
    QUOR_TRY_VOID(save_watch_state(options.output, state));
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < ready_names.size(); ++i) {
    if (cancel.load(std::memory_order_relaxed)) {
      result.stopped = true;
      break;
    }
    const std::string& key = ready_names[i];
    const fs::path folder = path_of(key);
    const std::string name = name_of(folder);
    if (events.started) events.started(i, ready_names.size(), name);
    fs::create_directories(day, ec);
    if (ec) return fail(error::io_error_at(day, ec));
    const std::string label = numbered_safe(safe(stamp + " " + name),
                                            [&](std::string_view l) { return report_name_taken(day, l); });
    auto item = check_delivery(folder, day, label, job);
    if (!item) return fail(std::move(item.error()));
    if (!*item) {
      result.stopped = true;
      break;
    }
    std::string log;
    if (auto bytes = files::read_text(log_path, kLogCap)) {
      log = std::move(*bytes);
    } else if (bytes.error().kind() != quor_core::error::ErrorKind::Io || fs::exists(log_path, ec)) {
      return fail(std::move(bytes.error()));
    }
    const std::string row = item_row(**item, options.spec.name, options.spec.revision, options.offset_mins);
    if (auto written = write_atomic(log_path, log_with(std::move(log), row)); !written)
      return fail(std::move(written.error()));
    state.seen[key].checked = state.seen[key].fingerprint;
    if (events.done) events.done(i, **item);
    result.checked.push_back(std::move(**item));
  }
  if (!before || *before != state) QUOR_TRY_VOID(save_watch_state(options.output, state));
  return result;
}

}  // namespace quor_core::delivery::batch
