/*
 * Turns an analysed track into the data a preview shows, planning edits for each asked length on
 * the way. `preview` first checks all lengths, then sends each through `plan_with_taste`, which
 * takes the memoised plan from `labelled_plan` and reorders its own copy. `labelled_plan` adds the
 * hint from `lengths_that_work` to a refusal before the plan is kept, so that search runs inside
 * the memo. A stop travels back along the same path as a flag and leaves `preview` as a cancelled
 * error.
 */
#include "quor-core/cutdown/deliver/preview.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/another.hpp"
#include "quor-core/cutdown/deliver/memo.hpp"

namespace quor_core::cutdown::deliver {

namespace {

std::string file_name_text(const std::filesystem::path& p) { return text::lossy_utf8(p.filename().native()); }

// The file's own note wins over the wording by kind. A cutdown with `cut_secs` of 30 reads "named
// like a 30 s cutdown, not a stem"; without a length the number is dropped.
std::string set_aside_reason(const arrange::Finished& f) {
  if (f.note) return *f.note;
  if (f.kind == "main") return "named like a finished mix, not a stem";
  if (f.kind == "cutdown")
    return f.cut_secs ? fmt::format("named like a {} s cutdown, not a stem", *f.cut_secs)
                      : std::string("named like a cutdown, not a stem");
  return fmt::format("named like a finished {} mix, not a stem", f.kind);
}

// Edits of the pool that "another edit" could still offer: those not already offered.
std::uint64_t more_of(const Plan& plan, const std::vector<Candidate>& pool) {
  std::uint64_t n = 0;
  for (const auto& c : pool) {
    const auto id = another::id_of(c);
    // Compared by id, not by position, because taste may have reordered the picks. With 10 edits
    // in the pool and 3 of them matched by picks, the answer is 7.
    if (std::ranges::none_of(plan.picks,
                             [&](const Candidate& p) { return another::matches(id, another::id_of(p)); }))
      ++n;
  }
  return n;
}

}  // namespace

std::uint64_t bar_step_for(double length) { return length <= 15.0 ? 2 : 4; }

std::optional<std::string> lengths_that_work(const Analysed& track, double length, const Stopped& stopped) {
  // Rounded down so a whole-second target can't exceed the song: 200.7 s gives 200, and a longer
  // song is capped at 300.
  const double longest = std::min(300.0, std::floor(track.map.duration));
  // Each tried length is planned with its own bar step, so the answer agrees with what
  // `labelled_plan` would find for it. Calling `labelled_plan` here instead would start another
  // search from every refused length.
  const auto works = [&](double t) {
    return t >= 5.0 && t <= longest && t != length &&
           !plan_for_length(track.map, track.sim, bar_step_for(t), t, stopped).plan.picks.empty();
  };
  std::optional<double> below;
  std::optional<double> above;
  // Steps outwards a second at a time, so the first hit on each side is the nearest. For 15.5 the
  // centre is 16, which is tried as the length above at step 0, and 15 is tried as the length
  // below at step 1.
  const double from = std::round(length);
  for (double d = 0; d <= kNearestReach && (!below || !above); ++d) {
    if (!below && from - d < length && works(from - d)) below = from - d;
    if (!above && from + d > length && works(from + d)) above = from + d;
  }
  if (below && above) return fmt::format("{} s or {} s would work", secs_text(*below), secs_text(*above));
  if (below || above) return fmt::format("{} s would work", secs_text(below ? *below : *above));
  return std::nullopt;
}

std::shared_ptr<const Planned> labelled_plan(const Analysed& track, double length, const Stopped& stopped) {
  return memo_plan(track, length, [&] {
    Planned planned = plan_for_length(track.map, track.sim, bar_step_for(length), length, stopped);
    if (planned.plan.refusal && !planned.stopped) {
      auto next = lengths_that_work(track, length, stopped);
      // A stop during the look for other lengths leaves the refusal unfinished: not kept.
      if (stopped && stopped()) planned.stopped = true;
      if (next) *planned.plan.refusal += "; " + *next;
    }
    for (auto& c : planned.plan.pool) {
      // An edit without joins takes 1.0, since the minimum of an empty range is undefined. On a
      // track with a grid, three stretches with join qualities 0.9 and 0.7 pass the rule below;
      // 0.9 and 0.69 do not.
      const double lowest = c.join_q.empty() ? 1.0 : std::ranges::min(c.join_q);
      const bool likely = track.map.grid && c.segments.size() < 4 && lowest >= 0.7;
      c.confidence = likely ? "Likely" : "Unsure";
    }
    return planned;
  });
}

TastedPlan plan_with_taste(const Analysed& track, const learn::Taste& taste, double length,
                           const Stopped& stopped) {
  const auto planned = labelled_plan(track, length, stopped);
  // The plan is copied because the kept one is shared; reranking it in place would change what the
  // next taste starts from.
  TastedPlan out{planned->plan, false, planned->stopped};
  if (out.stopped) return out;
  std::vector<Candidate> none;
  out.learnt = learn::rerank(out.plan.picks, none, taste);
  return out;
}

Result<Preview> preview(const Analysed& track, std::span<const double> lengths, const learn::Taste& taste,
                        const Stopped& stopped) {
  const auto& map = track.map;
  Preview p;
  p.track = track.packed.song;
  p.duration = map.duration;
  p.tempo = map.tempo;
  p.meter = map.meter;
  p.key = map.key;
  p.grid = map.grid;
  p.bars = map.bars;
  p.ending = map.ending.say;
  for (const auto& s : map.stems) p.stems.emplace_back(s.name, s.group);

  // Every length is checked before any is planned, so one bad length previews nothing.
  std::vector<double> rounded;
  for (double asked : lengths) {
    QUOR_TRY(auto length, another::planned_length(asked));
    rounded.push_back(length);
  }
  for (double length : rounded) {
    auto [plan, learnt, halted] = plan_with_taste(track, taste, length, stopped);
    // One stopped length drops the whole preview, including the views already built for earlier
    // lengths.
    if (halted) return std::unexpected(QuorError::cancelled());
    LengthView view;
    view.length = length;
    view.refused = plan.refusal;
    view.notes = plan.notes;
    for (const auto& c : plan.picks) view.candidates.push_back(candidate_summary(c));
    view.learnt = learnt;
    view.more = more_of(plan, plan.pool);
    p.lengths.push_back(std::move(view));
  }

  // Availability follows from the stem groups alone. A song with a lead stem but no vocal offers
  // an underscore and no instrumental.
  const auto has_group = [&](std::initializer_list<std::string_view> groups) {
    return std::ranges::any_of(map.stems, [&](const arrange::StemInfo& s) {
      return std::ranges::find(groups, std::string_view(s.group)) != groups.end();
    });
  };
  p.mix_types.push_back({"full", true, std::nullopt});
  if (has_group({"vocal"}))
    p.mix_types.push_back({"instrumental", true, std::nullopt});
  else
    p.mix_types.push_back({"instrumental", false, "no vocal stems found: it would be the full mix"});
  if (has_group({"vocal", "lead", "fx"}))
    p.mix_types.push_back({"underscore", true, std::nullopt});
  else
    p.mix_types.push_back(
        {"underscore", false, "no vocal, lead or FX stems found: it would be the full mix"});

  // The hook names its sections by index into `map.sections`, so the loop below looks up its
  // position, not the section's label.
  std::set<std::uint64_t> hook_sections;
  if (map.hook) hook_sections.insert(map.hook->sections.begin(), map.hook->sections.end());
  for (std::size_t i = 0; i < map.sections.size(); ++i) {
    const auto& s = map.sections[i];
    p.sections.push_back({s.start, s.end, s.label, hook_sections.contains(i)});
  }

  for (const auto& dropped : track.grouped.dropped) p.left_out.push_back(file_name_text(dropped));
  // Stems the grouping passed over by their names alone (click, cue and guide tracks).
  for (const auto& [path, name] : track.packed.stems) {
    const bool used =
        std::ranges::any_of(track.grouped.stems, [&](const arrange::StemAudio& s) { return s.path == path; });
    // A dropped file was already listed above; without this test it would show up twice.
    const bool dropped = std::ranges::find(track.grouped.dropped, path) != track.grouped.dropped.end();
    if (!used && !dropped && !track.grouped.grouped)
      p.left_out.push_back(fmt::format("{}: named like a click, cue or guide track", file_name_text(path)));
  }
  for (const auto& f : track.packed.mixes)
    p.left_out.push_back(fmt::format("{}: {}", file_name_text(f.path), set_aside_reason(f)));
  for (const auto& sentence : track.packed.left_out) p.left_out.push_back(sentence);

  p.stems_key = stems_digest(track.packed.stems, kCacheFormat);
  return p;
}

}  // namespace quor_core::cutdown::deliver
