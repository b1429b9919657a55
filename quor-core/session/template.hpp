// The check of a template the user chose for a build: that the DAW takes templates of that
// kind, that the file is still there, which of its tracks can take parts and which track each
// instrument group of the session goes to; and the one sentence the build notes show about it.
//
//   QUOR_TRY(auto info, templates::inspect_styled(Daw::Reaper, path, groups, style));
//   notes.push_back(templates::describe(info, Daw::Reaper));
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/session/plan.hpp"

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

namespace quor_core::session {

// The session file of each kind as the build run writes it: through the DAW's template when the
// plan carries one, else plain. `path` lies in the folder being built (whose audio a DAWproject
// file packs); `final_folder` is where the session will stand once built. None replaces a file.
// Errors: the writers' and template readers' errors.
[[nodiscard]] Result<void> write_session_rpp(const build::BuildPlan& plan,
                                             const std::filesystem::path& final_folder,
                                             const std::filesystem::path& path);
// Answers the sentences about an imported mix's device states left out.
[[nodiscard]] Result<std::vector<std::string>> write_session_dawproject(
    const build::BuildPlan& plan, const std::filesystem::path& final_folder,
    const std::filesystem::path& path);
[[nodiscard]] Result<void> write_session_als(const build::BuildPlan& plan,
                                             const std::filesystem::path& final_folder,
                                             const std::filesystem::path& path);
[[nodiscard]] Result<void> write_session_fcpxml(const build::BuildPlan& plan,
                                                const std::filesystem::path& final_folder,
                                                const std::filesystem::path& path);

}  // namespace quor_core::session
