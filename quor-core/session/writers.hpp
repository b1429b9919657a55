// The session file of each kind as the build run writes it: through the DAW's template when the
// plan carries one, else plain. One entry per session kind, each handing the plan to its format's
// writer.
//
//   QUOR_TRY_VOID(session::write_session_rpp(plan, final_folder, staging / "Song.RPP"));
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/session/plan_record.hpp"

namespace quor_core::session {

// `path` lies in the folder being built (whose audio a DAWproject file packs); `final_folder` is
// where the session will stand once built. None replaces a file. Errors: the writers' and template
// readers' errors.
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
