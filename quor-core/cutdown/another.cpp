/*
 * Answers a request for a different edit of a song by searching four lists of candidates, called
 * slots. Pool plans the slots when they are first needed, Change decides whether a candidate
 * differs from the current edit in the way asked, and search() makes the fitting ones in turn
 * until one has no heard join. find() checks the request first, because the later steps index bars
 * and take the front of segment lists without checking. asked_again() walks the same slots to
 * recover an offered edit, so slot order and contents must stay the same for both.
 */
#include "quor-core/cutdown/another.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::another {

const json::Enum& json_enum(const AskKind*) {
  // The names stand in the order of AskKind's enumerators; change both together.
  static const json::Enum e("AskKind", {"any", "start", "ending", "fewerJoins"});
  return e;
}

const json::Table& json_table(const EditId*) {
  // clang-format off
  static const json::Record<EditId> t = json::record<EditId>("EditId")
      .field<&EditId::segments>("segments")
      .field<&EditId::end_kind>("endKind").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Ask*) {
  // clang-format off
  static const json::Record<Ask> t = json::record<Ask>("Ask")
      .field<&Ask::length>("length")
      .field<&Ask::change>("change").defaulted()
      .field<&Ask::current>("current")
      .field<&Ask::seen>("seen").defaulted()
      .field<&Ask::failed>("failed").defaulted();
  // clang-format on
  return t;
}

namespace {

// Refused and heard edits both count towards this limit, but the final remake of the fallback
// doesn't.
constexpr std::size_t kMostMade = 8;
// After this many heard edits the search settles for the least heard of them.
constexpr std::size_t kMostHeld = 3;
// Limits the planned slots 1 to 3; slot 0 is taken from the song whole.
constexpr std::size_t kSlotCap = 5000;

QuorError said(std::string text) { return QuorError::message(std::move(text)); }

// The index of the last bar line. An empty map gives 0 instead of wrapping round, and then valid()
// refuses every segment, since first < second <= 0 can't hold.
std::uint64_t last_of(const arrange::StructureMap& map) { return map.bars.empty() ? 0 : map.bars.size() - 1; }

// Shared bars divided by all bars in either set: bars 0-7 against 2-9 share 6 of 10, giving 0.6.
// Two empty sets give 0 rather than a division by zero.
double overlap(const std::set<std::uint64_t>& x, const std::set<std::uint64_t>& y) {
  std::size_t both = 0;
  for (auto b : x) both += y.contains(b) ? 1 : 0;
  const std::size_t either = x.size() + y.size() - both;
  return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

// An edit without joins keeps least at 1.0. A NaN quality is left out of the minimum but still
// counts towards the number of joins, so {0.9, NaN, 0.8} is "Unsure" for having three.
void label(std::vector<Candidate>& list, bool grid) {
  for (auto& c : list) {
    double least = 1.0;
    for (double q : c.join_q) {
      if (!std::isnan(q)) least = std::min(least, q);
    }
    c.confidence = grid && c.join_q.size() < 3 && least >= 0.7 ? "Likely" : "Unsure";
  }
}

// The candidates by slot: odd slots use half the bar step, and slots 2 and 3 use button endings.
// It keeps a reference to the song, which must outlive it.
class Pool {
 public:
  Pool(const Song& song, double length) : song_(song), length_(length) {
    step_ = std::max<std::uint64_t>(song.plan.bar_step, 1);
    // front() needs at least one pick; both find() and asked_again() check that before they build
    // a Pool.
    ends_on_button_ = song.plan.picks.front().end_kind == "button";
    slots_[0] = song.candidates;
    label(slots_[0], song.map->grid);
    filled_[0] = true;
  }

  const std::vector<Candidate>& slot(std::size_t s) {
    if (filled_[s]) return slots_[s];
    // Marked before the work, so a slot that stays empty through an early return isn't tried
    // again.
    filled_[s] = true;
    std::uint64_t g = step_;
    const bool finer = s % 2 == 1;
    if (finer) {
      // Only steps 4 and 2 have a finer grid here, 2 and 1 bars; for other steps the odd slots
      // stay empty.
      if (step_ != 4 && step_ != 2) return slots_[s];
      g = step_ / 2;
    }
    // With a button as the song's own ending, slots 0 and 1 already hold these edits.
    if (s >= 2 && ends_on_button_) return slots_[s];
    std::set<Segments> base;
    if (finer) {
      // Slot s - 1 has the same ending on the coarser grid. Taking its segments out keeps an edit
      // from being listed in both, where it would get a note about a finer grid it doesn't need.
      for (const auto& c : slot(s - 1)) base.insert(c.segments);
    }
    auto planned = plan_scored(*song_.map, *song_.sim, g, s >= 2 || ends_on_button_, length_).candidates;
    label(planned, song_.map->grid);
    if (finer) std::erase_if(planned, [&](const Candidate& c) { return base.contains(c.segments); });
    // Cut after the coarser edits are gone, so they don't use up places.
    if (planned.size() > kSlotCap) planned.resize(kSlotCap);
    slots_[s] = std::move(planned);
    return slots_[s];
  }

  // The (slot, index) pairs of a pass, best first; one slot keeps its own order.
  std::vector<std::pair<std::size_t, std::size_t>> together(const std::vector<std::size_t>& pass) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (auto s : pass) {
      for (std::size_t i = 0; i < slot(s).size(); ++i) out.emplace_back(s, i);
    }
    // slot() has filled every list of the pass by now, so the comparison can read slots_ directly.
    // The sort is stable: equal scores keep the earlier slot first.
    if (pass.size() > 1) {
      std::ranges::stable_sort(out, [&](const auto& x, const auto& y) {
        // strong_order ranks even NaN scores consistently, which the sort needs; a plain > would
        // not.
        return std::strong_order(slots_[x.first][x.second].score, slots_[y.first][y.second].score) > 0;
      });
    }
    return out;
  }

  // Doesn't fill the slot, so the pair must come from together().
  const Candidate& at(std::pair<std::size_t, std::size_t> p) const { return slots_[p.first][p.second]; }
  std::uint64_t step() const { return step_; }

 private:
  const Song& song_;
  double length_;
  std::uint64_t step_ = 1;
  bool ends_on_button_ = false;
  // A fixed array whose filled slots aren't written again, so a reference from slot() stays good
  // while other slots are filled.
  std::array<std::vector<Candidate>, 4> slots_;
  std::array<bool, 4> filled_{};
};

// The highest audibility among the joins, skipping NaN; 0 when there is no judgement.
double badness(const render::Made& made) {
  double worst = 0;
  if (made.judge) {
    for (const auto& j : made.judge->joins) {
      if (!std::isnan(j.audibility)) worst = std::max(worst, j.audibility);
    }
  }
  return worst;
}

CandidateSummary summary_of(const Candidate& c) {
  auto s = candidate_summary(c);
  s.asked = true;
  return s;
}

// An edit without a judgement counts as not heard, so the search accepts it.
bool heard(const render::Made& made) {
  return made.judge && std::ranges::any_of(made.judge->joins, [](const auto& j) { return j.heard; });
}

}  // namespace

EditId id_of(const Candidate& c) { return EditId{c.segments, c.end_kind}; }

bool valid(const EditId& id, std::uint64_t last) {
  return !id.segments.empty() && std::ranges::all_of(id.segments, [last](const auto& s) {
    return s.first < s.second && s.second <= last;
  });
}

bool matches(const EditId& reference, const EditId& other) {
  return reference.segments == other.segments &&
         (reference.end_kind.empty() || reference.end_kind == other.end_kind);
}

Result<double> planned_length(double asked) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(asked >= 5.0 && asked <= 300.0))
    return std::unexpected(said("A cutdown can be 5 to 300 seconds long."));
  return numbers::round_half_away(asked, 3);
}

Result<void> check_ask(const Ask& ask, const arrange::StructureMap& map) {
  QUOR_TRY(auto length, planned_length(ask.length));
  (void)length;
  if (!valid(ask.current, last_of(map))) {
    return std::unexpected(said("That edit's bars don't run in order: press Find edits again."));
  }
  // search() compares candidates with the entries of both lists, so their length bounds that work.
  if (ask.seen.size() > kMostListed || ask.failed.size() > kMostListed) {
    return std::unexpected(said("Too many edits were listed with this request: press Find edits again."));
  }
  return {};
}

std::set<std::uint64_t> bars_of(const Segments& segments) {
  std::set<std::uint64_t> out;
  for (const auto& [a, b] : segments) {
    // Segments are half open: {4, 7} gives bars 4, 5 and 6. A bar played twice appears once.
    for (auto i = a; i < b; ++i) out.insert(i);
  }
  return out;
}

EndingSignature ending_of(const Segments& segments, bool made_ending, double length) {
  const std::size_t want = length > 15 ? 4 : 2;
  std::vector<std::uint64_t> bars;
  for (auto part = segments.rbegin(); part != segments.rend() && bars.size() < want; ++part) {
    // Walks back from the last segment, across joins if needed: {0, 3}, {10, 12} with four wanted
    // gives 11, 10, 2, 1. Counting b down from the end line and storing b - 1 avoids wrapping
    // below bar 0. Shorter edits give fewer bars.
    for (auto b = part->second; b > part->first && bars.size() < want; --b) bars.push_back(b - 1);
  }
  return {made_ending, std::move(bars)};
}

bool made_ending_of(const EditId& id, const arrange::StructureMap& map) {
  if (id.end_kind == "real") return false;
  // The test for no segments must come before back() is read below.
  if (id.end_kind == "button" || id.segments.empty()) return true;
  return !(id.segments.back().second == last_of(map) && map.ending.kind == "real ending");
}

Asked asked_note(std::uint64_t bar_step, std::size_t own_count, std::size_t slot, std::size_t index) {
  Asked out;
  out.say = "Another edit, as you asked: ";
  if (slot == 0) {
    out.say += fmt::format("number {} of {} in Zelv's own order for this length.", index + 1, own_count);
  } else {
    std::vector<std::string> parts;
    if (slot % 2 == 1) {
      // Half of step 4 is every 2 bars; the other step with a finer grid is 2, whose half is any
      // single bar.
      parts.push_back(fmt::format("it sits on a finer grid ({}) than Zelv's own choices use",
                                  bar_step == 4 ? "every 2 bars" : "any bar"));
    }
    if (slot >= 2) parts.emplace_back("Zelv's own choices end on the song's own ending");
    for (std::size_t i = 0; i < parts.size(); ++i) out.say += (i > 0 ? ", and " : "") + parts[i];
    out.say += ".";
  }
  out.made_ending = slot >= 2;
  return out;
}

namespace {

// The change the user asked for, measured against the current edit: whether a candidate makes it,
// and whether it is like an edit already listed in that respect.
class Change {
 public:
  Change(const Ask& ask, const arrange::StructureMap& map)
      : ask_(ask),
        map_(map),
        current_(ask.current),
        current_ending_(ending_of(current_.segments, made_ending_of(current_, map), ask.length)) {}

  [[nodiscard]] bool made_by(const Candidate& c) const {
    switch (ask_.change) {
      case AskKind::Any: return true;
      // front() is valid on both sides of these comparisons: check_ask() has refused an empty
      // current edit, and find() drops invalid seen entries.
      case AskKind::Start: return c.segments.front().first != current_.segments.front().first;
      case AskKind::Ending:
        // A candidate states its ending outright, while an edit sent with the request may leave it
        // empty and goes through made_ending_of().
        return ending_of(c.segments, c.end_kind == "button", ask_.length) != current_ending_;
      case AskKind::FewerJoins: return c.segments.size() < current_.segments.size();
    }
    return false;
  }

  [[nodiscard]] bool alike(const Candidate& c, const EditId& a) const {
    switch (ask_.change) {
      // Bars 0-7 against 1-8 share 7 of 9, about 0.78, and are alike; against 2-9 they reach 0.6
      // and are not.
      case AskKind::Any: return overlap(bars_of(c.segments), bars_of(a.segments)) >= 0.75;
      case AskKind::Start: return c.segments.front().first == a.segments.front().first;
      case AskKind::Ending:
        return ending_of(c.segments, c.end_kind == "button", ask_.length) ==
               ending_of(a.segments, made_ending_of(a, map_), ask_.length);
      case AskKind::FewerJoins: return false;
    }
    return false;
  }

 private:
  const Ask& ask_;
  const arrange::StructureMap& map_;
  const EditId& current_;
  // Declared last because its initializer reads current_, and members are initialized in order of
  // declaration.
  EndingSignature current_ending_;
};

// How a search for another edit ended.
struct Search {
  bool stopped = false;
  bool gave_up = false;
  bool success = false;
};

// Makes candidates pass by pass (unlike the listed edits first, then like them; Zelv's own grid
// and ending first, then finer grids and made endings) until one is not heard; else the least
// heard of those made is made again.
Search search(const Song& song, const Ask& ask, const Make& make, const std::atomic<bool>& stop,
              double length, const std::vector<EditId>& avoided, Found& out) {
  Search result;
  const Change change(ask, *song.map);
  Pool pool(song, length);
  struct Pass {
    std::vector<std::size_t> slots;
    bool strict;
  };
  // For a changed ending, both kinds of ending compete by score within a pass; otherwise button
  // endings wait until the song's own ending has been tried on both grids.
  const std::vector<Pass> passes =
      ask.change == AskKind::Ending
          ? std::vector<Pass>{{{0, 2}, true}, {{1, 3}, true}, {{0, 2}, false}, {{1, 3}, false}}
          : std::vector<Pass>{{{0}, true}, {{1}, true}, {{0}, false}, {{1}, false},
                              {{2}, true}, {{3}, true}, {{2}, false}, {{3}, false}};
  std::size_t made_count = 0;
  std::size_t held = 0;
  std::optional<std::pair<Candidate, Asked>> fallback;
  double fallback_badness = 0;
  bool done = false;
  for (const auto& pass : passes) {
    if (done) break;
    // alike() is false throughout for fewer joins, so a pass that wants likeness would find
    // nothing.
    if (!pass.strict && ask.change == AskKind::FewerJoins) continue;
    for (const auto& at : pool.together(pass.slots)) {
      const Candidate& c = pool.at(at);
      const EditId id = id_of(c);
      // The listed edit is the reference, so one without an end kind rules out the same segments
      // with any ending.
      const auto skip = [&](const EditId& ref) { return matches(ref, id); };
      if (std::ranges::any_of(avoided, skip) || std::ranges::any_of(ask.failed, skip)) continue;
      if (!change.made_by(c)) continue;
      const bool resembles =
          std::ranges::any_of(avoided, [&](const EditId& a) { return change.alike(c, a); });
      // A strict pass takes candidates unlike the listed edits and the other takes those like
      // them, so the two passes over a slot never make the same candidate twice.
      if (pass.strict == resembles) continue;
      // Read just before each make. Dropping the fallback also prevents the remake after the loop.
      if (stop.load()) {
        fallback.reset();
        result.stopped = true;
        done = true;
        break;
      }
      // Reached when a ninth fitting candidate turns up. If exactly eight fit, gave_up stays false
      // and the reply says that nothing else exists.
      if (made_count >= kMostMade) {
        result.gave_up = true;
        done = true;
        break;
      }
      const Asked note = asked_note(pool.step(), pool.slot(0).size(), at.first, at.second);
      auto made = make(c, note, length);
      ++made_count;
      if (made.refused) {
        out.failed.push_back(id);
        continue;
      }
      if (!heard(made)) {
        out.made = std::move(made);
        out.edit = summary_of(c);
        result.success = true;
        done = true;
        break;
      }
      const double bad = badness(made);
      // Only the candidate and its note are kept, not the made edit, so the winner has to be made
      // again. On equal badness the earlier one stays.
      if (!fallback || fallback_badness > bad) {
        fallback.emplace(c, note);
        fallback_badness = bad;
      }
      if (++held >= kMostHeld) {
        done = true;
        break;
      }
    }
  }
  // Also runs after giving up at the limit: a heard edit is preferred to none. If the remake is
  // refused, it joins the failed list and nothing is offered.
  if (!result.success && fallback && !result.stopped) {
    auto made = make(fallback->first, fallback->second, length);
    if (made.refused) {
      out.failed.push_back(id_of(fallback->first));
    } else {
      out.made = std::move(made);
      out.edit = summary_of(fallback->first);
      result.success = true;
      result.gave_up = false;
    }
  }
  return result;
}

// Why no other edit is offered, with how many were cut and failed just now.
std::string none_text(const Ask& ask, const Search& search, std::size_t failed) {
  const std::string shown = secs_text(ask.length);
  const auto& current = ask.current;
  if (search.stopped) return std::string(kStoppedNone);
  if (search.gave_up) {
    return fmt::format(
        "Zelv cut {} more {} s edits and each failed a join check (a click, a jump in level or tone, or a "
        "chopped "
        "word), so none is offered. Press again to keep looking.",
        failed, shown);
  }
  std::string none;
  switch (ask.change) {
    case AskKind::Any:
      none = fmt::format(
          "There is no other {} s edit of this song that passes Zelv's rules: the ones listed here are all "
          "of them.",
          shown);
      break;
    case AskKind::Start:
      none = fmt::format("No other {} s edit that passes Zelv's rules starts anywhere else.", shown);
      break;
    case AskKind::Ending:
      none = fmt::format(
          "No other {} s edit that passes Zelv's rules ends any other way: they all finish on the same "
          "last bars.",
          shown);
      break;
    case AskKind::FewerJoins: {
      // Seen entries arrive here unfiltered, so empty or backward ones are passed over again.
      const bool fewer_listed = std::ranges::any_of(ask.seen, [&](const EditId& id) {
        return !id.segments.empty() &&
               std::ranges::all_of(id.segments, [](const auto& s) { return s.first < s.second; }) &&
               id.segments.size() < current.segments.size();
      });
      if (current.segments.size() == 1) {
        none = "This edit is one unbroken stretch of the song: there are no joins to take out.";
      } else if (fewer_listed) {
        none = fmt::format(
            "No other {} s edit with fewer joins passes Zelv's rules: the ones listed here are all of "
            "them.",
            shown);
      } else {
        none = fmt::format("No {} s edit with fewer joins passes Zelv's rules.", shown);
      }
      break;
    }
  }
  // Added to the sentences above; the one for giving up already states the number.
  if (failed >= 1)
    none += fmt::format(" ({} more {} cut just now and failed a join check.)", failed,
                        text::by_count(failed, "was", "were"));
  return none;
}

}  // namespace

Result<Found> find(const Song& song, const Ask& ask, const Make& make, const std::atomic<bool>& stop) {
  const auto& map = *song.map;
  QUOR_TRY_VOID(check_ask(ask, map));
  // Read without a check because check_ask() has just accepted the same length.
  const double length = *planned_length(ask.length);
  const std::uint64_t last = last_of(map);
  std::vector<EditId> avoided;
  for (const auto& id : ask.seen) {
    if (valid(id, last)) avoided.push_back(id);
  }
  // Keeps the current edit from being offered back. ask.failed isn't added: those edits are
  // skipped, but candidates resembling them still count as new.
  avoided.push_back(ask.current);

  Found out;
  Search searched;
  // A single segment has no join to remove, and Pool needs a pick, so neither case reaches the
  // search.
  const bool searching = !(ask.change == AskKind::FewerJoins && ask.current.segments.size() == 1) &&
                         !song.plan.picks.empty() && !song.plan.refusal;
  if (searching) searched = search(song, ask, make, stop, length, avoided, out);
  if (searched.success) return out;
  out.none = none_text(ask, searched, out.failed.size());
  return out;
}

std::optional<std::pair<Candidate, Asked>> asked_again(const Song& song, const EditId& edit, double length) {
  if (song.plan.picks.empty()) return std::nullopt;
  Pool pool(song, length);
  const std::string_view own_ending = song.plan.picks.front().end_kind == "button" ? "button" : "real";
  std::vector<std::size_t> slots{0, 1, 2, 3};
  // An ending other than the song's own can only be in the button slots. An unknown one is looked
  // for there too and fails the comparison below.
  if (!edit.end_kind.empty())
    slots = edit.end_kind == own_ending ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{2, 3};
  for (const std::size_t s : slots) {
    const auto& list = pool.slot(s);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].segments != edit.segments) continue;
      if (!edit.end_kind.empty() && list[i].end_kind != edit.end_kind) continue;
      // The index within the slot gives the note the same number as when the edit was offered.
      return std::pair{list[i], asked_note(pool.step(), pool.slot(0).size(), s, i)};
    }
  }
  return std::nullopt;
}

}  // namespace quor_core::cutdown::another
