// The session report a build leaves in its record folder, as an HTML page and a PDF: what was
// built and for which DAW, the session's facts, how to open it, every track with its group, file,
// length and change, the problems found in the source folder, the files left out, and how the
// build was checked. Both are pure functions of the plan and the source folder; they read no files.
//
//   const std::string page = report::render(plan, root);
//   const std::string pdf = report::render_pdf(plan, root);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quor-core/session/plan.hpp"

namespace quor_core::report {

[[nodiscard]] std::string render(const build::BuildPlan& plan, const std::filesystem::path& root);
[[nodiscard]] std::string render_pdf(const build::BuildPlan& plan, const std::filesystem::path& root);

// "m:ss.t" of a number of seconds, to the nearest tenth (75.04 gives 1:15.0).
[[nodiscard]] std::string time_text(double secs);
// The folder name without its trailing " (Zelv Audio)" marks.
[[nodiscard]] std::string session_title(std::string_view folder_name);

}  // namespace quor_core::report
