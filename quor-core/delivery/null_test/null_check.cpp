/*
 * Decides which stems are added up against which mix, runs those null tests and turns each answer
 * into a result. `run_null_tests` takes the tracks that have stems, splits the stems with
 * `stem_groups` (which asks `cut_folder` about each one), and pairs the unnamed group with
 * `main_mix` and a named group with the version file of the same name. A pair becomes a job; a job
 * gives a pass or fail with a record, or a skipped result when it couldn't run. Cancellation ends
 * the whole run and drops the records gathered so far.
 */
#include "quor-core/delivery/null_test/null_check.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/null_test/null_run.hpp"
#include "quor-core/delivery/texts.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"

namespace quor_core::delivery {

namespace {

using versions::VersionKind;

bool is_cut(VersionKind k) {
  return k == VersionKind::Cut60 || k == VersionKind::Cut30 || k == VersionKind::Cut15;
}

// Null when no file has that path. The pointer points into `files`, so it lasts only as long as
// that vector is left unchanged.
const FileFacts* facts_at(const std::vector<FileFacts>& files, std::string_view rel_path) {
  for (const auto& f : files)
    if (f.rel_path == rel_path) return &f;
  return nullptr;
}

// The last component of a relative path without its last extension.
std::string file_stem(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  std::string name(slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1));
  // Without this the last dot would be cut off and ".." would come out as ".".
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  // A leading dot belongs to the name: ".wav" stays ".wav", while "Song 30s.wav" gives "Song 30s".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

// Picks among the track's full-mix files in three steps: the most confident one guessed to be a
// full mix and nothing else, then the first whose guess has no cutdown in it, then simply the
// first. Nothing is returned when the track has no full mix.
std::optional<std::string> main_mix(const versions::TrackVersions& track,
                                    const std::vector<FileFacts>& files) {
  const versions::FoundVersion* full = nullptr;
  for (const auto& v : track.found) {
    if (v.kind == VersionKind::FullMix) {
      full = &v;
      break;
    }
  }
  if (full == nullptr || full->files.empty()) return std::nullopt;
  const std::string* best = nullptr;
  music_model::Confidence best_confidence = music_model::Confidence::Low;
  for (const auto& path : full->files) {
    const auto* f = facts_at(files, path);
    if (f == nullptr || !f->version) continue;
    const auto& kinds = f->version->kinds;
    if (kinds.size() != 1 || kinds.front() != VersionKind::FullMix) continue;
    // `>=` lets the later of two equally confident files win. The null check lets the first
    // candidate in whatever its confidence.
    if (best == nullptr || f->version->confidence >= best_confidence) {
      best = &path;
      best_confidence = f->version->confidence;
    }
  }
  if (best != nullptr) return *best;
  // Reached when each full mix also carries another kind or has no guess. A file without a guess
  // is passed over here, but can still be the final fallback.
  for (const auto& path : full->files) {
    const auto* f = facts_at(files, path);
    if (f == nullptr || !f->version) continue;
    if (std::none_of(f->version->kinds.begin(), f->version->kinds.end(), is_cut)) return path;
  }
  return full->files.front();
}

// Looks at the folder directly above the stem: "X/Stems 30S/a.wav" gives "Stems 30S", spelled as
// it is on disk. A stem at the root has no folder and gives nothing.
std::optional<std::string> cut_folder(std::string_view stem_path) {
  const auto slash = stem_path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view parent = stem_path.substr(0, slash);
  const auto up = parent.rfind('/');
  const std::string folder = text::lossy_utf8(up == std::string_view::npos ? parent : parent.substr(up + 1));
  if (folder.empty()) return std::nullopt;
  const auto guess = versions::guess(folder, std::nullopt);
  if (std::any_of(guess.kinds.begin(), guess.kinds.end(), is_cut)) return folder;
  // The guess found no cutdown, so the last word is tried as a length. A single word is not
  // enough: "Stems" alone gives nothing.
  const auto words = text::split_white_space(folder);
  if (words.size() < 2) return std::nullopt;
  // The unit is stripped from the end, "sec" first and then "s": "30sec" and "30s" both become
  // "30". Digits must remain and nothing else, so "30secx" is turned down.
  std::string last = text::ascii_lower(words.back());
  while (last.ends_with("sec")) last.resize(last.size() - 3);
  while (last.ends_with('s')) last.pop_back();
  // The empty test matters because `all_of` is true for an empty string: a last word of "s" would
  // otherwise pass as a number.
  if (last.empty() || !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return folder;
}

std::vector<std::pair<std::string, std::vector<std::string>>> stem_groups(
    const versions::TrackVersions& track) {
  // The map sorts the groups by name, and the empty name sorts first, so a track's main test comes
  // before those of its cutdowns.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& stem : track.stems) groups[cut_folder(stem).value_or("")].push_back(stem);
  return {groups.begin(), groups.end()};
}

Result<std::vector<TrackNull>> run_null_tests(const std::filesystem::path& root,
                                              const spec::DeliverySpec& spec,
                                              const std::vector<FileFacts>& files,
                                              const std::vector<versions::TrackVersions>& tracks,
                                              RuleResults& results, const ProgressFn& progress,
                                              const std::atomic<bool>& cancel) {
  std::vector<TrackNull> out;
  if (!spec.null_test) return out;
  const double limit = spec.null_test->max_residual_db;
  // Tracks without stems are left out before counting, so `total` and the progress numbers cover
  // just the tracks that are worked on.
  std::vector<const versions::TrackVersions*> with_stems;
  for (const auto& t : tracks)
    if (!t.stems.empty()) with_stems.push_back(&t);
  const std::uint64_t total = with_stems.size();
  for (std::uint64_t k = 0; k < total; ++k) {
    const auto& track = *with_stems[k];
    // Looked at before the progress message, so a cancelled run doesn't announce another track.
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
    progress(NullTestProgress{track.track, k, total});
    const auto expected = fmt::format("residual at most {} dB", dec(limit, 0));
    const auto mix = main_mix(track, files);

    struct Job {
      std::string label, mix;
      std::vector<std::string> stems;
    };
    std::vector<Job> jobs;
    for (auto& [name, stems] : stem_groups(track)) {
      // These stems belong to no cutdown and need the main mix. Without one they make no job.
      if (name.empty()) {
        if (mix) jobs.push_back(Job{track.track, *mix, stems});
        continue;
      }
      std::optional<std::string> cut_mix;
      for (const auto& v : track.found) {
        for (const auto& file : v.files) {
          // The cutdown's mix must have exactly the folder's name, letter case included: stems in
          // "Song 30s/" are tested against "Song 30s.wav". The first such file among the track's
          // versions is taken.
          if (file_stem(file) == name) {
            cut_mix = file;
            break;
          }
        }
        // The break above leaves only the inner loop; this one stops the search through the
        // versions.
        if (cut_mix) break;
      }
      if (cut_mix) jobs.push_back(Job{fmt::format("{} ({})", track.track, name), *cut_mix, stems});
    }
    // One skipped result for the whole track. If a main mix exists here, all the stems sat in
    // cutdown folders that no version file matched; otherwise the main mix itself is what was
    // lacking.
    if (jobs.empty()) {
      results.push_null_test_skipped(
          track.track, track.track, expected, "no full mix",
          mix ? fmt::format(
                    "{}'s stems are cutdowns' stems with no cutdown of their name to test them against.",
                    track.track)
              : fmt::format("{} has stems but no full mix to test them against.", track.track));
      continue;
    }
    for (auto& job : jobs) {
      std::vector<std::filesystem::path> stem_paths;
      for (const auto& s : job.stems) stem_paths.push_back(root / s);
      auto r = nulltest::null_test(root / job.mix, stem_paths,
                                   nulltest::NullOptions{.max_residual_db = limit, .timeline_points = 600},
                                   cancel);
      // Cancellation stops everything, but any other error belongs to this job alone: it is
      // reported as not run and the next job goes on.
      if (!r) {
        if (r.error().is_cancelled()) return std::unexpected(std::move(r).error());
        results.push_null_test_skipped(job.label, track.track, expected, "couldn't run", r.error().display());
        continue;
      }
      // A limit is passed in above, so `passed` is empty only when there is no residual, which
      // means a silent mix. That counts as a fail, with "n/a" as the value found.
      const bool passed = r->passed.value_or(false);
      std::string found = r->residual_db ? fmt::format("{} dB", dec(*r->residual_db, 1)) : std::string("n/a");
      std::string evidence =
          r->residual_db
              ? fmt::format("{} against {}: {} dB left over (relative to the mix).",
                            text::count(job.stems.size(), "stem", "stems"), r->mix, dec(*r->residual_db, 1))
              : std::string("The mix is silent.");
      if (!passed && !r->differences.empty())
        evidence += fmt::format(" First difference at {}.", mmss(r->differences.front().start_secs));
      // Just the first note is quoted; the record keeps them all.
      if (!r->notes.empty()) evidence += " " + r->notes.front();
      results.push_null_test(passed ? Outcome::Pass : Outcome::Fail, job.label, track.track, expected,
                             std::move(found), std::move(evidence));
      // Must stay last: the evidence above still reads from `r`, which is moved away here.
      out.push_back(TrackNull{track.track, std::move(*r)});
    }
  }
  // The closing message has no track name and `done` equal to `total`. It is not sent when no
  // track had stems.
  if (total > 0) progress(NullTestProgress{"", total, total});
  return out;
}

}  // namespace quor_core::delivery
