// The check of a template the user chose for a build: that the DAW takes templates of that
// kind, that the file is still there, which of its tracks can take parts and which track each
// instrument group of the session goes to; and the one sentence the build notes show about it.
// Writing a session through its template is the writers' part (writers.hpp).
//
//   QUOR_TRY(auto info, templates::inspect_styled(Daw::Reaper, path, groups, style));
//   notes.push_back(templates::describe(info, Daw::Reaper, {plan.items, plan.tempo, plan.sample_rate}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::templates {

// What the writer can set in the template: a tempo (a REAPER TEMPO line, a DAWproject transport
// tempo, a Live main track tempo) and a REAPER project's SAMPLERATE line. A template without the
// place keeps what it has.
struct TemplatePlaces {
  bool tempo = true;
  bool sample_rate = true;
  std::vector<std::string> files;  // the files a DAWproject template carries for its own clips
};

// Errors (Message): a DAW that takes no templates; a file of the wrong kind; a template that is
// no longer there or isn't a file; the template reader's own errors; an Ableton Live template,
// whose reader isn't there yet, answers "This part of Zelv Audio isn't built yet."
// Given the plan being made (its items placed), a Live set is also tried with them as the build
// will inject them, so that the plan refuses what the build would.
// `places`, when given, learns what of the session the template has room for.
[[nodiscard]] Result<build::PlanTemplate> inspect_styled(build::Daw daw, const std::filesystem::path& path,
                                                         std::span<const lexicon::Group> groups,
                                                         const style::GroupStyle& style,
                                                         const build::BuildPlan* plan = nullptr,
                                                         TemplatePlaces* places = nullptr);

// What the session brings to its template: the planned audio items (a group of one part gets a
// track of its own, a larger one a new folder), the session tempo and sample rate.
struct TemplateSession {
  std::span<const build::PlanItem> items;
  std::optional<float> tempo;
  std::uint32_t sample_rate = 48000;
};

// The sentence about the template for the build notes, saying what the writer will do with it:
// where each group goes and what it sets in the template. Never fails.
[[nodiscard]] std::string describe(const build::PlanTemplate& info, build::Daw daw,
                                   const TemplateSession& session, const TemplatePlaces& places = {});

}  // namespace quor_core::templates
