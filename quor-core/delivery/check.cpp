#include "quor-core/delivery/check.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/audiobook/book_rules.hpp"
#include "quor-core/delivery/file_rules.hpp"
#include "quor-core/delivery/metarules.hpp"
#include "quor-core/delivery/naming.hpp"
#include "quor-core/delivery/null_test/null_check.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/reading.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/delivery/track_rules.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/samples/organise/organise.hpp"

namespace quor_core::delivery {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 32;

struct Candidate {
  fs::path path;
  std::string rel;
  std::string key;  // `rel` lower-cased: files are taken, limited and reported in this order
};

// Something in the delivery the check couldn't look inside.
struct Missed {
  std::string rel;
  Unreached why;
  std::string evidence;
  bool folder = false;
};

// Audio the check leaves out on purpose, with why.
struct LeftOut {
  std::string rel;
  std::string evidence;
};

// What a walk found: candidate files in walk order, what it couldn't look inside, how many entries
// it couldn't read (links included), the folders it left out because they are hidden or hold
// the program's own output, and the audio left out with them.
struct Walk {
  std::vector<Candidate> candidates;
  std::vector<Missed> missed;
  std::uint64_t unreadable = 0;
  std::vector<std::string> left_out;
  std::vector<LeftOut> audio_left_out;
};

// The system's reason for a failed read, to end a sentence.
std::string reason_of(const error::IoError& io) {
  std::string clause = error::plain_io(io);
  if (!clause.empty() && clause.back() != '.') clause += '.';
  return clause;
}

std::string reason_of(const QuorError& e) {
  return e.kind() == error::ErrorKind::Io ? reason_of(e.io_source()) : e.display();
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A record file of a folder the program made, read as the program wrote it. An empty or foreign
// file of the same name proves nothing.
Result<std::string> record_text(const fs::path& path) {
  if (!is_regular(path)) return std::unexpected(QuorError::message("no record"));
  return files::read_text(path, files::kForeignFileCap);
}

// A folder whose record reads as one the program wrote is output it made itself (a built session
// or fixed copy, an organised sample copy, tagged metadata copies).
bool holds_own_output(const fs::path& folder) {
  if (build::manifest_file_in(folder)) {
    auto manifest = build::read_manifest_in(folder);
    if (manifest && manifest->created_by == "Zelv") return true;
  }
  if (auto text = record_text(folder / samples::kCopyManifestPath)) {
    auto manifest = samples::copy_manifest_from_text(*text);
    if (manifest && manifest->created_by == "Zelv" && manifest->kind == "samples") return true;
  }
  if (auto text = record_text(folder / metadata::apply::kCopiesRecordPath))
    if (metadata::apply::copies_from_text(*text)) return true;
  return false;
}

// How many files named as audio lie in `folder`, at most `kMaxDepth` levels down, links not
// followed.
std::uint64_t audio_inside(const fs::path& folder, int depth) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory && depth < kMaxDepth)
      n += audio_inside(it->path(), depth + 1);
    else if (type != fs::file_type::directory && named_as_audio(it->path().filename().string()))
      ++n;
  }
  return n;
}

// Notes audio in a folder the walk leaves out; a folder with none adds nothing.
void leave_out_folder(const fs::path& root, const fs::path& folder, int depth, std::string_view why,
                      Walk& walk) {
  if (const auto n = audio_inside(folder, depth); n > 0)
    walk.audio_left_out.push_back(LeftOut{
        files::relative(root, folder),
        fmt::format("{} in it {} left out: {}, so {} checked.", text::count(n, "audio file", "audio files"),
                    text::by_count(n, "was", "were"), why, text::by_count(n, "it wasn't", "they weren't"))});
}

// An archive, by its name or its first bytes: what it holds may be audio nobody checked.
bool is_archive(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view known : {"zip", "7z", "rar", "tar", "tgz", "gz", "bz2", "xz", "zst"})
      if (text::ascii_iequal(ext, known)) return true;
  }
  const auto container = sniff::sniff_path(path);
  return container && *container == model::Container::Zip;
}

bool ignored_file(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" || name.starts_with("._");
}

Result<void> walk_folder(const fs::path& root, const fs::path& folder, int depth, Walk& walk,
                         const std::atomic<bool>& cancel) {
  auto stopped = [&]() -> Result<void> {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
    return {};
  };
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const auto io = error::IoError::from_errno(errno);
    // A delivery folder that can't be listed holds nothing the check could say anything about.
    if (depth == 1)
      return std::unexpected(QuorError::message(
          fmt::format("Couldn't read the folder {}: {}", error::path_text(root), reason_of(io))));
    ++walk.unreadable;
    walk.missed.push_back(
        Missed{files::relative(root, folder), Unreached::Unopened,
               fmt::format("Zelv couldn't open this folder, so nothing in it was checked: {}", reason_of(io)),
               true});
    return stopped();
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        const auto io = error::IoError::from_errno(errno);
        ++walk.unreadable;
        walk.missed.push_back(Missed{
            depth == 1 ? std::string("the delivery folder") : files::relative(root, folder),
            Unreached::Unopened,
            fmt::format(
                "Zelv couldn't read this folder to its end, so some of what's in it wasn't checked: {}",
                reason_of(io)),
            true});
        QUOR_TRY_VOID(stopped());
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = folder / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {  // vanished since it was listed, or can't be looked at
      const auto io = error::IoError::from_errno(errno);
      ++walk.unreadable;
      walk.missed.push_back(
          Missed{files::relative(root, path), Unreached::Unopened,
                 fmt::format("Zelv couldn't look at it, so it wasn't checked: {}", reason_of(io))});
      QUOR_TRY_VOID(stopped());
      continue;
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && scan::is_skipped_dir(name)) continue;
    if (is_dir && holds_own_output(path)) {
      walk.left_out.push_back(files::relative(root, path));
      leave_out_folder(root, path, depth, "it's a folder Zelv made itself", walk);
      continue;
    }
    if (name.starts_with('.')) {
      // The program's own bookkeeping folder is no part of what was delivered.
      if (is_dir && name != ".zelv") {
        walk.left_out.push_back(files::relative(root, path));
        leave_out_folder(root, path, depth, "the folder is hidden (its name starts with \".\")", walk);
      } else if (!is_dir && !ignored_file(name) && named_as_audio(name)) {
        walk.audio_left_out.push_back(
            LeftOut{files::relative(root, path),
                    "It's hidden (its name starts with \".\"), so it was left out and wasn't checked."});
      }
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (!ignored_file(name)) {
        auto rel = files::relative(root, path);
        auto key = text::to_lower(rel);
        walk.candidates.push_back(Candidate{path, std::move(rel), std::move(key)});
      }
    } else if (S_ISLNK(st.st_mode)) {
      ++walk.unreadable;
      walk.missed.push_back(
          Missed{files::relative(root, path), Unreached::Link,
                 "It's a link, and Zelv doesn't follow links, so what it points to wasn't checked."});
    } else if (is_dir && depth < kMaxDepth) {
      QUOR_TRY_VOID(stopped());
      QUOR_TRY_VOID(walk_folder(root, path, depth + 1, walk, cancel));
      continue;
    } else if (is_dir) {
      walk.missed.push_back(Missed{
          files::relative(root, path), Unreached::TooDeep,
          fmt::format("It's more than {} folders down, so nothing in it was checked.", kMaxDepth), true});
    } else {
      ++walk.unreadable;
      walk.missed.push_back(Missed{
          files::relative(root, path), Unreached::Unopened,
          "It isn't a regular file (it's a pipe, socket or device), so Zelv didn't read it or check it."});
    }
    QUOR_TRY_VOID(stopped());
  }
  return {};
}

// Files and folders under the top-level "Reference" folder are left out on purpose, the folder
// itself included.
bool in_reference(const Missed& m) {
  return is_reference_path(m.rel) || (m.folder && is_reference_path(m.rel + "/"));
}

bool measuring(const spec::DeliverySpec& s) {
  if (s.loudness || s.true_peak) return true;
  if (const auto& q = s.quality) {
    if (q->max_dc_offset_pct || q->min_headroom_db || q->min_correlation || q->no_clipping ||
        q->no_silent_files || q->no_limiting || q->no_dual_mono)
      return true;
  }
  if (const auto& a = s.audiobook) {
    if (a->rms_min_db || a->rms_max_db || a->peak_max_db || a->noise_floor_max_db || a->max_pause_secs ||
        a->max_rms_spread_db || a->head_room_tone || a->tail_room_tone || a->no_digital_silence)
      return true;
  }
  return false;
}

std::string left_out_note(const std::vector<std::string>& folders) {
  std::string names;
  for (std::size_t i = 0; i < folders.size() && i < 5; ++i) {
    if (i > 0) names += ", ";
    names += fmt::format("\"{}\"", folders[i]);
  }
  if (folders.size() > 5) names += fmt::format(" and {} more", folders.size() - 5);
  return fmt::format("{} left out: {}. Hidden folders and folders Zelv made itself aren't checked.",
                     text::count(folders.size(), "folder", "folders"), names);
}

}  // namespace

bool is_reference_path(std::string_view rel_path) noexcept {
  constexpr std::string_view kReference = "reference";
  return rel_path.find('/') == kReference.size() &&
         text::ascii_iequal(rel_path.substr(0, kReference.size()), kReference);
}

Result<DeliveryReport> check(const fs::path& root, const spec::DeliverySpec& spec,
                             const std::function<void(CheckProgress)>& progress,
                             const std::atomic<bool>& cancel) {
  return internal::check(root, spec, progress, cancel, kMaxCheckedFiles);
}

namespace {

// Why the folder can't be checked against the spec at all: it isn't a folder, or the spec has
// problems that block every check.
std::optional<QuorError> refusal(const fs::path& root, const spec::DeliverySpec& spec) {
  struct stat root_st {};
  if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) return QuorError::not_a_folder(root);
  if (auto problems = spec::blocking_problems(spec); !problems.empty()) {
    std::string text;
    for (const auto& p : problems) {
      if (!text.empty()) text += ' ';
      text += p;
    }
    return QuorError::message(std::move(text));
  }
  return std::nullopt;
}

// Leaves out the references, with notes on what the walk and this left out.
void leave_out(Walk& walk, std::vector<std::string>& notes) {
  if (!walk.left_out.empty()) {
    std::sort(walk.left_out.begin(), walk.left_out.end());
    notes.push_back(left_out_note(walk.left_out));
  }
  const auto before = walk.candidates.size();
  const auto reference_audio =
      std::count_if(walk.candidates.begin(), walk.candidates.end(), [](const Candidate& c) {
        return is_reference_path(c.rel) && named_as_audio(c.path.filename().string());
      });
  if (reference_audio > 0) {
    const auto n = static_cast<std::uint64_t>(reference_audio);
    walk.audio_left_out.push_back(
        LeftOut{"Reference",
                fmt::format("{} in it {} left out: references aren't checked, so {} checked.",
                            text::count(n, "audio file", "audio files"), text::by_count(n, "was", "were"),
                            text::by_count(n, "it wasn't", "they weren't"))});
  }
  std::erase_if(walk.candidates, [](const Candidate& c) { return is_reference_path(c.rel); });
  std::erase_if(walk.missed, in_reference);
  if (const auto removed = before - walk.candidates.size(); removed > 0)
    notes.push_back(fmt::format("{} in the \"{}\" folder left out: references aren't checked.",
                                text::count(removed, "file", "files"), "Reference"));
  if (walk.unreadable > 0)
    notes.push_back(
        fmt::format("{} couldn't be read and were left out.", text::count(walk.unreadable, "item", "items")));
}

// Files are taken in name order, so that which ones a limit leaves out doesn't depend on the
// order the file system happens to list them in. The first file past the limit, to report.
std::optional<Missed> take_in_order(Walk& walk, std::size_t max_files, std::vector<std::string>& notes) {
  std::sort(walk.candidates.begin(), walk.candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.key, a.rel) < std::tie(b.key, b.rel);
  });
  if (walk.candidates.size() <= max_files) return std::nullopt;
  const auto after = walk.candidates.size() - max_files - 1;
  Missed past_limit{
      walk.candidates[max_files].rel, Unreached::PastLimit,
      after == 0
          ? fmt::format("Zelv checks at most {} files at a time, so this one wasn't checked.", max_files)
          : fmt::format("Zelv checks at most {} files at a time, so this file and the {} after it (in "
                        "name order) weren't checked.",
                        max_files, after)};
  walk.candidates.resize(max_files);
  notes.push_back(fmt::format("Only the first {} files were checked.", max_files));
  return past_limit;
}

// Reads every candidate in parallel, measuring levels when the rules ask for them. Files stay in
// candidate order, which is the order they are reported in; one that can't be opened is kept as
// missed, never as a failure of the whole check.
Result<std::vector<FileFacts>> read_files(Walk& walk, const spec::DeliverySpec& spec,
                                          const std::function<void(CheckProgress)>& progress,
                                          const std::atomic<bool>& cancel) {
  const std::uint64_t total = walk.candidates.size();
  const bool measure = measuring(spec);
  quality::MeterLimits limits;
  if (spec.true_peak) limits.true_peak_dbtp = spec.true_peak->max_dbtp + spec.true_peak->tolerance_db;
  if (spec.loudness) limits.short_term_lufs = spec.loudness->max_short_term_lufs;
  if (spec.quality) limits.min_correlation = spec.quality->min_correlation;
  struct Read {
    Result<std::optional<FileFacts>> got;
  };
  std::atomic<std::uint64_t> done{0};
  const parallel::Options options{.width = std::max(1u, std::thread::hardware_concurrency()),
                                  .stop = &cancel};
  auto read = parallel::map_index(walk.candidates.size(), options, [&](std::size_t i) {
    const auto& c = walk.candidates[i];
    Read r{read_file(c.rel, c.path, measure, limits, spec.audiobook)};
    const auto n = done.fetch_add(1) + 1;
    if (n % 4 == 0 || n == total) progress(ReadingProgress{n, total});
    return r;
  });
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
  if (!read) return std::unexpected(std::move(read).error());
  std::vector<FileFacts> files;
  for (std::size_t i = 0; i < read->size(); ++i) {
    auto& got = (*read)[i].got;
    if (!got)
      walk.missed.push_back(
          Missed{walk.candidates[i].rel, Unreached::Unopened,
                 fmt::format("Zelv couldn't open it, so it wasn't checked: {}", reason_of(got.error()))});
    else if (*got)
      files.push_back(std::move(**got));
    else if (is_archive(walk.candidates[i].path))
      walk.audio_left_out.push_back(
          LeftOut{walk.candidates[i].rel,
                  "It's an archive, and Zelv doesn't look inside archives, so whatever it holds wasn't "
                  "checked. Unpack it into the delivery to have it checked."});
  }
  return files;
}

// Every rule's results, what went unchecked first (it is what a reader must know first), and the
// null tests.
struct Checked {
  std::vector<RuleResult> results;
  std::vector<TrackNull> null_tests;
};

Result<Checked> apply_rules(const fs::path& root, const spec::DeliverySpec& spec,
                            const std::vector<FileFacts>& files, const versions::Grouping& grouping,
                            Walk& walk, const std::function<void(CheckProgress)>& progress,
                            const std::atomic<bool>& cancel) {
  RuleResults results(spec.severity);
  for (auto& m : walk.missed) results.push_unreached(m.why, std::move(m.rel), std::move(m.evidence));
  for (auto& l : walk.audio_left_out) results.push_left_out(std::move(l.rel), std::move(l.evidence));
  std::optional<spec::NamingPattern> naming;
  if (spec.naming) naming = naming_regex_init(spec.naming->pattern);
  for (const auto& f : files) check_file(spec, f, naming ? &*naming : nullptr, results);
  for (const auto& t : grouping.tracks) check_track(spec, t, files, results);
  if (spec.audiobook) audiobook::book_rules(*spec.audiobook, files, results);
  if (const auto& m = spec.metadata;
      m && (!m->required.empty() || m->valid_codes || !m->same_across_versions.empty())) {
    auto tags = metarules::read_tags(root, files);
    metarules::metadata_rules(*m, files, grouping.tracks, tags, results);
  }
  for (const auto& stem : grouping.loose_stems) results.push_loose_stem(stem);
  QUOR_TRY(auto null_tests, run_null_tests(root, spec, files, grouping.tracks, results, progress, cancel));
  return Checked{std::move(results).take(), std::move(null_tests)};
}

// The fix of each result that didn't pass, and the counts by outcome.
Counts count_outcomes(std::vector<RuleResult>& list) {
  for (auto& r : list)
    if (r.outcome != Outcome::Pass) r.fix = plain::fix_for(r);
  return tally(list);
}

}  // namespace

Result<DeliveryReport> internal::check(const fs::path& root, const spec::DeliverySpec& spec,
                                       const std::function<void(CheckProgress)>& progress,
                                       const std::atomic<bool>& cancel, std::size_t max_files) {
  if (auto refused = refusal(root, spec)) return std::unexpected(std::move(*refused));
  std::vector<std::string> notes;
  Walk walk;
  QUOR_TRY_VOID(walk_folder(root, root, 1, walk, cancel));
  leave_out(walk, notes);
  std::optional<Missed> past_limit = take_in_order(walk, max_files, notes);
  QUOR_TRY(auto files, read_files(walk, spec, progress, cancel));
  if (files.empty() && walk.missed.empty() && !past_limit)
    return std::unexpected(QuorError::message("There's no audio in this folder to check."));
  std::stable_sort(walk.missed.begin(), walk.missed.end(), [](const Missed& a, const Missed& b) {
    return text::to_lower(a.rel) < text::to_lower(b.rel);
  });
  std::stable_sort(
      walk.audio_left_out.begin(), walk.audio_left_out.end(),
      [](const LeftOut& a, const LeftOut& b) { return text::to_lower(a.rel) < text::to_lower(b.rel); });

  // A file that couldn't be read as audio is that file's own result: it is no version of any
  // track, and no stem of one.
  std::vector<versions::GroupEntry> entries;
  for (const auto& f : files)
    if (f.sample_rate && (f.is_stem || f.version))
      entries.push_back(
          versions::GroupEntry{f.rel_path, f.version.value_or(versions::VersionGuess{}), f.is_stem});
  auto grouping = versions::group(entries, spec.versions);
  if (past_limit) walk.missed.push_back(std::move(*past_limit));
  QUOR_TRY(auto checked, apply_rules(root, spec, files, grouping, walk, progress, cancel));
  auto& list = checked.results;
  const Counts counts = count_outcomes(list);
  if (list.empty()) notes.emplace_back("This spec has no rules yet, so there was nothing to check.");

  DeliveryReport report;
  report.root = root;
  report.spec = spec;
  report.files = std::move(files);
  report.tracks = std::move(grouping.tracks);
  report.loose_stems = std::move(grouping.loose_stems);
  report.results = std::move(list);
  report.null_tests = std::move(checked.null_tests);
  report.counts = counts;
  // Nothing passes on the strength of files nobody looked at.
  report.passed =
      counts.fail == 0 && std::none_of(report.results.begin(), report.results.end(),
                                       [](const RuleResult& r) { return leaves_part_unchecked(r); });
  report.notes = std::move(notes);
  report.plain = plain::summarise(report);
  return report;
}

}  // namespace quor_core::delivery
