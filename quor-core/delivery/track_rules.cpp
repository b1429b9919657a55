/*
 * Judges one track of a delivery: whether the wanted versions and stems are there, whether the
 * stems fit together, and whether versions keep to the allowed length. check_track is the way in
 * and runs those checks in that order, skipping what the spec doesn't ask for. Versions and stems
 * name their files by relative path, and the measured facts are looked up by that path. The
 * findings are pushed onto the shared RuleResults, so the call order is also the order of the
 * results.
 */
#include "quor-core/delivery/track_rules.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/null_test/null_check.hpp"
#include "quor-core/delivery/texts.hpp"

namespace quor_core::delivery {

namespace {

// A count of frames (a length or a time stamp) of `f` as frames at `rate`: files at different rates
// are compared in time, never by their raw counts. Unchanged when either rate is unknown.
std::uint64_t at_rate(std::uint64_t frames, const FileFacts& f, std::uint32_t rate) {
  const std::uint32_t own = f.sample_rate.value_or(0);
  if (own == 0 || rate == 0 || own == rate) return frames;
  // For example, 44,100 frames at 44,100 Hz become 48,000 frames at 48,000 Hz: one second either
  // way.
  return static_cast<std::uint64_t>(numbers::round_half_away(
      static_cast<double>(frames) * static_cast<double>(rate) / static_cast<double>(own)));
}

using versions::VersionKind;

// Slack in seconds for differences of doubles: 30.1 - 30 comes out slightly above 0.1 and would
// fail a 0.1 s limit without it. Frame differences are whole numbers and need none.
constexpr double kTrackSlack = 1e-9;

// Returns a pointer into `files`, good only while that vector is left unchanged, or null when no
// path matches exactly.
const FileFacts* facts_of(const std::vector<FileFacts>& files, std::string_view rel_path) {
  for (const auto& f : files)
    if (f.rel_path == rel_path) return &f;
  return nullptr;
}

// The length in seconds a cutdown is named for; none for the kinds that have no set length.
std::optional<double> nominal(VersionKind k) {
  switch (k) {
    case VersionKind::Cut60: return 60;
    case VersionKind::Cut30: return 30;
    case VersionKind::Cut15: return 15;
    default: return std::nullopt;
  }
}

// The first cutdown kind among the file's version kinds decides. None means either that the file
// has no version or that it isn't a cutdown, so callers that need to tell these apart must look at
// `version` too.
std::optional<double> cutdown_length(const FileFacts& f) {
  if (!f.version) return std::nullopt;
  for (auto k : f.version->kinds)
    if (auto n = nominal(k)) return n;
  return std::nullopt;
}

// Gives exactly one result for each entry in the spec's list of versions: missing fails, found
// with low confidence warns, and otherwise it passes. Versions that were found but not asked for
// are not mentioned.
void versions_rule(const spec::DeliverySpec& spec, const versions::TrackVersions& track,
                   RuleResults& results) {
  for (auto kind : spec.versions) {
    const std::string label(version_label(kind));
    const versions::FoundVersion* found = nullptr;
    // The first entry of the wanted kind decides, with its confidence and its files.
    for (const auto& v : track.found) {
      if (v.kind == kind) {
        found = &v;
        break;
      }
    }
    if (found == nullptr) {
      results.push(Rule::Versions, Outcome::Fail, track.track, track.track, label, "missing",
                   fmt::format("No {} of {} in the package.", text::to_lower(label), track.track), false);
    } else if (found->confidence == music_model::Confidence::Low) {
      const auto files = text::join(found->files, ", ");
      results.push(
          Rule::Versions, Outcome::Warn, track.track, track.track, label, files,
          fmt::format("Probably {}: {}. Zelv isn't sure from the name and length; listen to confirm.",
                      text::to_lower(label), files),
          false);
    } else {
      const auto files = text::join(found->files, ", ");
      results.push(Rule::Versions, Outcome::Pass, track.track, track.track, label, files,
                   fmt::format("{} found: {}.", label, files), false);
    }
  }
}

// Compares a cutdown with its nominal length and another version with the full mix. At least one
// of the two limits must be set, because the last allowance text reads the frame limit without a
// test; check_track sees to that.
void length_rule(const spec::DeliverySpec& spec, const versions::TrackVersions& track,
                 const std::vector<FileFacts>& files, RuleResults& results) {
  const auto secs_limit = spec.max_length_variance_secs;
  const auto frames_limit = spec.max_length_variance_frames;
  std::string allowance;
  if (secs_limit && frames_limit)
    allowance = fmt::format("within {} s and {} frames", dec(*secs_limit, 1), *frames_limit);
  else if (secs_limit)
    allowance = fmt::format("within {} s", dec(*secs_limit, 1));
  else
    allowance = fmt::format("within {}", text::count(*frames_limit, "frame", "frames"));

  const auto mix_path = main_mix(track, files);
  const FileFacts* mix = mix_path ? facts_of(files, *mix_path) : nullptr;
  // A main mix serves as the reference only if its version is known, it isn't a cutdown itself and
  // its duration was measured. Otherwise a full version could be held against a 30 s edit.
  const bool mix_counts = mix != nullptr && mix->version && !cutdown_length(*mix) && mix->duration_secs;
  std::set<std::string> seen;
  for (const auto& version : track.found) {
    for (const auto& path : version.files) {
      // A file can be listed under more than one version; it is judged only the first time.
      if (!seen.insert(path).second) continue;
      const FileFacts* f = facts_of(files, path);
      if (f == nullptr || !f->duration_secs) continue;
      const double d = *f->duration_secs;
      const auto fr = f->frames;
      const std::uint32_t rate = f->sample_rate.value_or(0);
      // Cutdowns come first and need no full mix, so they are still judged when there is none.
      if (auto c = cutdown_length(*f)) {
        const double ds = d - *c;
        // The signed distance from the nominal length in frames: a 30 s cutdown at 48,000 Hz
        // should have 1,440,000, so a file of 1,440,480 is +480 frames, or +0.01 s. It needs both
        // the frame count and a known rate.
        std::optional<std::int64_t> df;
        if (fr && rate != 0)
          df = static_cast<std::int64_t>(*fr) -
               static_cast<std::int64_t>(numbers::round_half_away(*c * static_cast<double>(rate)));
        // Going over either limit is enough to fail; a difference equal to the limit passes.
        const bool fail = (secs_limit && std::abs(ds) > *secs_limit + kTrackSlack) ||
                          (frames_limit && df && static_cast<std::uint64_t>(std::llabs(*df)) > *frames_limit);
        const auto evidence =
            frames_limit && df
                ? fmt::format("A {} s cutdown that runs {} s ({} s, {:+} frames).", *c, dec(d, 3),
                              signed_dec(ds, 3), *df)
                : fmt::format("A {} s cutdown that runs {} s ({} s).", *c, dec(d, 2), signed_dec(ds, 2));
        results.push(Rule::LengthVariance, fail ? Outcome::Fail : Outcome::Pass, path, track.track,
                     fmt::format("{} s, {}", *c, allowance), mmss(d), evidence, true);
      } else if (mix_counts && f != mix) {
        // The mix isn't measured against itself; comparing addresses works because both pointers
        // lead into the same vector.
        const double big_d = *mix->duration_secs;
        const double ds = d - big_d;
        // The file's frames are first converted to the mix's rate. A 200 s file at 44,100 Hz has
        // 8,820,000 frames, which become 9,600,000 against a 48,000 Hz mix of the same length, so
        // the difference is 0 and not 780,000.
        std::optional<std::int64_t> df;
        if (fr && mix->frames)
          df = static_cast<std::int64_t>(at_rate(*fr, *f, mix->sample_rate.value_or(0))) -
               static_cast<std::int64_t>(*mix->frames);
        const bool fail = (secs_limit && std::abs(ds) > *secs_limit + kTrackSlack) ||
                          (frames_limit && df && static_cast<std::uint64_t>(std::llabs(*df)) > *frames_limit);
        std::string evidence;
        if (frames_limit && df) {
          const auto n = static_cast<std::uint64_t>(std::llabs(*df));
          evidence = fmt::format("{} against the full mix's {}: {} {}.", mmss(d), mmss(big_d),
                                 text::count(n, "frame", "frames"), *df < 0 ? "shorter" : "longer");
        } else {
          evidence = fmt::format("{} against the full mix's {}: {} s {}.", mmss(d), mmss(big_d),
                                 dec(std::abs(ds), 2), ds >= 0 ? "longer" : "shorter");
        }
        results.push(Rule::LengthVariance, fail ? Outcome::Fail : Outcome::Pass, path, track.track,
                     fmt::format("the full mix's length ({}), {}", mmss(big_d), allowance), mmss(d), evidence,
                     true);
      }
    }
  }
  // Without a usable mix the loop above left the other versions unjudged. One NotChecked result
  // says so for the whole track, hence the break after the first such version. Tracks with only a
  // full mix or cutdowns get none, as nothing there waits for a comparison.
  if (!mix_counts) {
    for (const auto& version : track.found) {
      if (version.kind != VersionKind::FullMix && !nominal(version.kind)) {
        results.push(
            Rule::LengthVariance, Outcome::NotChecked, track.track, track.track,
            fmt::format("{} of the full mix", allowance), "no full mix",
            fmt::format("Alternate versions of {} can't be compared without a full mix.", track.track), true);
        break;
      }
    }
  }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. versions_rule uses the
// labels as the expected text and lowers their case inside sentences.
std::string_view version_label(VersionKind kind) noexcept {
  switch (kind) {
    case VersionKind::FullMix: return "Full mix";
    case VersionKind::Instrumental: return "Instrumental";
    case VersionKind::Underscore: return "Underscore";
    case VersionKind::Clean: return "Clean";
    case VersionKind::Explicit: return "Explicit";
    case VersionKind::ACappella: return "A cappella";
    case VersionKind::Cut60: return "60 s cutdown";
    case VersionKind::Cut30: return "30 s cutdown";
    case VersionKind::Cut15: return "15 s cutdown";
    case VersionKind::Alternate: return "Alternate mix";
  }
  // Reached only by a value outside the list. The switch has no default, so a compiler can warn
  // when a new kind is added without a label.
  return "";
}

// Compares one set of stems for length and, where possible, start time; `t` is the largest
// difference in frames that still passes. `label` is the subject the result is shown under and may
// name a group, while `track` stays the plain track name.
void check_stems_together(std::uint64_t t, const std::string& track, const std::string& label,
                          const std::vector<std::string>& stems, const std::vector<FileFacts>& files,
                          RuleResults& results) {
  std::vector<const FileFacts*> found;
  for (const auto& s : stems)
    if (const auto* f = facts_of(files, s)) found.push_back(f);
  const auto expected = t > 0 ? fmt::format("same start and length, within {} frames", t)
                              : std::string("same start and length");
  // One stem without a frame count stops the whole comparison, since the code below reads the
  // count of each stem without testing it.
  if (std::any_of(found.begin(), found.end(), [](const FileFacts* f) { return !f->frames; })) {
    results.push(Rule::StemsTogether, Outcome::NotChecked, label, track, expected, "couldn't measure",
                 "Couldn't measure: some stems couldn't be read to their end.", true);
    return;
  }
  // Stems at different rates are set side by side at the highest of them.
  std::uint32_t rate = 0;
  // A stem of unknown rate counts as 0 here, so it never sets the common rate and its frames stay
  // unconverted.
  for (const auto* f : found) rate = std::max(rate, f->sample_rate.value_or(0));
  const bool mixed_rates = std::any_of(
      found.begin(), found.end(), [&](const FileFacts* f) { return f->sample_rate.value_or(0) != rate; });
  std::vector<std::uint64_t> lengths;
  for (const auto* f : found) lengths.push_back(at_rate(*f->frames, *f, rate));
  std::uint64_t longest = 0, shortest = UINT64_MAX;
  for (const auto n : lengths) {
    longest = std::max(longest, n);
    shortest = std::min(shortest, n);
  }
  // With no stems `shortest` would keep its starting maximum, and the unsigned subtraction below
  // would wrap round to 1 and look like a difference.
  if (found.empty()) shortest = 0;
  // Start times are compared only when every stem has a time stamp. If one lacks it, the starts
  // are left out of both the verdict and the text.
  const bool compare_starts =
      !found.empty() && std::all_of(found.begin(), found.end(),
                                    [](const FileFacts* f) { return f->time_reference.has_value(); });
  bool starts_differ = false;
  if (compare_starts) {
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto* f : found) {
      lo = std::min(lo, at_rate(*f->time_reference, *f, rate));
      hi = std::max(hi, at_rate(*f->time_reference, *f, rate));
    }
    // The subtraction can't wrap, as there is at least one stem here and so hi is no less than lo.
    // The tolerance is the same as for lengths.
    starts_differ = hi - lo > t;
  }
  const bool lengths_differ = longest - shortest > t;
  std::vector<std::string> sentences;
  if (lengths_differ) {
    std::vector<std::string> shorter;
    // Names only stems short by more than the tolerance. With t = 10 and lengths 480,000, 479,995
    // and 479,900, the difference is 100 and just the third is named. `lengths` was filled in the
    // order of `found`, so one index serves both.
    for (std::size_t i = 0; i < found.size(); ++i)
      if (longest - lengths[i] > t) shorter.push_back(found[i]->file_name);
    sentences.push_back(fmt::format("Lengths differ by up to {} frames{} ({} shorter than the longest).",
                                    longest - shortest, mixed_rates ? fmt::format(" at {} Hz", rate) : "",
                                    text::join(shorter, ", ")));
  }
  if (starts_differ)
    sentences.emplace_back(
        "Their start times (BWF time stamps) differ, so they won't line up when imported at their stamped "
        "positions.");
  if (!lengths_differ && !starts_differ)
    sentences.push_back(fmt::format("{} stems, all {} frames long{}.", found.size(), longest,
                                    compare_starts ? ", same start time" : ""));
  std::string evidence;
  for (const auto& s : sentences) {
    if (!evidence.empty()) evidence += ' ';
    evidence += s;
  }
  const Outcome outcome = lengths_differ || starts_differ ? Outcome::Fail : Outcome::Pass;
  // The short text names the lengths first when both differ; the evidence then still has a
  // sentence for each.
  const char* found_text = lengths_differ  ? "lengths differ"
                           : starts_differ ? "start times differ"
                                           : "together";
  results.push(Rule::StemsTogether, outcome, label, track, expected, found_text, std::move(evidence), true);
}

// Runs the checks the spec asks for on one track and adds their results. `files` must hold the
// facts of the track's files under the same relative paths, or the lookups find nothing.
void check_track(const spec::DeliverySpec& spec, const versions::TrackVersions& track,
                 const std::vector<FileFacts>& files, RuleResults& results) {
  versions_rule(spec, track, results);
  if (spec.require_stems) {
    const auto n = track.stems.size();
    if (n > 0)
      results.push(Rule::Stems, Outcome::Pass, track.track, track.track, "stems for every track",
                   text::count(n, "stem", "stems"),
                   fmt::format("{} found for {}.", text::count(n, "stem", "stems"), track.track), true);
    else
      results.push(
          Rule::Stems, Outcome::Fail, track.track, track.track, "stems for every track", "none",
          fmt::format(
              "No stems found for {}. Stems are files in a folder named \"Stems\" (or with \"stem\" in "
              "the name).",
              track.track),
          true);
  }
  // A single stem has nothing to be compared with, so the rule gives no result for it.
  if (spec.stems_start_together && track.stems.size() > 1) {
    const auto t = spec.stems_start_together->tolerance_frames;
    const auto groups = stem_groups(track);
    // A lone group is reported under the plain track name. With several, stems are compared only
    // within their own group and the subject becomes "Track (group)", or just the track where the
    // group has no name. Groups of one are passed over.
    if (groups.size() == 1) {
      check_stems_together(t, track.track, track.track, track.stems, files, results);
    } else {
      for (const auto& [name, stems] : groups) {
        if (stems.size() < 2) continue;
        check_stems_together(t, track.track,
                             name.empty() ? track.track : fmt::format("{} ({})", track.track, name), stems,
                             files, results);
      }
    }
  }
  // This test also guards length_rule, which relies on one of the limits being set.
  if (spec.max_length_variance_secs || spec.max_length_variance_frames)
    length_rule(spec, track, files, results);
}

}  // namespace quor_core::delivery
