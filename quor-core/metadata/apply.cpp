#include "quor-core/metadata/apply.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <set>
#include <tuple>

#include "fmt/format.h"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/tagged_forms.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/patch.hpp"

namespace quor_core::metadata::apply {

const json::Table& json_table(const WriteItem*) {
  // clang-format off
  static const json::Record<WriteItem> t = json::record<WriteItem>("WriteItem")
      .field<&WriteItem::rel_path>("relPath")
      .field<&WriteItem::meta>("meta")
      .field<&WriteItem::seen>("seen").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const Copies*) {
  // clang-format off
  static const json::Record<Copies> t = json::record<Copies>("Copies")
      .field<&Copies::destination>("destination");
  // clang-format on
  return t;
}

const json::Table& json_table(const InPlace*) {
  static const json::Record<InPlace> t = json::record<InPlace>("InPlace");
  return t;
}

const json::Tagged& json_tagged(const Target*) {
  // clang-format off
  static const json::TaggedTable<Target> t = json::tagged<Target>("Target", "kind")
      .variant<Copies>("copies")
      .variant<InPlace>("inPlace");
  // clang-format on
  return t;
}

const json::Table& json_table(const JournalEntry*) {
  using E = JournalEntry;
  // clang-format off
  static const json::Record<E> t = json::record<E>("JournalEntry")
      .field<&E::rel_path>("relPath")
      .field<&E::original_hash>("originalHash")
      .field<&E::new_hash>("newHash")
      .field<&E::restored>("restored").defaulted().omit_when_false();
  // clang-format on
  return t;
}

const json::Enum& json_enum(const PatchState*) {
  static const json::Enum e("PatchState", {"writing", "written", "undoing"});
  return e;
}

const json::Table& json_table(const PatchRegion*) {
  // clang-format off
  static const json::Record<PatchRegion> t = json::record<PatchRegion>("PatchRegion")
      .field<&PatchRegion::offset>("offset")
      .field<&PatchRegion::old_length>("oldLength")
      .field<&PatchRegion::new_length>("newLength");
  // clang-format on
  return t;
}

const json::Table& json_table(const Patch*) {
  // clang-format off
  static const json::Record<Patch> t = json::record<Patch>("Patch")
      .field<&Patch::old_size>("oldSize")
      .field<&Patch::new_size>("newSize")
      .field<&Patch::regions>("regions")
      .field<&Patch::backup>("backup")
      .field<&Patch::state>("state")
      .field<&Patch::stamp>("stamp").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const Journal*) {
  // clang-format off
  static const json::Record<Journal> t = json::record<Journal>("Journal")
      .field<&Journal::version>("version")
      .field<&Journal::created_unix>("createdUnix")
      .field<&Journal::entries>("entries")
      .field<&Journal::undone>("undone")
      .field<&Journal::patches>("patches").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

const json::Table& json_table(const CopiesManifest*) {
  // clang-format off
  static const json::Record<CopiesManifest> t = json::record<CopiesManifest>("CopiesManifest")
      .field<&CopiesManifest::version>("version")
      .field<&CopiesManifest::source>("source")
      .field<&CopiesManifest::files>("files");
  // clang-format on
  return t;
}

const json::Table& json_table(const WriteRequest*) {
  // clang-format off
  static const json::Record<WriteRequest> t = json::record<WriteRequest>("WriteRequest")
      .field<&WriteRequest::items>("items")
      .field<&WriteRequest::target>("target");
  // clang-format on
  return t;
}

// Neither record holds a path type, so writing cannot fail.
std::string journal_text(const Journal& journal) {
  return json::write(journal, json::Layout::Pretty).value_or(std::string());
}
Result<Journal> journal_from_text(std::string_view text) { return json::read_result<Journal>(text); }
std::string copies_text(const CopiesManifest& manifest) {
  return json::write(manifest, json::Layout::Pretty).value_or(std::string());
}
Result<CopiesManifest> copies_from_text(std::string_view text) {
  return json::read_result<CopiesManifest>(text);
}

Result<void> write_journal(const std::filesystem::path& set_folder, const Journal& journal) {
  const auto file = set_folder / kJournalName;
  return record_file::write_through(file, record_file::with_extension(file, "json.partial"),
                                    journal_text(journal));
}

Result<void> write_copies_record(const std::filesystem::path& copies_folder, const CopiesManifest& manifest) {
  const auto file = copies_folder / kCopiesRecordPath;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(error::io_error_at(file.parent_path(), ec));
  return record_file::write_through(file, record_file::with_extension(file, "json.partial"),
                                    copies_text(manifest));
}

}  // namespace quor_core::metadata::apply

QUOR_JSON_TAGGED_OR_ARRAY_CODEC(quor_core::metadata::apply::Target)

namespace quor_core::metadata::apply {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAudioChanged =
    "The tagged file's audio didn't match the original, so it wasn't kept.";
constexpr std::string_view kNotLinks =
    "This file is a link to another file, so Zelv won't change it in place. Write tagged copies instead.";
constexpr std::string_view kHardLinked =
    "This file has other names (hard links) that would keep the old tags, so Zelv won't change it in place. "
    "Write tagged copies instead.";
constexpr std::string_view kWriteProtected =
    "This file is write-protected, so Zelv won't change it. Remove the protection first, or write tagged "
    "copies instead.";
constexpr std::string_view kFolderProtected =
    "The folder holding this file is write-protected, so Zelv can't put a tagged file in its place. Write "
    "tagged copies instead.";
constexpr std::string_view kOtherOwner =
    "This file belongs to another user or group, which a tagged file put in its place wouldn't keep, so Zelv "
    "won't change it in place. Write tagged copies instead.";

// The sentence of a file that changed after the table read it.
std::string changed_since(std::string_view rel) {
  return fmt::format(
      "\"{}\" changed after its tags were read, so Zelv left it alone rather than give it the older values. "
      "Read the folder again to see what it holds now.",
      rel);
}

// The sentence of a second item that reaches a file an earlier item already names.
std::string same_file_twice(std::string_view rel, std::string_view first) {
  return fmt::format("\"{}\" is the same file as \"{}\", so it is written once, under that name.", rel,
                     first);
}

// Why the file can't be replaced in place, from its own entry (not followed): a link, a file with
// other names, one the user can't write, in a folder the user can't write, or one whose owner or
// group a new file wouldn't get.
std::optional<std::string_view> in_place_refusal(const fs::path& file, const struct stat& st,
                                                 nlink_t backup_names) {
  if (S_ISLNK(st.st_mode)) return kNotLinks;
  if (st.st_nlink > 1 + backup_names) return kHardLinked;
  // No write permission at all is protection, even for a user the system would let through.
  if ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0) return kWriteProtected;
  const auto folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return kFolderProtected;
  if (::geteuid() != 0) {
    if (st.st_uid != ::geteuid()) return kOtherOwner;
    bool member = st.st_gid == ::getegid();
    if (!member) {
      std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
      const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
      member =
          n > 0 && std::ranges::find(groups.begin(), groups.begin() + n, st.st_gid) != groups.begin() + n;
    }
    if (!member) return kOtherOwner;
  }
  return std::nullopt;
}

// How many of the file's names are its backups in the sets of `root`. A backup is made as a second
// name of the original, which the replacing rename then leaves as its only name; a write stopped
// in between leaves the original with its backup as another name, which is no reason to refuse it.
nlink_t backup_names(const fs::path& root, std::string_view rel, const struct stat& st) {
  if (st.st_nlink <= 1) return 0;
  nlink_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root / kBackupFolder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    struct stat b {};
    if (::lstat((it->path() / rel).c_str(), &b) == 0 && b.st_dev == st.st_dev && b.st_ino == st.st_ino) ++n;
  }
  return n;
}

// The staging file beside `file` through which it is replaced.
Result<publish::Staged> stage_beside(const fs::path& file) {
  return publish::Staged::file(file.parent_path(), file.filename().native());
}

// Copies `source` into a file made exclusively at `target` (never over anything there, never
// through a link), with the source's permission bits, flushed; answers the bytes copied. A failure
// removes what it made.
Result<std::uint64_t> copy_new(const fs::path& source, const fs::path& target) {
  files::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(error::io_error_at_errno(source));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(error::io_error_at_errno(source));
  QUOR_TRY(const auto copied, files::copy_to_new(in, source, target, true));
  // The copy keeps the original's permissions, as the file it stands in for had them.
  if (::chmod(target.c_str(), st.st_mode & 07777) != 0) {
    const QuorError e = error::io_error_at_errno(target);
    ::unlink(target.c_str());
    return std::unexpected(e);
  }
  return copied;
}

// Backs `source` up as a copy at `backup` (a clone of the blocks on file systems that share them).
// A copy of another length than the file had when it was looked at (`size`) is refused.
Result<void> copy_backup(const fs::path& source, const fs::path& backup, std::uint64_t size) {
  QUOR_TRY(const auto copied, copy_new(source, backup));
  if (copied == size) return {};
  ::unlink(backup.c_str());
  return std::unexpected(QuorError::message("The backup copy didn't match, so the file was left alone."));
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::string item_error(const QuorError& e) { return e.display(); }

// The item's file under `root`, through the relative-path check and the containment check. A pipe
// or device put where a file was read would hold the reader until something writes to it, so only
// an ordinary file is read; a missing one is left to the reader's own sentence.
Result<fs::path> item_path(const fs::path& root, std::string_view rel) {
  QUOR_TRY(auto normal, safe_rel(rel));
  QUOR_TRY(auto file, files::contained_path(root, normal));
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(QuorError::message(
        fmt::format("{} isn't an ordinary file, so Zelv won't read its tags.", error::path_text(file))));
  return file;
}

}  // namespace

Result<std::string> safe_rel(std::string_view rel) {
  auto refuse = [&] {
    return std::unexpected(QuorError::message(fmt::format("\"{}\" isn't a file inside the folder.", rel)));
  };
  // A leading "." names the folder itself rather than a file in it, so it is refused here even
  // though the path would stay inside.
  if (rel == "." || rel.starts_with("./")) return refuse();
  auto normal = files::normal_relative(rel);
  if (!normal) return refuse();
  return std::move(*normal);
}

std::string folder_name(const fs::path& path) {
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return "Audio";
  return text::lossy_utf8(name.string());
}

namespace {

std::vector<FieldChange> changes_between(const TagMap& now, const TagMap& wanted) {
  std::vector<FieldChange> out;
  for (const auto field : kAllFields) {
    const auto has_now = now.find(field);
    const auto want = wanted.find(field);
    std::optional<std::string> from, to;
    if (has_now != now.end()) from = has_now->second;
    if (want != wanted.end()) to = want->second;
    if (from != to) out.push_back({field, std::move(from), std::move(to)});
  }
  return out;
}

// The files a plan has met, by device and inode, with the first name each was met under.
using FilesMet = std::map<std::pair<dev_t, ino_t>, std::string>;

// One item of the plan: the file is found, checked against the table's stamp, read, compared, and
// checked for what the write would refuse, so that the run refuses nothing the plan didn't show.
std::optional<std::string> plan_one(const fs::path& root, const WriteItem& item, const TagMap& wanted,
                                    bool copies, FilesMet& met, PlanItem& p) {
  auto file = item_path(root, item.rel_path);
  if (!file) return item_error(file.error());
  p.stamp = file_stamp(*file);
  // A file gone since is left to the reader's own sentence.
  if (item.seen && p.stamp && p.stamp != item.seen) return changed_since(item.rel_path);
  auto read_now = read(*file);
  if (!read_now) return item_error(read_now.error());
  p.format = read_now->format;
  p.changes = changes_between(read_now->meta, wanted);
  if (!copies) {
    struct stat st {};
    if (p.changes.empty()) return std::nullopt;
    if (::lstat(file->c_str(), &st) != 0) return "The file couldn't be read.";
    const auto normal = safe_rel(item.rel_path).value_or(item.rel_path);
    if (auto refused = in_place_refusal(*file, st, backup_names(root, normal, st)))
      return std::string(*refused);
    const auto [at, added] = met.try_emplace({st.st_dev, st.st_ino}, normal);
    if (!added && at->second != normal) return same_file_twice(item.rel_path, at->second);
  }
  if (auto checked = check_write(*file, wanted); !checked) return item_error(checked.error());
  return std::nullopt;
}

}  // namespace

Result<WritePlan> plan(const fs::path& root, const WriteRequest& request) {
  WritePlan out;
  const bool copies = std::holds_alternative<Copies>(request.target);
  FilesMet met;
  for (const auto& item : request.items) {
    PlanItem p;
    p.rel_path = item.rel_path;
    const auto wanted = clean(item.meta);
    p.problems = validate(wanted);
    if (auto error = plan_one(root, item, wanted, copies, met, p)) {
      p.error = std::move(error);
      p.changes.clear();
      p.format.reset();
      ++out.errors;
    } else if (!copies && p.changes.empty()) {
      ++out.unchanged;
    } else {
      ++out.writes;
    }
    out.items.push_back(std::move(p));
  }
  if (const auto* target = std::get_if<Copies>(&request.target)) {
    const fs::path destination(target->destination);
    std::error_code ec;
    // A destination that isn't a full path would name a folder wherever the program happens to run.
    if (!destination.is_absolute() || !fs::is_directory(destination, ec))
      return std::unexpected(QuorError::not_a_folder(destination));
    const auto name = folder_name(root) + " (tagged)";
    auto taken = [&](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
    out.out_dir = destination / name;
    if (taken(*out.out_dir)) {
      for (int n = 2; n <= 999; ++n) {
        auto candidate = destination / fmt::format("{} {}", name, n);
        if (!taken(candidate)) {
          out.out_dir = std::move(candidate);
          break;
        }
      }
    }
  }
  return out;
}

Result<std::string> plan_json(const WritePlan& plan) {
  auto piece = [](const auto& value) -> Result<std::string> {
    auto text = json::write(value);
    if (!text) return std::unexpected(QuorError::message(text.error().text()));
    return std::move(*text);
  };
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    if (i > 0) out += ',';
    QUOR_TRY(auto rel, piece(item.rel_path));
    QUOR_TRY(auto format, piece(item.format));
    out += fmt::format(R"({{"relPath":{},"format":{},"changes":[)", rel, format);
    for (std::size_t c = 0; c < item.changes.size(); ++c) {
      QUOR_TRY(auto field, piece(item.changes[c].field));
      QUOR_TRY(auto from, piece(item.changes[c].from));
      QUOR_TRY(auto to, piece(item.changes[c].to));
      out += fmt::format(R"({}{{"field":{},"from":{},"to":{}}})", c ? "," : "", field, from, to);
    }
    QUOR_TRY(auto problems, piece(item.problems));
    QUOR_TRY(auto error, piece(item.error));
    out += fmt::format(R"(],"problems":{},"error":{}}})", problems, error);
  }
  std::optional<std::string> out_dir;
  if (plan.out_dir) out_dir = plan.out_dir->string();
  QUOR_TRY(auto dir, piece(out_dir));
  return out + fmt::format(R"(],"outDir":{},"writes":{},"unchanged":{},"errors":{}}})", dir, plan.writes,
                           plan.unchanged, plan.errors);
}

Result<void> sync_file(const fs::path& path) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(error::io_error_at_errno(path));
  return files::sync_fd(fd.get(), path);
}

// The folder holding `path`, synced where the file system can; a failure leaves the file as written.
void sync_dir(const fs::path& path) {
  if (!path.parent_path().empty()) (void)files::sync_folder(path.parent_path());
}

namespace {

// `write_checked`, answering the copy's hash as `scan::hash_file` gives it.
Result<std::string> write_proven(const fs::path& source, const fs::path& destination, const TagMap& values) {
  QUOR_TRY(auto before, note_stored_audio(source, false));
  QUOR_TRY_VOID(write(source, destination, values));
  if (internal::after_tagging) internal::after_tagging(destination);
  auto after = match_stored_audio(destination, before);
  if (!after || !after->same) {
    std::error_code ec;
    fs::remove(destination, ec);
    return std::unexpected(QuorError::message(std::string(kAudioChanged)));
  }
  return std::move(after->file);
}

}  // namespace

Result<void> write_checked(const fs::path& source, const fs::path& destination, const TagMap& values) {
  QUOR_TRY(auto hash, write_proven(source, destination, values));
  (void)hash;
  return {};
}

namespace {

struct Prepared {
  std::string original_hash;
  std::string new_hash;
  publish::Staged staged;
  std::optional<std::string> stamp;  // the file's stamp once it was backed up
};

// The counter of "set-SECS-N"; 0 for "set-SECS" and for any name that isn't of that form.
std::uint32_t set_counter(const fs::path& folder) {
  const auto name = folder.filename().string();
  if (!text::is_valid_utf8(name) || !name.starts_with("set-")) return 0;
  const auto dash = name.find('-', 4);
  if (dash == std::string::npos) return 0;
  std::string_view digits = std::string_view(name).substr(dash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return n;
}

// The seconds of "set-SECS" and "set-SECS-N"; none for any other name.
std::optional<std::int64_t> set_seconds(const fs::path& folder) {
  const auto name = folder.filename().string();
  if (!name.starts_with("set-")) return std::nullopt;
  const auto digits = std::string_view(name).substr(4, name.find('-', 4) - 4);
  std::int64_t secs = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return secs;
}

// A backup set held by this process: a write filling it or an undo reading it. The lock goes with
// the process, so a set whose writer was killed is free at once.
struct SetLock {
  files::Fd fd;
  [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(fd); }
};

SetLock lock_set(const fs::path& set) {
  files::Fd fd(::open(set.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return {std::move(fd)};
}

// A set too young to judge: its writer may not have locked it yet.
constexpr std::int64_t kSetGraceSeconds = 120;

// The sets of the backup folder that no write or undo holds: each with its journal, or none when
// it has no journal.json at all. Sets younger than the grace time are left out.
struct FreeSet {
  fs::path folder;
  std::optional<Journal> journal;
  bool unreadable = false;  // a journal.json that can't be read or parsed
  SetLock lock;
};

std::vector<FreeSet> free_sets(const fs::path& backup_root) {
  std::vector<FreeSet> out;
  std::error_code ec;
  fs::directory_iterator it(backup_root, ec);
  if (ec) return out;
  const auto now = platform::now_unix();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto folder = it->path();
    const auto secs = set_seconds(folder);
    if (!secs || now - *secs < kSetGraceSeconds || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    auto lock = lock_set(folder);
    if (!lock) continue;
    FreeSet one{folder, std::nullopt, false, std::move(lock)};
    auto text = record_file::read_if_present(folder / kJournalName, files::kForeignFileCap);
    if (!text) {
      one.unreadable = true;
    } else if (*text) {
      auto journal = journal_from_text(**text);
      one.unreadable = !journal;
      if (journal) one.journal = std::move(*journal);
    }
    out.push_back(std::move(one));
  }
  return out;
}

// Removes the sets a killed write left without a journal: they were never offered to undo, and
// the files they hold were never replaced.
void remove_incomplete_sets(const fs::path& backup_root) {
  for (const auto& set : free_sets(backup_root))
    if (!set.journal && !set.unreadable) (void)files::remove_no_follow(set.folder);
}

// Keeps the newest `kKeptBackupSets` sets with a journal (the one just written among them) and
// removes the older ones; sets another write or undo holds, and damaged ones, are left alone.
void prune_backup_sets(const fs::path& backup_root) {
  auto sets = free_sets(backup_root);
  // Sets in use or too young to judge, the current write's among them, count as kept.
  std::size_t held = 0;
  std::error_code ec;
  for (fs::directory_iterator it(backup_root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (set_seconds(it->path())) ++held;
  held = held > sets.size() ? held - sets.size() : 0;
  std::erase_if(sets, [](const FreeSet& s) { return !s.journal; });
  std::ranges::stable_sort(sets, [](const FreeSet& a, const FreeSet& b) {
    return std::pair(a.journal->created_unix, set_counter(a.folder)) >
           std::pair(b.journal->created_unix, set_counter(b.folder));
  });
  const std::size_t keep = kKeptBackupSets > held ? kKeptBackupSets - held : 0;
  for (std::size_t i = keep; i < sets.size(); ++i) (void)files::remove_no_follow(sets[i].folder);
}

Result<fs::path> new_backup_set(const fs::path& backup_root) {
  std::error_code ec;
  fs::create_directories(backup_root, ec);
  if (ec) return std::unexpected(error::io_error_at(backup_root, ec));
  const auto secs = platform::now_unix();
  for (int n = 0; n <= 999; ++n) {
    const auto set = backup_root / (n == 0 ? fmt::format("set-{}", secs) : fmt::format("set-{}-{}", secs, n));
    if (::mkdir(set.c_str(), 0777) == 0) return set;
    if (errno != EEXIST) return std::unexpected(error::io_error_at_errno(set));
  }
  return std::unexpected(
      QuorError::message("Too many metadata backups were started at once. Try again in a moment."));
}

// A stamp without its change time, which a new name for the file changes and nothing else does.
std::string_view without_change_time(const std::optional<std::string>& stamp) {
  if (!stamp) return {};
  return std::string_view(*stamp).substr(0, stamp->rfind(':'));
}

// Backs `file` up at `backup`, made exclusively (a backup already there is an untouched original
// and must stay): as a second name of the file where the file system allows, which costs no
// copy and which the replacing rename leaves as the original's only name, or else as a copy.
// Answers the file's stamp now; a file that changed since `stamp` is refused.
Result<std::optional<std::string>> back_up(const std::string& rel, const fs::path& file,
                                           const fs::path& backup, const struct stat& st,
                                           const Prepared& prepared) {
  std::error_code ec;
  fs::create_directories(backup.parent_path(), ec);
  if (ec) return std::unexpected(error::io_error_at(backup.parent_path(), ec));
  if (::link(file.c_str(), backup.c_str()) != 0) {
    if (errno == EEXIST) return std::unexpected(error::io_error_at_errno(backup));
    // A file system without hard links, or a backup folder on another drive.
    QUOR_TRY_VOID(copy_backup(file, backup, static_cast<std::uint64_t>(st.st_size)));
  }
  // A backup directly in the set gets its name onto the disk with the journal, whose writing syncs
  // the set's folder before the file is replaced; one in a folder of its own is synced here.
  if (rel.find('/') != std::string::npos) sync_dir(backup);
  auto now = file_stamp(file);
  if (!now || without_change_time(now) != without_change_time(prepared.stamp)) {
    ::unlink(backup.c_str());
    return std::unexpected(QuorError::message(changed_since(rel)));
  }
  return now;
}

// Writes the tagged temporary of `file` beside it, checks it, and backs the file up into the set;
// the file itself is not touched. Links and files with other names (but its own backups) are
// refused: a rename would replace a link by a file and part a file from its other names.
Result<Prepared> in_place_prepare(const fs::path& root, const std::string& rel, const fs::path& file,
                                  const fs::path& backup, const TagMap& values,
                                  const std::optional<std::string>& planned) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0)
    return std::unexpected(QuorError::message("The file couldn't be read."));
  if (auto refused = in_place_refusal(file, st, backup_names(root, rel, st)))
    return std::unexpected(QuorError::message(std::string(*refused)));
  auto stamp = file_stamp(file);
  if (planned && stamp != planned) return std::unexpected(QuorError::message(changed_since(rel)));
  // The file's hash for the journal and its stored audio, noted in one reading.
  QUOR_TRY(auto original, note_stored_audio(file));
  // Dropped unkept on every failure below, which removes it.
  QUOR_TRY(auto staged, stage_beside(file));
  // The tagged file is written into the staging file itself, which stays open for its sync.
  files::Fd into(::fcntl(staged.fd(), F_DUPFD_CLOEXEC, 0));
  if (!into) return std::unexpected(error::io_error_at_errno(staged.path()));
  QUOR_TRY_VOID(write_into(file, std::move(into), staged.path(), values));
  if (internal::after_tagging) internal::after_tagging(staged.path());
  // The tagged file must carry the original's audio byte for byte; its hash goes into the journal.
  const auto tagged = match_stored_audio(staged.path(), original);
  if (!tagged || !tagged->same) return std::unexpected(QuorError::message(std::string(kAudioChanged)));
  if (::chmod(staged.path().c_str(), st.st_mode & 07777) != 0)
    return std::unexpected(error::io_error_at_errno(staged.path()));
  // The file put in its place keeps its owner and group.
  if (::chown(staged.path().c_str(), st.st_uid, st.st_gid) != 0)
    return std::unexpected(QuorError::message(std::string(kOtherOwner)));
  Prepared prepared{original.file, tagged->file, std::move(staged), std::move(stamp)};
  QUOR_TRY(prepared.stamp, back_up(rel, file, backup, st, prepared));
  return prepared;
}

// The failure of a run that wrote nothing, with each file's reason on a line of its own.
QuorError none_written(std::string_view headline, const WriteOutcome& out) {
  std::string text(headline);
  for (const auto& [rel, why] : out.skipped) text += fmt::format("\n{}: {}", rel, why);
  return QuorError::message(std::move(text));
}

struct Selected {
  std::string rel;  // normalised
  fs::path file;
  TagMap values;
  std::optional<std::string> stamp;  // as the plan read the file
};

// ---- tags rewritten where they lie ----

constexpr std::string_view kUndoLengthChanged =
    "Its length changed after the write, so it was left as it is.";
constexpr std::string_view kUndoTagsChanged = "Its tags changed after the write, so it was left as it is.";
constexpr std::string_view kUndoBackupGone =
    "Its backup copy is missing or no longer matches, so it was left as it is.";
constexpr std::string_view kUndoUnreadable =
    "It can't be read now (it may have been moved or deleted), so it was left as it is.";

// The file is changed where it lies, never through a link.
Result<files::Fd> open_for_patch(const fs::path& file) {
  files::Fd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(error::io_error_at_errno(file));
  return fd;
}

// The change a journal entry records, with the old bytes its file in the set holds; none when
// that file is missing or no longer holds them.
std::optional<patch::Change> recorded_change(const fs::path& set, const JournalEntry& entry, const Patch& p) {
  if (p.backup.empty() || p.backup.find('/') != std::string::npos || p.backup == "." || p.backup == "..")
    return std::nullopt;
  // A journal may have come with a folder someone sent: stretches that no write of ours records
  // (outside the file's old or new length, or old lengths that add up past any count) can't be
  // put back, and are never taken as lengths to read or allocate.
  std::uint64_t total = 0;
  for (const auto& r : p.regions) {
    if (r.old_length > p.old_size || r.offset > p.old_size - r.old_length || r.new_length > p.new_size ||
        r.offset > p.new_size - r.new_length || total > UINT64_MAX - r.old_length)
      return std::nullopt;
    total += r.old_length;
  }
  auto old = files::read_whole(set / p.backup, total);
  if (!old || old->size() != total || patch::hash_of(*old) != entry.original_hash) return std::nullopt;
  patch::Change change{p.old_size, p.new_size, {}};
  std::size_t at = 0;
  for (const auto& r : p.regions) {
    patch::Region region;
    region.offset = r.offset;
    region.old_bytes.assign(old->begin() + static_cast<std::ptrdiff_t>(at),
                            old->begin() + static_cast<std::ptrdiff_t>(at + r.old_length));
    region.new_length = r.new_length;
    at += static_cast<std::size_t>(r.old_length);
    change.regions.push_back(std::move(region));
  }
  return change;
}

// A write or undo of this change stopped part way: the file is neither as it was nor as it was
// written. Only a length between the two is such a file; any other was changed since by someone.
bool cut_short(const patch::Change& change, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size >= std::min(change.old_size, change.new_size) &&
         size <= std::max(change.old_size, change.new_size);
}

// Settles one entry a killed write or undo left open: a file cut short gets its old bytes back, one
// holding the new bytes is marked written, one holding the old bytes restored. False when nothing
// could be settled (the file or the old bytes can't be read).
bool settle_one(const fs::path& root, const fs::path& set, JournalEntry& entry, Patch& p) {
  auto file = item_path(root, entry.rel_path);
  if (!file) return false;
  auto change = recorded_change(set, entry, p);
  if (!change) return false;
  auto fd = open_for_patch(*file);
  if (!fd) return false;
  auto now = patch::holds(fd->get(), *file, *change, entry.new_hash);
  if (!now) return false;
  if (*now == patch::Holds::New) {
    p.state = PatchState::Written;
    p.stamp = file_stamp(*file);
    return true;
  }
  if (*now == patch::Holds::Neither &&
      (!cut_short(*change, fd->get()) || !patch::put(fd->get(), *file, *change, patch::Side::Old)))
    return false;
  entry.restored = true;
  p.state = PatchState::Written;
  return true;
}

// Settles the changes in place that a killed write or undo left open, in every set of `root` that
// no write or undo holds now.
void settle_patches(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root / kBackupFolder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto set = it->path();
    if (!set_seconds(set) || it->is_symlink(ec)) continue;
    const auto held = lock_set(set);
    if (!held) continue;
    auto text = record_file::read_if_present(set / kJournalName, files::kForeignFileCap);
    if (!text || !*text) continue;
    auto journal = journal_from_text(**text);
    if (!journal) continue;
    bool changed = false;
    for (auto& entry : journal->entries) {
      const auto p = journal->patches.find(entry.rel_path);
      if (p == journal->patches.end() || entry.restored || p->second.state == PatchState::Written) continue;
      changed = settle_one(root, set, entry, p->second) || changed;
    }
    if (changed) (void)write_journal(set, *journal);
  }
}

// What trying a file's change in place came to: not taken (the file is written whole instead,
// nothing having changed), written and journaled, or refused with its reason.
struct PatchTry {
  bool taken = false;
  std::optional<QuorError> refused = std::nullopt;
};

// The change in place of `item`, when the tagged copy keeps everything it keeps where it lay and
// leaves the stored audio alone; with its old bytes and its journal entry flushed before the file
// is touched.
struct Planned {
  files::Fd fd;
  patch::Change change;
  AudioLayout audio;
  std::string stamp;
};
Result<std::optional<Planned>> plan_patch(const fs::path& root, const Selected& item) {
  struct stat st {};
  if (::lstat(item.file.c_str(), &st) != 0)
    return std::unexpected(QuorError::message("The file couldn't be read."));
  if (auto refused = in_place_refusal(item.file, st, backup_names(root, item.rel, st)))
    return std::unexpected(QuorError::message(std::string(*refused)));
  // A file whose other name is a backup left by a stopped write would change that backup too.
  if (st.st_nlink > 1) return std::nullopt;
  auto stamp = file_stamp(item.file);
  if (!stamp) return std::unexpected(QuorError::message("The file couldn't be read."));
  if (item.stamp && stamp != item.stamp) return std::unexpected(QuorError::message(changed_since(item.rel)));
  auto layout = copy_layout(item.file, item.values);
  if (!layout || !*layout) return std::nullopt;
  auto audio = stored_audio_layout(item.file);
  if (!audio) return std::nullopt;
  QUOR_TRY(auto fd, open_for_patch(item.file));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
    return std::unexpected(QuorError::message(changed_since(item.rel)));
  QUOR_TRY(auto change, patch::from_layout(fd.get(), item.file, **layout,
                                           static_cast<std::uint64_t>(opened.st_size), audio->stretches));
  if (!change || change->regions.empty() || patch::touches(*change, audio->stretches)) return std::nullopt;
  return Planned{std::move(fd), std::move(*change), std::move(*audio), std::move(*stamp)};
}

// Writes `item` by rewriting only the stretches holding its tags: their old bytes go into the set
// as its file `n`, and the entry into the journal, both flushed, before the file is touched; the
// file's stamp is checked again just before. A file whose stored audio then lies otherwise gets
// its old bytes back. Errors: a journal that can't be written (the run stops there).
Result<PatchTry> patch_in_place(const fs::path& root, const Selected& item, const fs::path& set,
                                std::size_t n, Journal& journal,
                                const std::function<Result<void>()>& settle) {
  auto planned = plan_patch(root, item);
  if (!planned) return PatchTry{false, planned.error()};
  if (!*planned) return PatchTry{};
  // The files tagged whole before this one are put in place first, so that the journal keeps the
  // order in which the files were written.
  QUOR_TRY_VOID(settle());
  auto& [fd, change, audio, stamp] = **planned;
  const auto name = fmt::format(".zelv-old-{}", n);
  const auto old = patch::joined(change, patch::Side::Old);
  // Its name reaches the disk with the journal's, which syncs the set's folder before the file is
  // touched.
  if (auto kept = files::write_new(set / name, old); !kept) return PatchTry{false, kept.error()};
  Patch record{change.old_size, change.new_size, {}, name, PatchState::Writing, std::nullopt};
  for (const auto& r : change.regions) record.regions.push_back({r.offset, r.old_bytes.size(), r.new_length});
  journal.entries.push_back(
      {item.rel, patch::hash_of(old), patch::hash_of(patch::joined(change, patch::Side::New)), false});
  journal.patches[item.rel] = std::move(record);
  auto forget = [&](QuorError why) -> Result<PatchTry> {
    journal.entries.pop_back();
    journal.patches.erase(item.rel);
    QUOR_TRY_VOID(write_journal(set, journal));
    ::unlink((set / name).c_str());
    return PatchTry{false, std::move(why)};
  };
  if (auto w = write_journal(set, journal); !w) {
    ::unlink((set / name).c_str());
    return std::unexpected(w.error());
  }
  if (internal::before_patch) internal::before_patch(item.file);
  if (file_stamp(item.file) != stamp) return forget(QuorError::message(changed_since(item.rel)));
  if (internal::patch_stops_after) {
    (void)patch::put(fd.get(), item.file, change, patch::Side::New, internal::patch_stops_after);
    return std::unexpected(QuorError::internal("the write was stopped part way"));
  }
  if (auto put = patch::put(fd.get(), item.file, change, patch::Side::New); !put) {
    if (!patch::put(fd.get(), item.file, change, patch::Side::Old)) return PatchTry{false, put.error()};
    return forget(put.error());
  }
  // By construction nothing the audio is stored in was written; its place is checked all the same.
  auto after = stored_audio_layout(item.file);
  if (!after || after->hash != audio.hash) {
    if (!patch::put(fd.get(), item.file, change, patch::Side::Old))
      return PatchTry{false, QuorError::message(std::string(kAudioChanged))};
    return forget(QuorError::message(std::string(kAudioChanged)));
  }
  auto& written = journal.patches[item.rel];
  written.state = PatchState::Written;
  written.stamp = file_stamp(item.file);
  return PatchTry{true};
}

// A file tagged whole and backed up, waiting for its journal entry and its replacement.
struct Waiting {
  std::size_t index;
  const Selected* item;
  Prepared prepared;
};

// How many files tagged whole wait for one writing of the journal.
constexpr std::size_t kWaitingFiles = 16;

// A file that couldn't be written, by its place in the run.
using Failures = std::vector<std::tuple<std::size_t, std::string, std::string>>;

// Journals the waiting files in one writing and puts each in place of its file; a file changed
// since it was backed up is left as it is, its entry taken out again. Errors: a journal that can't
// be written (the run stops there; the waiting files stay as they were).
Result<void> replace_waiting(const fs::path& set, Journal& journal, std::vector<Waiting>& waiting,
                             Failures& failures) {
  if (waiting.empty()) return {};
  for (const auto& w : waiting)
    journal.entries.push_back({w.item->rel, w.prepared.original_hash, w.prepared.new_hash, false});
  QUOR_TRY_VOID(write_journal(set, journal));
  for (auto& w : waiting) {
    const auto& item = *w.item;
    // Changed while it was backed up and tagged: the tagged file holds what it held before.
    auto c = file_stamp(item.file) == w.prepared.stamp
                 ? w.prepared.staged.replace(item.file)
                 : Result<void>(std::unexpected(QuorError::message(changed_since(item.rel))));
    if (c) continue;
    std::erase_if(journal.entries, [&](const JournalEntry& e) { return e.rel_path == item.rel; });
    QUOR_TRY_VOID(write_journal(set, journal));
    ::unlink((set / item.rel).c_str());
    failures.emplace_back(w.index, item.rel, c.error().display());
  }
  waiting.clear();
  return {};
}

Result<WriteOutcome> run_in_place(const fs::path& root, const std::vector<Selected>& chosen, WriteOutcome out,
                                  const WriteProgress& progress, const std::atomic<bool>& cancel) {
  const auto n = chosen.size();
  if (n == 0 && !out.skipped.empty())
    return std::unexpected(none_written("None of the files could be written. Nothing was changed.", out));
  if (n == 0) return std::unexpected(QuorError::message("Nothing changes, so nothing was written."));
  // What an interrupted write left beside these files goes first, once it is old enough.
  std::set<fs::path> folders;
  for (const auto& item : chosen)
    if (folders.insert(item.file.parent_path()).second) publish::sweep_leftovers(item.file.parent_path());
  const auto backup_root = root / kBackupFolder;
  remove_incomplete_sets(backup_root);
  QUOR_TRY(auto set, new_backup_set(backup_root));
  const auto held = lock_set(set);
  Journal journal{1, static_cast<std::uint64_t>(platform::now_unix()), {}, false};
  bool patched = false;  // the journal's last writing left out what the last change came to
  // Files tagged whole are journaled a few at a time: each is backed up and its tagged file made
  // before the journal lists it, and put in place only after.
  std::vector<Waiting> waiting;
  Failures failures;
  const auto settle = [&] { return replace_waiting(set, journal, waiting, failures); };
  std::size_t i = 0;
  for (; i < n; ++i) {
    if (cancel.load(std::memory_order_relaxed)) break;
    const auto& item = chosen[i];
    if (progress) progress(i, n, item.rel);
    if (internal::patch_in_place) {
      QUOR_TRY(auto tried, patch_in_place(root, item, set, i, journal, settle));
      if (tried.refused) failures.emplace_back(i, item.rel, tried.refused->display());
      patched = patched || tried.taken;
      if (tried.taken || tried.refused) continue;
    }
    auto prepared = in_place_prepare(root, item.rel, item.file, set / item.rel, item.values, item.stamp);
    if (!prepared) {
      failures.emplace_back(i, item.rel, prepared.error().display());
      continue;
    }
    waiting.push_back({i, &item, std::move(*prepared)});
    if (waiting.size() >= kWaitingFiles) QUOR_TRY_VOID(settle());
  }
  QUOR_TRY_VOID(settle());
  std::ranges::stable_sort(failures, {}, [](const auto& f) { return std::get<0>(f); });
  for (auto& [at, rel, why] : failures) out.skipped.emplace_back(std::move(rel), std::move(why));
  for (std::size_t rest = i; rest < n; ++rest) out.skipped.emplace_back(chosen[rest].rel, kStoppedBefore);
  if (patched) QUOR_TRY_VOID(write_journal(set, journal));
  if (journal.entries.empty()) {
    (void)files::remove_no_follow(set);
    ::rmdir(backup_root.c_str());  // only when no other set is there
    return std::unexpected(none_written("None of the files could be written. Nothing was changed.", out));
  }
  prune_backup_sets(backup_root);
  if (progress) progress(i, n, "");
  out.written = journal.entries.size();
  out.folder = set;
  return out;
}

// Puts the staged folder in place without replacing anything: when the planned name was taken
// meanwhile (another run), the next free numbered name is used.
Result<fs::path> keep_copies(publish::Staged& staged, const fs::path& out_dir) {
  auto kept = staged.keep(out_dir);
  if (kept || kept.error().kind() != error::ErrorKind::Io) return kept;
  const int code = kept.error().io_source().os_code;
  if (code != EEXIST && code != ENOTEMPTY) return kept;
  const auto name = out_dir.filename().string();
  const auto base = name.ends_with(" (tagged)") ? name : name.substr(0, name.rfind(' '));
  return staged.keep_free(out_dir.parent_path(), base);
}

Result<WriteOutcome> run_copies(const fs::path& root, const fs::path& destination, const fs::path& out_dir,
                                const std::vector<Selected>& chosen, WriteOutcome out,
                                const WriteProgress& progress, const std::atomic<bool>& cancel) {
  // Staged after the destination's leftovers are swept; dropped unkept on any failure.
  QUOR_TRY(auto staged, publish::Staged::folder(destination, folder_name(out_dir)));
  const fs::path& staging = staged.path();
  auto fail = [](QuorError e) -> Result<WriteOutcome> { return std::unexpected(std::move(e)); };
  const auto n = chosen.size();
  if (n == 0) return fail(none_written("None of the files could be written.", out));
  std::map<std::string, std::string> written;
  for (std::size_t i = 0; i < n; ++i) {
    if (cancel.load(std::memory_order_relaxed)) return fail(QuorError::cancelled());
    const auto& item = chosen[i];
    if (progress) progress(i, n, item.rel);
    const auto copy = staging / item.rel;
    std::error_code ec;
    if (item.stamp && file_stamp(item.file) != item.stamp) {
      out.skipped.emplace_back(item.rel, changed_since(item.rel));
      continue;
    }
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return fail(error::io_error_at(copy.parent_path(), ec));
    auto w = write_proven(item.file, copy, item.values);
    if (!w) {
      fs::remove(copy, ec);
      out.skipped.emplace_back(item.rel, w.error().display());
      continue;
    }
    written[item.rel] = std::move(*w);
  }
  if (written.empty()) return fail(none_written("None of the files could be written.", out));
  const auto count = written.size();
  if (auto w = write_copies_record(staging, {1, root.string(), std::move(written)}); !w)
    return fail(w.error());
  auto placed = keep_copies(staged, out_dir);
  if (!placed) return fail(placed.error());
  sync_dir(*placed);
  if (progress) progress(n, n, "");
  out.written = count;
  out.folder = *placed;
  return out;
}

std::string size_words(std::uint64_t bytes) { return build::human_bytes(bytes); }

}  // namespace

Result<WriteOutcome> run(const fs::path& root, const WriteRequest& request, const WriteProgress& progress,
                         const std::atomic<bool>& cancel) {
  // A change a killed write or undo left cut short is taken back before the files are read.
  settle_patches(root);
  QUOR_TRY(auto planned, plan(root, request));
  const auto* copies = std::get_if<Copies>(&request.target);
  // One file, one write: items naming the same file under different spellings ("a//b.wav",
  // "a/b.wav") are written once with the later item's values, so a backup is never taken of a file
  // this write already tagged.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < planned.items.size(); ++i)
    if (!planned.items[i].error)
      if (auto normal = safe_rel(planned.items[i].rel_path)) last[*normal] = i;
  WriteOutcome out;
  std::vector<Selected> chosen;
  std::set<std::string> taken;
  for (const auto& item : planned.items) {
    if (item.error) {
      out.skipped.emplace_back(item.rel_path, *item.error);
      continue;
    }
    const auto normal = safe_rel(item.rel_path);
    if (!normal || !taken.insert(*normal).second) continue;
    const auto later = last.at(*normal);
    // In place a file is written when the values it will carry (the later item's) change it.
    if (!copies && planned.items[later].changes.empty()) continue;
    auto file = files::contained_path(root, *normal);
    if (!file) {
      out.skipped.emplace_back(item.rel_path, file.error().display());
      continue;
    }
    chosen.push_back({*normal, *file, clean(request.items[later].meta), planned.items[later].stamp});
  }
  std::uint64_t total = 0;
  for (const auto& s : chosen) total += size_of(s.file).value_or(0);
  const auto free = build::free_space(copies ? fs::path(copies->destination) : root);
  const std::uint64_t need = total + total / 50 + 67'108'864;
  if (free && need > *free)
    return std::unexpected(QuorError::message(fmt::format(
        "Not enough space: tagging these files needs about {}, and the drive has {} free. Nothing was "
        "written.",
        size_words(need), size_words(*free))));
  if (!copies) return run_in_place(root, chosen, std::move(out), progress, cancel);
  return run_copies(root, fs::path(copies->destination), *planned.out_dir, chosen, std::move(out), progress,
                    cancel);
}

namespace {

constexpr std::string_view kUndoChanged = "It changed after the write, so it was left as it is.";
constexpr std::string_view kNotOurs =
    "This folder wasn't made by Zelv's metadata writer, so there's nothing to undo.";

// How undoing one file ended: put back, already as it was, or left with its reason (`failed`
// when putting it back was tried and failed, which keeps the set open).
struct UndoneOne {
  bool restored = false;
  bool already = false;
  std::optional<std::string> left = std::nullopt;
  bool failed = false;
};

// Puts back the old bytes of a file changed in place, when it holds what the write left there
// (or a change of ours cut short); the journal says so first. Errors: the journal's writing.
Result<UndoneOne> undo_patch(const fs::path& root, const fs::path& set, Journal& journal, JournalEntry& entry,
                             Patch& p) {
  auto target = item_path(root, entry.rel_path);
  // A path that isn't a plain one inside the folder is passed over, as for whole files.
  if (!target) return UndoneOne{};
  auto change = recorded_change(set, entry, p);
  if (!change) return UndoneOne{false, false, std::string(kUndoBackupGone)};
  auto fd = open_for_patch(*target);
  if (!fd) return UndoneOne{false, false, std::string(kUndoUnreadable)};
  auto now = patch::holds(fd->get(), *target, *change, entry.new_hash);
  if (!now) return UndoneOne{false, false, std::string(kUndoUnreadable)};
  if (*now == patch::Holds::Old) return UndoneOne{false, true};
  if (*now == patch::Holds::Neither && !(p.state != PatchState::Written && cut_short(*change, fd->get()))) {
    struct stat st {};
    const bool same_length =
        ::fstat(fd->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == p.new_size;
    return UndoneOne{false, false, std::string(same_length ? kUndoTagsChanged : kUndoLengthChanged)};
  }
  p.state = PatchState::Undoing;
  QUOR_TRY_VOID(write_journal(set, journal));
  if (auto put = patch::put(fd->get(), *target, *change, patch::Side::Old); !put)
    return UndoneOne{false, false, fmt::format("Putting it back failed: {}", put.error().display()), true};
  p.state = PatchState::Written;
  return UndoneOne{true};
}

// Puts the verified backup in place of `target` through a staging file beside it.
Result<void> restore_one(const fs::path& backup, const fs::path& target, const std::string& hash) {
  publish::sweep_leftovers(target.parent_path());
  QUOR_TRY(auto staged, stage_beside(target));
  QUOR_TRY_VOID(staged.close());
  // The copy is made afresh at the staging name, keeping the backup's permissions.
  (void)files::remove_no_follow(staged.path());
  QUOR_TRY(const auto restored, copy_new(backup, staged.path()));
  (void)restored;
  if (scan::hash_file(staged.path()) != hash)
    return std::unexpected(QuorError::message("The restored copy didn't match its backup."));
  return staged.replace(target);
}

}  // namespace

std::optional<FoundSet> latest_journal(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root / kBackupFolder, ec);
  if (ec) return std::nullopt;
  std::vector<FoundSet> open;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto folder = it->path();
    auto text = record_file::read_if_present(folder / kJournalName, files::kForeignFileCap);
    if (!text || !*text) continue;
    auto journal = journal_from_text(**text);
    if (!journal || journal->undone) continue;
    open.push_back({folder, std::move(*journal)});
  }
  if (open.empty()) return std::nullopt;
  std::ranges::stable_sort(open, [](const FoundSet& a, const FoundSet& b) {
    return std::pair(a.journal.created_unix, set_counter(a.folder)) <
           std::pair(b.journal.created_unix, set_counter(b.folder));
  });
  return std::move(open.back());
}

bool can_undo_in_place(const fs::path& root) { return latest_journal(root).has_value(); }

Result<CopiesUndo> undo_copies(const fs::path& out_dir) {
  // A record reached through a link that leads out of the folder is not this folder's.
  const auto record = files::contained_path(out_dir, kCopiesRecordPath);
  if (!record) return std::unexpected(QuorError::message(std::string(kNotOurs)));
  auto text = record_file::read_if_present(*record, files::kForeignFileCap);
  if (!text || !*text) return std::unexpected(QuorError::message(std::string(kNotOurs)));
  auto manifest = copies_from_text(**text);
  if (!manifest)
    return std::unexpected(QuorError::message(
        fmt::format("The record of what was written is damaged: {}", manifest.error().text())));
  CopiesUndo out;
  std::error_code ec;
  for (const auto& [rel, hash] : manifest->files) {
    auto copy = item_path(out_dir, rel);
    if (!copy) continue;
    // Only a plain file can be what the write left there: never a link, and never a pipe, whose
    // reading could wait forever.
    if (!fs::is_regular_file(fs::symlink_status(*copy, ec))) continue;
    if (scan::hash_file(*copy) != hash || hash.empty()) continue;
    if (::unlink(copy->c_str()) == 0) ++out.removed;
  }
  ::unlink(record->c_str());
  out.folder_kept = !files::remove_empty_folders(out_dir);
  return out;
}

Result<InPlaceUndo> undo_in_place(const fs::path& root) {
  settle_patches(root);
  auto found = latest_journal(root);
  if (!found) return std::unexpected(QuorError::message("There's no metadata write to undo in this folder."));
  const auto held = lock_set(found->folder);
  if (!held)
    return std::unexpected(
        QuorError::message("That write is still being made or undone. Try again when it has finished."));
  InPlaceUndo out;
  out.backup = found->folder;
  auto& journal = found->journal;
  bool failed = false;
  auto skip = [&](const std::string& rel, std::string why) {
    out.skipped.push_back(rel);
    out.reasons.push_back(std::move(why));
  };
  for (auto& entry : journal.entries) {
    if (entry.restored) continue;
    if (const auto p = journal.patches.find(entry.rel_path); p != journal.patches.end()) {
      QUOR_TRY(const auto one, undo_patch(root, found->folder, journal, entry, p->second));
      if (one.left) skip(entry.rel_path, *one.left);
      failed = failed || one.failed;
      entry.restored = one.restored || one.already;
      if (one.restored) ++out.restored;
      continue;
    }
    auto target = item_path(root, entry.rel_path);
    auto backup = item_path(found->folder, entry.rel_path);
    if (!target || !backup) continue;
    const auto now = scan::hash_file(*target);
    if (!now) {
      skip(entry.rel_path, std::string(kUndoUnreadable));
      continue;
    }
    if (*now == entry.original_hash) {
      entry.restored = true;
      continue;
    }
    if (*now != entry.new_hash) {
      skip(entry.rel_path, std::string(kUndoChanged));
      continue;
    }
    if (scan::hash_file(*backup) != entry.original_hash) {
      skip(entry.rel_path, std::string(kUndoBackupGone));
      continue;
    }
    if (auto put = restore_one(*backup, *target, entry.original_hash); !put) {
      skip(entry.rel_path, fmt::format("Putting it back failed: {}", put.error().display()));
      failed = true;
      continue;
    }
    entry.restored = true;
    ++out.restored;
  }
  journal.undone = !failed;
  QUOR_TRY_VOID(write_journal(found->folder, journal));
  return out;
}

}  // namespace quor_core::metadata::apply
