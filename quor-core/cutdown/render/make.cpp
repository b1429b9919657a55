/*
 * Turns the plan for one length into one made edit by trying candidates in rank order until one
 * measures clean and, with a judge, has no heard join. `make` asks the track's cache through
 * `recall` first; on a miss `search_candidates` runs its passes, with `pass_list` naming the
 * candidates and `try_candidate` rendering, judging and repairing each, all sharing one `Search`.
 * When none goes unheard, the least heard stands in. `finish` then fills `Made` from the winning
 * round and moves its audio out, so nothing can read that round afterwards.
 */
#include "quor-core/cutdown/render/make.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/cutdown/another.hpp"
#include "quor-core/cutdown/render/buffer.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::render {
namespace {

constexpr std::size_t kListSize = 16;
// Candidates still heard after repair before the search settles for the least heard. Without this
// bound, a song whose joins are all audible would have its whole list rendered and judged.
constexpr std::size_t kMostHeard = 6;
constexpr const char* kEveryFailed = "every candidate failed its join checks";

// What is asked of a rendering, with one crossfade per join. A round carries its own crossfades
// and tails, and `repair_by_ear` starts from those.
struct Settings {
  std::vector<double> crossfades;
  bool tails = true;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The pointer leads into `round.results`, so it holds only as long as they do. It is null when the
// rendering failed or the full mix is not among the results.
const MixTypeRender* full_of(const RenderRound& round) {
  for (const auto& r : round.results) {
    if (r.name == "full") return &r;
  }
  return nullptr;
}

// The number by which heard candidates and repairs are compared. A NaN score is skipped, and an
// edit without joins gives 0.
double loudest(const judge::JudgedEdit& j) {
  double worst = 0;
  for (const auto& x : j.joins) {
    if (!std::isnan(x.audibility)) worst = std::max(worst, x.audibility);
  }
  return worst;
}

// Looks at the joins alone: a start or an ending the judge hears neither asks for a repair nor
// bars a candidate.
bool any_heard(const judge::JudgedEdit& j) {
  return std::ranges::any_of(j.joins, [](const auto& x) { return x.heard; });
}

// A join is named with a problem when any mix type has it there: a click at the second join of the
// instrumental alone still gives "join 2 clicks". A round without results, as a failed rendering
// leaves, gets the general wording.
std::string passed_over_text(const Candidate& c, const RenderRound& round) {
  std::size_t most = 0;
  for (const auto& r : round.results) most = std::max(most, r.joins.size());
  std::vector<std::string> texts;
  for (std::size_t j = 0; j < most; ++j) {
    bool click = false, level = false, tone = false, chop = false;
    for (const auto& r : round.results) {
      // `most` comes from the longest list of joins, so a shorter one must be skipped here rather
      // than read past its end.
      if (j >= r.joins.size()) continue;
      click = click || r.joins[j].click;
      level = level || !r.joins[j].level_ok;
      tone = tone || !r.joins[j].tone_ok;
      chop = chop || r.joins[j].vocal_chop;
    }
    std::vector<std::string> problems;
    if (click) problems.emplace_back("clicks");
    if (level) problems.emplace_back("level jumps");
    if (tone) problems.emplace_back("tone changes");
    if (chop) problems.emplace_back("cuts a word");
    if (!problems.empty()) texts.push_back(fmt::format("join {} {}", j + 1, fmt::join(problems, ", ")));
  }
  // Compares the whole list, so the sentence is added when this is the round's single fix and not
  // when another stands beside it.
  if (round.fixes == std::vector<std::string>{"final hit would be faded"})
    texts.emplace_back("the final hit would be faded");
  const std::string joined =
      texts.empty() ? "failed its join checks" : fmt::format("{}", fmt::join(texts, "; "));
  return fmt::format("{}: {}", c.kind, joined);
}

// Picks keep their order and come first; the pool fills what is left. With 5 picks, at most 11
// from the pool follow.
std::vector<Candidate> first_list(const Plan& plan) {
  std::vector<Candidate> out;
  for (const auto& c : plan.picks) {
    if (out.size() < kListSize) out.push_back(c);
  }
  for (const auto& c : plan.pool) {
    if (out.size() >= kListSize) break;
    // A pool entry equal to a pick in segments, kind and score would be rendered twice, so it is
    // dropped.
    const bool picked = std::ranges::any_of(plan.picks, [&](const Candidate& p) {
      return p.segments == c.segments && p.kind == c.kind && p.score == c.score;
    });
    if (!picked) out.push_back(c);
  }
  return out;
}

struct Chosen {
  Candidate candidate;
  std::size_t rank = 0;
  // The settings handed to the renderer, not those the round ended with, so that the same call can
  // be repeated from the cache.
  Settings settings;
  RenderRound round;
  std::vector<std::string> fixes;
  std::optional<judge::JudgedEdit> judge;
};

}  // namespace

// The decision is copied out under the lock, so another thread emptying the map can't take it away
// from the caller.
std::optional<Decision> MadeCache::find(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = decisions_.find(key);
  if (found == decisions_.end()) return std::nullopt;
  return found->second;
}

void MadeCache::keep(const std::string& key, Decision decision) {
  const std::lock_guard lock(mutex_);
  // Writing over a known key adds no entry, so a full cache is not emptied for it.
  if (decisions_.size() >= kMost && !decisions_.contains(key)) decisions_.clear();
  decisions_[key] = std::move(decision);
}

std::size_t MadeCache::size() {
  const std::lock_guard lock(mutex_);
  return decisions_.size();
}

// Each list's size goes in ahead of its candidates, so moving the last pick to the front of the
// pool gives another key. The track, map and rate are not part of it, so a cache must stay with
// one track.
std::string decision_key(const Plan& plan, bool judged) {
  hash::Blake3 h;
  const auto u64 = [&h](std::uint64_t v) {
    std::array<std::byte, 8> bytes{};
    // Lowest byte first by shifting, so the key does not depend on the machine's byte order.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
    h.update(bytes);
  };
  // Keeps decisions made with and without a judge apart: one made unheard is not taken for one
  // that was listened to.
  const std::array<std::byte, 1> judge_byte{static_cast<std::byte>(judged ? 1 : 0)};
  h.update(judge_byte);
  // The exact bits, not a rounded length: 30.0 and 30.001 are different plans.
  u64(std::bit_cast<std::uint64_t>(plan.length));
  u64(plan.bar_step);
  for (const auto* list : {&plan.picks, &plan.pool}) {
    u64(list->size());
    for (const auto& c : *list) {
      std::string segments = "[";
      for (std::size_t i = 0; i < c.segments.size(); ++i) {
        segments += fmt::format("{}({}, {})", i > 0 ? ", " : "", c.segments[i].first, c.segments[i].second);
      }
      h.update(segments + "]" + c.end_kind);
      if (auto text = json::write(c)) h.update(*text);
    }
  }
  const auto digest = h.finish();
  return hash::to_hex(digest);
}

// Whether a point is heard is decided on the unrounded score: with a line of 0.5, a score of
// 0.5004 is heard although it is stored as 0.5. A join the judge gives no score for is left out.
judge::JudgedEdit judged(const judge::Judge& judge, std::span<const float> audio, std::uint32_t rate,
                         std::span<const Join> joins) {
  judge::JudgedEdit out;
  const float line = judge.line();
  out.line = numbers::round_half_even(static_cast<double>(line), 4);
  const auto point = [&](double at) -> std::optional<judge::JudgedJoin> {
    const auto a = judge.at_time(audio, rate, at);
    if (!a) return std::nullopt;
    return judge::JudgedJoin{numbers::round_half_even(at, 3),
                             numbers::round_half_even(static_cast<double>(*a), 3), *a > line};
  };
  for (const auto& j : joins) {
    if (auto p = point(j.edit_at)) out.joins.push_back(*p);
  }
  out.start = point(0.0);
  // The audio is interleaved in two channels, so half its size is frames: 2646000 values at 44100
  // end at 30 s. A rate of 0 leaves the ending empty instead of dividing by it.
  if (rate > 0) out.ending = point(static_cast<double>(audio.size() / 2) / rate);
  return out;
}

namespace {

// Renders a candidate with settings in every mix type; a rendering that fails is an unclean round.
struct Renderer {
  // Borrowed, like the map: both must outlive the renderer.
  const MakeTrack& track;
  const arrange::StructureMap& map;
  std::uint32_t rate = 0;
  double length = 0;

  RenderRound operator()(const Candidate& c, const Settings& s) const {
    auto round = render_mix_types(track.live, map, rate, c, s.crossfades, length, s.tails, track.rooms);
    if (!round) {
      RenderRound failed;
      failed.clean = false;
      return failed;
    }
    return std::move(*round);
  }
};

// What the track's cache remembers of this plan: the key it is kept under (none without a cache),
// and the edit chosen before, rendered again, or that every candidate failed.
struct Recalled {
  // Set on a miss too, since `make` keeps its new decision under it.
  std::optional<std::string> key;
  std::optional<Chosen> chosen;
  std::vector<std::string> passed_over;
  bool refused = false;
};

Recalled recall(const MakeTrack& track, const Plan& plan, bool judged, const Renderer& render) {
  Recalled recalled;
  if (track.made_cache == nullptr) return recalled;
  recalled.key = decision_key(plan, judged);
  auto decision = track.made_cache->find(*recalled.key);
  if (!decision) return recalled;
  // A remembered refusal is answered without rendering anything.
  if (!decision->made) {
    recalled.refused = true;
    recalled.passed_over = decision->passed_over;
    return recalled;
  }
  Chosen again{decision->candidate, decision->rank, Settings{decision->crossfades, decision->tails}, {},
               decision->fixes,     decision->judge};
  again.round = render(again.candidate, again.settings);
  // A remembered edit that does not render clean this time is not used: `make` then searches as on
  // a miss and writes its new decision over this one.
  if (again.round.clean) {
    recalled.chosen = std::move(again);
    recalled.passed_over = decision->passed_over;
  }
  return recalled;
}

// The search through candidates: those tried, those passed over (with the rank they had), the
// first clean one the judge doesn't hear, or the least heard.
struct Search {
  std::vector<another::EditId> tried;
  std::vector<std::pair<std::size_t, std::string>> passed_over;
  // Counts candidates over all passes, repairs not included. Its value at each try is that
  // candidate's rank, from 1.
  std::size_t renders = 0;
  std::size_t heard_count = 0;
  std::optional<Chosen> chosen;
  // The least heard so far. It is used only when nothing was chosen.
  std::optional<Chosen> fallback;
  bool stopped = false;
};

// The candidates of one pass: the plan's own first, then a finer bar step, then button endings at
// the step and at the finer one (a song with a real ending only), less those already tried. None
// when the pass has no plan.
std::optional<std::vector<Candidate>> pass_list(int pass, const Plan& plan, const arrange::StructureMap& map,
                                                const BarMatrix& sim, const Search& search,
                                                const Stopped& stopped) {
  if (pass == 0) return first_list(plan);
  const bool real = map.ending.kind == "real ending";
  const auto step = plan.bar_step;
  std::optional<Plan> again;
  // With a step of 4 and a real ending, the passes use steps 4 and 2, then buttons at 4 and 2.
  // With a step of 1 there is nothing finer, so passes 1 and 3 give no plan.
  if (pass == 1 && (step == 2 || step == 4))
    again = plan_for_length(map, sim, step / 2, plan.length, stopped).plan;
  if (pass == 2 && real) again = plan_button(map, sim, step, plan.length, stopped);
  if (pass == 3 && real && (step == 2 || step == 4))
    again = plan_button(map, sim, step / 2, plan.length, stopped);
  if (!again) return std::nullopt;
  auto list = first_list(*again);
  // Score and kind are not compared: the same segments with the same ending are the same edit,
  // whichever plan offers them.
  std::erase_if(list, [&](const Candidate& c) {
    return std::ranges::any_of(
        search.tried, [&](const auto& id) { return id.segments == c.segments && id.end_kind == c.end_kind; });
  });
  return list;
}

// Repair by ear: longer crossfades at the heard joins, or no tails, whichever the judge hears
// least.
void repair_by_ear(Chosen& now, const Renderer& render, const judge::Judge& judge) {
  std::vector<std::size_t> heard_at;
  for (std::size_t i = 0; i < now.judge->joins.size(); ++i) {
    if (now.judge->joins[i].heard) heard_at.push_back(i);
  }
  const Settings ended{now.round.crossfades, now.round.tails};
  Settings longer = ended;
  for (auto i : heard_at) {
    // 1 becomes 3 and 5 becomes 15, while 6 or more is left as it is.
    if (i < longer.crossfades.size() && longer.crossfades[i] < 6.0) longer.crossfades[i] *= 3.0;
  }
  std::vector<std::pair<Settings, const char*>> variants{{longer, "a longer crossfade"}};
  if (ended.tails) {
    variants.push_back({Settings{ended.crossfades, false}, "tails not carried"});
    variants.push_back({Settings{longer.crossfades, false}, "a longer crossfade, tails not carried"});
  }
  std::vector<std::string> positions;
  for (auto i : heard_at) positions.push_back(std::to_string(i + 1));
  for (const auto& [settings, label] : variants) {
    // When each heard join already has a crossfade of 6 or more, the longer variant changes
    // nothing and is not rendered again.
    if (settings == ended) continue;
    auto round = render(now.candidate, settings);
    const MixTypeRender* full = full_of(round);
    if (!round.clean || full == nullptr) continue;
    auto verdict = judged(judge, full->edit.mix, render.rate, full->joins);
    // Takes the loudest of all joins, so a variant that quiets one join but makes another louder
    // still loses. A tie keeps what is there.
    if (!(loudest(verdict) < loudest(*now.judge))) continue;
    // Drops the note of a variant this one beats, which no longer describes the edit.
    std::erase_if(now.fixes, [](const std::string& f) { return f.find("(by ear)") != std::string::npos; });
    now.fixes.insert(now.fixes.end(), round.fixes.begin(), round.fixes.end());
    now.fixes.push_back(fmt::format("join {}: {} (by ear)", fmt::join(positions, ", "), label));
    now.settings = settings;
    now.round = std::move(round);
    now.judge = std::move(verdict);
  }
}

// Renders and judges one candidate. Whether the search ends with it: it is chosen, or enough
// candidates have been heard.
bool try_candidate(const Candidate& c, const Renderer& render, const judge::Judge* judge, Search& search) {
  // Three segments meet at two joins. The guard keeps an empty list from wrapping below 0.
  const std::size_t joins = c.segments.empty() ? 0 : c.segments.size() - 1;
  Chosen now{c, ++search.renders, Settings{std::vector<double>(joins, 1.0), true}, {}, {}, {}};
  now.round = render(c, now.settings);
  if (!now.round.clean) {
    search.passed_over.emplace_back(now.rank, passed_over_text(c, now.round));
    return false;
  }
  now.fixes = now.round.fixes;
  const MixTypeRender* full = full_of(now.round);
  if (judge == nullptr) {
    // Without a judge, clean measurements are enough, and the first such candidate wins.
    search.chosen = std::move(now);
    return true;
  }
  if (full == nullptr) {
    // There is no full mix to listen to, so the verdict holds the line and no joins, and the
    // candidate is taken on its measurements.
    now.judge = judge::JudgedEdit{static_cast<double>(judge->line()), {}, std::nullopt, std::nullopt};
    search.chosen = std::move(now);
    return true;
  }
  now.judge = judged(*judge, full->edit.mix, render.rate, full->joins);
  if (any_heard(*now.judge)) repair_by_ear(now, render, *judge);
  // Asked again because a repair may have replaced the verdict.
  if (!any_heard(*now.judge)) {
    search.chosen = std::move(now);
    return true;
  }
  ++search.heard_count;
  // Strictly less, so of two equally loud candidates the one ranked higher stays.
  if (!search.fallback || loudest(*now.judge) < loudest(*search.fallback->judge))
    search.fallback = std::move(now);
  return search.heard_count >= kMostHeard;
}

// Up to four passes of candidates until one is chosen, one is heard, or the stop is asked.
void search_candidates(const MakeTrack& track, const arrange::StructureMap& map, const BarMatrix& sim,
                       const Plan& plan, const judge::Judge* judge, const Renderer& render, Search& search) {
  for (int pass = 0; pass < 4 && !search.chosen && !search.fallback && !search.stopped; ++pass) {
    // A bar step of 0 gives nothing to plan further passes with, so only the plan's own candidates
    // are tried.
    if (pass > 0 && plan.bar_step == 0) break;
    const auto list = pass_list(pass, plan, map, sim, search, stop_on(track.stop));
    // Planning takes the stop as well, so it is checked before the list is used: a plan cut short
    // must not pass for a full one.
    if (track.stop != nullptr && track.stop->load()) {
      search.stopped = true;
      break;
    }
    // A pass without a plan doesn't end the search, since a later one may still apply.
    if (!list) continue;
    // The whole list can be marked before any is tried, because every early way out of the loop
    // below also ends the passes.
    for (const auto& c : *list) search.tried.push_back(another::id_of(c));
    for (const auto& c : *list) {
      if (track.stop != nullptr && track.stop->load()) {
        search.stopped = true;
        break;
      }
      if (try_candidate(c, render, judge, search)) break;
    }
  }
}

// Each mix type's result: not made (no stems, or the same as the full mix), or its joins.
void mix_type_results(const MakeTrack& track, const RenderRound& round, Made& made) {
  // `has_stems` and `same_as_full` are in the order of `kMixTypes`, so one index serves all three.
  for (std::size_t m = 0; m < kMixTypes.size(); ++m) {
    const std::string name = kMixTypes[m];
    MixTypeResult result;
    if (!track.has_stems[m]) {
      result.why = "no stems left";
    } else if (track.same_as_full[m]) {
      result.why =
          fmt::format("same as the full mix (no {} stems found)", m == 1 ? "vocal" : "vocal, lead or FX");
    } else {
      result.made = true;
      result.joins_ok = true;
      for (const auto& r : round.results) {
        if (r.name != name) continue;
        result.joins = r.joins;
        result.joins_ok = std::ranges::none_of(r.joins, [](const Join& j) { return bad(j); });
      }
    }
    made.mix_types.emplace_back(name, std::move(result));
  }
}

// The chosen edit as made: its joins, ending, mix types, peak and facts, and its audio.
void finish(const MakeTrack& track, const arrange::StructureMap& map, Chosen& chosen,
            std::vector<std::string> passed_over, MadeCutdown& out) {
  // The order matters: the peak is read before the mix is moved out, and the facts are written
  // once the joins, the passed over and the peak are in place.
  Made& made = out.made;
  const MixTypeRender* full = full_of(chosen.round);
  if (full != nullptr) {
    made.joins = full->joins;
    made.final_hit = full->edit.final_hit;
    made.samples = full->edit.mix.size() / 2;
  }
  made.candidate_rank = chosen.rank;
  made.candidate = chosen.candidate;
  made.fixes = chosen.fixes;
  made.judge = chosen.judge;
  made.passed_over = std::move(passed_over);
  mix_type_results(track, chosen.round, made);
  if (full != nullptr) {
    const float peak = peak_of(full->edit.mix);
    // Rounded to hundredths: a peak of 1.0 gives 0 dB and 1.12 gives 0.98. The tiny addend keeps
    // the logarithm finite, so a silent mix gives -240, the value used for an empty one.
    made.peak_db = full->edit.mix.empty()
                       ? -240.0
                       : std::nearbyint(20.0 * std::log10(static_cast<double>(peak) + 1e-12) * 100.0) / 100.0;
  }
  made.facts = facts(map, made);
  // Stems, mixes and shifted cuts are moved, not copied, which leaves `chosen.round` without its
  // audio.
  for (auto& r : chosen.round.results)
    out.audio.push_back(MadeAudio{r.name, std::move(r.edit.stems), std::move(r.edit.mix),
                                  EditCuts{r.edit.start, r.edit.joins, std::move(r.edit.shifted)}});
}

}  // namespace

MadeCutdown make(const MakeTrack& track, const arrange::StructureMap& map, const BarMatrix& sim,
                 std::uint32_t rate, const Plan& plan, const judge::Judge* judge) {
  MadeCutdown out;
  Made& made = out.made;
  made.length = plan.length;
  made.rate = rate;
  if (plan.refusal) {
    made.refused = *plan.refusal;
    return out;
  }
  const Renderer render{track, map, rate, plan.length};
  // The cache is not locked between this and `keep`, so two threads may search the same plan at
  // once; the later one's decision stays.
  auto recalled = recall(track, plan, judge != nullptr, render);
  if (recalled.refused) {
    made.refused = kEveryFailed;
    made.passed_over = std::move(recalled.passed_over);
    return out;
  }
  if (recalled.chosen) {
    finish(track, map, *recalled.chosen, std::move(recalled.passed_over), out);
    return out;
  }

  Search search;
  search_candidates(track, map, sim, plan, judge, render, search);
  // Returns before anything is kept, so a search that was broken off is not remembered as a
  // failure.
  if (search.stopped) {
    made.refused = "stopped";
    return out;
  }
  auto& chosen = search.chosen;
  if (!chosen && search.fallback) {
    search.fallback->round = render(search.fallback->candidate, search.fallback->settings);
    // If this rendering is not clean, nothing is left to choose and the plan is refused below.
    if (search.fallback->round.clean) chosen = std::move(search.fallback);
  }
  const auto& key = recalled.key;
  if (!chosen) {
    made.refused = kEveryFailed;
    for (auto& [rank, text] : search.passed_over) made.passed_over.push_back(text);
    if (key)
      track.made_cache->keep(*key, Decision{false, made.passed_over, {}, true, {}, std::nullopt, {}, 0});
    return out;
  }
  std::vector<std::string> kept_passed_over;
  for (auto& [rank, text] : search.passed_over) {
    // Matters for a fallback, which may have been followed by others: with rank 2 chosen, a
    // failure at rank 1 is kept and one at rank 4 dropped. It explains what was passed over on the
    // way to the edit.
    if (rank < chosen->rank) kept_passed_over.push_back(text);
  }
  if (key) {
    track.made_cache->keep(
        *key, Decision{true, kept_passed_over, chosen->settings.crossfades, chosen->settings.tails,
                       chosen->fixes, chosen->judge, chosen->candidate, chosen->rank});
  }
  finish(track, map, *chosen, std::move(kept_passed_over), out);
  return out;
}

// Sentences come in a fixed order: start, hook, ending, peak, then why this edit. `made` must
// already hold its joins' verdict, peak and passed over texts, as each is read here.
std::vector<std::string> facts(const arrange::StructureMap& map, const Made& made) {
  std::vector<std::string> out;
  if (!made.candidate || made.candidate->segments.empty()) return out;
  const Candidate& c = *made.candidate;
  const double L = made.length;
  const auto first = c.segments.front().first;
  if (c.head_through) {
    out.emplace_back(
        "Starts through a sung or played line (no rest in that bar): listen to the first second.");
  } else if (c.head_wait) {
    out.push_back(
        fmt::format("Starts while a line is in progress: the lead comes in {:.1f} s later, on its next line.",
                    *c.head_wait));
  } else if (map.intro_bar >= first) {
    // Starting at or before the intro bar counts as the top of the song. Bars are counted from 0
    // in the code and from 1 in the sentences, hence `first + 1` below.
    out.emplace_back("Starts at the top of the song.");
  } else if (c.pickup) {
    out.push_back(fmt::format("Starts {:.1f} s before bar {} (a pickup, so the ending lands on the length).",
                              *c.pickup, first + 1));
  } else {
    out.push_back(fmt::format("Starts at bar {}.", first + 1));
  }
  if (c.kind != "your edit") {
    if (c.hook_at < 0.05) {
      out.emplace_back("The hook is the first thing heard.");
    } else {
      out.push_back(fmt::format("The hook comes in at {:.0f} s.", c.hook_at));
    }
  }
  if (made.final_hit) {
    const FinalHit& h = *made.final_hit;
    if (h.button) {
      // Without a time of its own, the hit is put at the very end. At a length of 30 with the hit
      // at 27.5, it rings on for 2.5 s.
      const double hit = h.at.value_or(L);
      std::string reason;
      if (map.ending.kind == "fades out") {
        reason = "the song fades out";
      } else if (map.ending.kind != "real ending") {
        reason = "the song is cut off at its end";
      } else if (std::ranges::any_of(made.passed_over, [](const std::string& t) {
                   return t.find("(button ending)") == std::string::npos;
                 })) {
        reason = "every edit onto the song's own ending failed a join check";
      } else if (made.asked && made.asked->made_ending) {
        reason = "another edit, as you asked";
      } else {
        reason = "the song's own ending doesn't fit this length";
      }
      out.push_back(
          fmt::format("Ends on a made ending ({}): a downbeat at {:.1f} s that rings on for {:.1f} s.",
                      reason, hit, L - hit));
    } else {
      const double kept = h.ring_kept.value_or(0.0);
      // The ring kept is counted back from the end: a length of 30 with 3.2 s of ring puts the hit
      // at 26.8 s.
      std::string text = fmt::format("Ends on the song's own ending: the final hit is at {:.1f} s", L - kept);
      if (h.ring_on) {
        text += fmt::format(
            ", the song stops there, and the stop is carried on softly in a room for the last {:.1f} s.",
            *h.ring_on);
      } else if (c.pad && *c.pad > 0.05) {
        // A pad of 0.05 s or less would print as next to nothing, so it is not mentioned.
        text += fmt::format(", its ring has died away by {:.1f} s, then {:.1f} s of silence.", L - *c.pad,
                            *c.pad);
      } else if (h.fade_from) {
        text += ", and its ring is faded out over the last part.";
      } else {
        text += ", and its ring plays out.";
      }
      out.push_back(std::move(text));
      if (!h.intact) out.emplace_back("The final hit is faded: listen before sending.");
    }
  }
  // Uses the rounded peak, so a mix at 1.0001 counts as 0 dB and gets no sentence.
  if (made.peak_db && *made.peak_db > 0) {
    out.push_back(
        fmt::format("The Full mix peaks {:.1f} dB over full scale, as the stems' own sum does: it is written "
                    "as 32-bit float unless "
                    "you bring the stems down.",
                    *made.peak_db));
  }
  // The sentence for an edit that was asked for replaces the one about rank.
  if (made.asked) {
    out.push_back(made.asked->say);
  } else if (made.candidate_rank > 1) {
    // Heard candidates are not among the passed over, so a rank above 1 with none listed means
    // that the earlier ones were heard. Otherwise the first failure is quoted.
    out.push_back(made.passed_over.empty()
                      ? std::string("Not Zelv's first choice (a join was heard in the ones before).")
                      : fmt::format("Not Zelv's first choice ({}).", made.passed_over.front()));
  }
  // Without a judge nobody listened: say what the joins were checked by.
  if (!made.judge) out.emplace_back("Joins checked by measurement (no join judge installed)");
  return out;
}

}  // namespace quor_core::cutdown::render
