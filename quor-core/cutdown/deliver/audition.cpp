/*
 * Turns the user's choice for a length into a plan with the wanted edit first, renders it and
 * writes one mix as a WAV file. `make_choice` and `make_and_audition` both go through
 * `choice_plan` and then `make_chosen`; the second also keeps what it rendered under the plan's
 * decision key, so a repeat only writes the file. `find_and_audition` runs a search instead,
 * handing it a callback that renders each candidate it tries. `choices_for` plans the delivered
 * lengths again to record what was offered beside what was kept.
 */
#include "quor-core/cutdown/deliver/audition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quor-core/audio/wavout.hpp"
#include "quor-core/cutdown/another.hpp"
#include "quor-core/cutdown/deliver/hand_edit.hpp"
#include "quor-core/cutdown/deliver/memo.hpp"
#include "quor-core/cutdown/deliver/preview.hpp"
#include "quor-core/cutdown/judge/judge.hpp"

namespace quor_core::cutdown::deliver {
namespace fs = std::filesystem;
using another::EditId;

namespace {
constexpr std::string_view kNotOffered =
    "That edit isn't one of the choices any more: press Find edits again.";
}  // namespace

// The index isn't checked here, so callers must compare it with the size. With two edits offered,
// a pick that matches neither gives 2, and a `candidate` of 7 comes back as 7.
std::optional<std::size_t> chosen_index(std::span<const Candidate> offered, const Choice& choice) {
  if (!choice.pick) return choice.candidate ? std::optional<std::size_t>(*choice.candidate) : std::nullopt;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (another::matches(*choice.pick, another::id_of(offered[i]))) return i;
  }
  return offered.size();
}

Result<ChosenPlan> choice_plan(const Analysed& track, const Choice& choice, const learn::Taste& taste,
                               const Stopped& stopped) {
  QUOR_TRY(const double length, another::planned_length(choice.length));
  auto [plan, learnt, halted] = plan_with_taste(track, taste, length, stopped);
  if (halted) return std::unexpected(QuorError::cancelled());
  // The order of the cases is a precedence: hand-built segments win over a found edit, and a found
  // edit wins over `pick` and `candidate`.
  if (choice.edit && !choice.segments) {
    // An edit "another edit" found, looked for where that search looks: every passing edit of the
    // length, the finer grid and the button endings.
    const another::Song song{&track.map, &track.sim, plan, labelled_plan(track, length)->candidates};
    auto found = another::asked_again(song, *choice.edit, length);
    if (!found) return std::unexpected(QuorError::message(std::string(kNotOffered)));
    // The found edit becomes the only pick. The planner's refusal has to go with the old picks,
    // since the length now has an edit to make.
    plan.picks = {std::move(found->first)};
    plan.refusal.reset();
    return ChosenPlan{std::move(plan), std::move(found->second)};
  }
  if (choice.segments) {
    QUOR_TRY(auto own, custom_candidate(track, *choice.segments));
    // The edit the user built is made as built or not at all: no other candidate, and no finer
    // grid or button plan, may stand in for it under the bars the user chose.
    plan.picks = {std::move(own)};
    plan.pool.clear();
    plan.bar_step = 0;
    plan.refusal.reset();
  } else if (const auto index = chosen_index(plan.picks, choice)) {
    // Tested before any iterator is formed: an index equal to the size is how `chosen_index`
    // reports a pick that is no longer offered.
    if (*index >= plan.picks.size()) return std::unexpected(QuorError::message(std::string(kNotOffered)));
    // Only the chosen edit moves; the others keep their order behind it. Index 2 of a, b, c, d
    // gives c, a, b, d.
    std::rotate(plan.picks.begin(), plan.picks.begin() + static_cast<std::ptrdiff_t>(*index),
                plan.picks.begin() + static_cast<std::ptrdiff_t>(*index) + 1);
  }
  return ChosenPlan{std::move(plan), std::nullopt};
}

namespace {

// Makes the first edit of a chosen plan; an edit asked for again says so, as it did when found.
render::MadeCutdown make_chosen(const Analysed& track, Ready& ready, const ChosenPlan& chosen,
                                const judge::Judge* judge, const std::atomic<bool>* stop) {
  // Lent to the render when the caller has no stop flag. It is static, so the pointer stays valid
  // after this call returns.
  static const std::atomic<bool> never{false};
  auto made = render::make(ready.make_track(stop != nullptr ? stop : &never), track.map, track.sim,
                           track.grouped.rate, chosen.plan, judge);
  // The note has to be set before the facts are worked out again, because the facts are derived
  // from the record and repeat the note. A refused edit gets neither.
  if (chosen.asked && !made.made.refused) {
    made.made.asked = chosen.asked;
    made.made.facts = render::facts(track.map, made.made);
  }
  return made;
}

}  // namespace

Result<render::MadeCutdown> make_choice(const Analysed& track, Ready& ready, const Choice& choice,
                                        const learn::Taste& taste, const std::atomic<bool>* stop) {
  QUOR_TRY(const auto chosen, choice_plan(track, choice, taste, stop_on(stop)));
  return make_chosen(track, ready, chosen, judge::shared_judge(), stop);
}

std::vector<learn::ChoiceRecord> choices_for(const Analysed& track, const std::vector<Choice>& choices,
                                             const std::vector<EditRecord>& delivered,
                                             const learn::Taste& taste, std::int64_t at_unix) {
  std::vector<learn::ChoiceRecord> out;
  for (const auto& choice : choices) {
    // Lengths are doubles that may have been through a conversion, so they are matched within a
    // millionth of a second, not by equality.
    const auto made = std::ranges::find_if(
        delivered, [&](const EditRecord& e) { return std::abs(e.length - choice.length) < 0.000001; });
    if (made == delivered.end()) continue;
    // A length the user left alone says nothing about taste, so it gives no record.
    if (!choice.segments && !choice.chose && !choice.edit) continue;
    if (choice.edit && choice.segments) continue;
    const auto length = another::planned_length(choice.length);
    if (!length) continue;
    const Plan plan = plan_with_taste(track, taste, *length).plan;
    std::vector<std::string> offered;
    for (const auto& c : plan.picks) offered.push_back(learn::shape_of(c.kind));
    const auto index = chosen_index(plan.picks, choice);
    // No index, or one past the end, counts as the first offered shape. This also keeps
    // `offered[at]` within the list once the list is known not to be empty.
    const std::size_t at = index && *index < offered.size() ? *index : 0;
    learn::ChoiceRecord r;
    r.at_unix = at_unix;
    r.length = choice.length;
    r.nudged = choice.segments.has_value();
    // The shape of a found edit comes from the delivered record, since the edit needn't be among
    // the planned picks. When that kind has no shape, the other branch records the choice by its
    // index.
    if (choice.edit && !choice.segments && !learn::shape_of(made->kind).empty()) {
      r.chosen = learn::shape_of(made->kind);
      // Taken before the append. With three shapes offered the rank is 3, which is also the index
      // of a newly added shape; a shape already in the list isn't added twice, and the rank still
      // says the edit came after the offered ones.
      r.rank = offered.size();
      if (std::ranges::find(offered, r.chosen) == offered.end()) offered.push_back(r.chosen);
    } else {
      // Without this, `offered[at]` would read index 0 of an empty list.
      if (offered.empty()) continue;
      r.chosen = offered[at];
      r.rank = at;
    }
    r.offered = std::move(offered);
    out.push_back(std::move(r));
  }
  return out;
}

std::string refusal_words(const render::Made& made) {
  const double l = made.length;
  // Whole lengths print without a fraction: 30.0 gives "30" and 22.5 gives "22.5". The bound lies
  // just under the largest 64-bit integer, so the cast can't overflow; infinities and NaN take the
  // other branch.
  const std::string len = std::trunc(l) == l && std::abs(l) < 9.2e18
                              ? fmt::format("{}", static_cast<std::int64_t>(l))
                              : fmt::format("{}", l);
  if (!made.refused) return fmt::format("No {} s cutdown.", len);
  // Matched word for word against the render's refusal. If that text changes, this falls through
  // to the general sentence below.
  if (*made.refused == "every candidate failed its join checks")
    return fmt::format(
        "No {} s edit passed every join check (clicks, level, tone, chopped words), so none was made.", len);
  return fmt::format("No {} s cutdown: {}.", len, *made.refused);
}

Result<void> write_audition(const Analysed& track, const std::vector<render::MadeAudio>& audio,
                            std::string_view mix_type, const fs::path& path) {
  auto chosen = std::ranges::find(audio, mix_type, &render::MadeAudio::name);
  if (chosen == audio.end())
    chosen = std::ranges::find(audio, std::string_view("full"), &render::MadeAudio::name);
  if (chosen == audio.end()) return std::unexpected(QuorError::internal("no mix rendered"));
  std::error_code ec;
  // The old file goes first, so a write that fails later doesn't leave an earlier edit to be heard
  // in its place. Only the folder's error is reported, as the next call overwrites `ec`.
  fs::remove(path, ec);
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(QuorError::io(path.parent_path(), error::IoError::from_error_code(ec)));
  // Written as a negated `<=` so that a NaN sample counts as over too; `> 1.0F` would be false for
  // it. A single such sample switches the whole file to float.
  const bool over = std::ranges::any_of(chosen->mix, [](float v) { return !(std::abs(v) <= 1.0F); });
  wavout::WavSpec spec;
  spec.description = "Zelv cutdown audition";
  spec.sample_rate = track.grouped.rate;
  spec.channels = 2;
  spec.format = over ? build::PcmFormat::f32 : build::PcmFormat::i24;
  QUOR_TRY(auto writer, wavout::WavWriter::create(path, spec));
  QUOR_TRY_VOID(writer.write(chosen->mix));
  // Finishing can fail as well, so its error is passed on; the frame count isn't needed.
  QUOR_TRY(auto frames, std::move(writer).finish());
  (void)frames;
  return {};
}

Result<render::Made> make_and_audition(const Analysed& track, const Choice& choice, std::string_view mix_type,
                                       const fs::path& path, const learn::Taste& taste) {
  // An edit heard before is written again from its kept mixes, not rendered again.
  QUOR_TRY(const auto chosen, choice_plan(track, choice, taste));
  const auto* judge = judge::shared_judge();
  // The key also says whether a judge took part, so a decision made without one isn't reused for
  // one made with it.
  const std::string key = render::decision_key(chosen.plan, judge != nullptr);
  if (const auto heard = heard_before(track, key)) {
    QUOR_TRY_VOID(write_audition(track, heard->mixes, mix_type, path));
    return heard->made;
  }
  auto made = make_chosen(track, ready_of(track), chosen, judge, nullptr);
  if (made.audio.empty()) return std::unexpected(QuorError::message(refusal_words(made.made)));
  QUOR_TRY_VOID(write_audition(track, made.audio, mix_type, path));
  // Reached only once the file is written, so refused edits and failed writes aren't kept. It must
  // come before `made.made` is moved out below.
  keep_heard(track, key, made);
  return std::move(made.made);
}

Result<FoundAudition> find_and_audition(const Analysed& track, const another::Ask& ask,
                                        std::string_view mix_type, const fs::path& path,
                                        const learn::Taste& taste, const std::atomic<bool>& stop) {
  // The ask and its length are checked first, so a bad one fails before any preparing or planning
  // is done.
  QUOR_TRY_VOID(another::check_ask(ask, track.map));
  QUOR_TRY(const double length, another::planned_length(ask.length));
  Ready& prepared = ready_of(track);
  another::Song song;
  song.map = &track.map;
  song.sim = &track.sim;
  auto tasted = plan_with_taste(track, taste, length, stop_on(&stop));
  // Stopped while the edits were planned: answered as a search stopped before it offered one.
  if (tasted.stopped) return FoundAudition{another::Found{.none = std::string(another::kStoppedNone)}, false};
  // The plan follows the user's taste, while the candidates come from the labelled plan, which
  // takes no taste.
  song.plan = std::move(tasted.plan);
  song.candidates = labelled_plan(track, length)->candidates;

  // The search keeps only the made records; the audio of each edit it makes is kept here so the
  // one it settles on can be heard.
  std::vector<std::pair<EditId, std::vector<render::MadeAudio>>> rendered;
  const auto make = [&](const Candidate& c, const Asked& asked, double at) {
    Plan plan;
    // The plan holds this one candidate and no pool, so a refusal is about this edit and no other
    // planned edit can be returned under its id.
    plan.picks = {c};
    plan.length = at;
    plan.bar_step = bar_step_for(at);
    auto made = render::make(prepared.make_track(&stop), track.map, track.sim, track.grouped.rate, plan,
                             judge::shared_judge());
    made.made.asked = asked;
    if (!made.made.refused) made.made.facts = render::facts(track.map, made.made);
    // Filed under the edit's id, for refused edits too. Only the audio is moved, so the record can
    // still be returned to the search.
    rendered.emplace_back(another::id_of(c), std::move(made.audio));
    return std::move(made.made);
  };
  QUOR_TRY(auto found, another::find(song, ask, make, stop));
  FoundAudition out{std::move(found), false};
  // A search that found nothing is still a success: `found` carries the reason and `written` stays
  // false.
  if (out.found.made && out.found.made->candidate) {
    const auto id = another::id_of(*out.found.made->candidate);
    // The search returns a record without audio, so the id is the link back to the mixes rendered
    // for it.
    const auto it = std::ranges::find_if(rendered, [&](const auto& r) { return r.first == id; });
    if (it != rendered.end() && !it->second.empty()) {
      QUOR_TRY_VOID(write_audition(track, it->second, mix_type, path));
      out.written = true;
    }
  }
  return out;
}

}  // namespace quor_core::cutdown::deliver
