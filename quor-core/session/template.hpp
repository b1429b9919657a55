// The check of a template the user chose for a build: that the DAW takes templates of that
// kind, that the file is still there, which of its tracks can take parts and which track each
// instrument group of the session goes to; and the one sentence the build notes show about it.
// Writing a session through its template is the writers' part (writers.hpp).
//
//   QUOR_TRY(auto info, templates::inspect_styled(Daw::Reaper, path, groups, style));
//   notes.push_back(templates::describe(info, Daw::Reaper));
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::templates {

// Errors (Message): a DAW that takes no templates; a file of the wrong kind; a template that is
// no longer there or isn't a file; the template reader's own errors; an Ableton Live template,
// whose reader isn't there yet, answers "This part of Zelv Audio isn't built yet."
[[nodiscard]] Result<build::PlanTemplate> inspect_styled(build::Daw daw, const std::filesystem::path& path,
                                                         std::span<const lexicon::Group> groups,
                                                         const style::GroupStyle& style);

// The sentence about the template for the build notes. Never fails.
[[nodiscard]] std::string describe(const build::PlanTemplate& info, build::Daw daw);

}  // namespace quor_core::templates
