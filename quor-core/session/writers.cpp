/*
 * Sends a build plan to the writer of one session format. Where a format has templates, the plan's
 * template_info chooses between the template writer and the plain one. Nothing is kept between
 * calls, and the result is the chosen writer's own.
 */
#include "quor-core/session/writers.hpp"

#include "quor-core/session/ableton/als.hpp"
#include "quor-core/session/ableton/template.hpp"
#include "quor-core/session/dawproject/template.hpp"
#include "quor-core/session/dawproject/writer.hpp"
#include "quor-core/session/fcpxml/writer.hpp"
#include "quor-core/session/reaper/template.hpp"
#include "quor-core/session/reaper/writer.hpp"

namespace quor_core::session {

// The final folder goes unused here, but the parameter stays so that the entries share one
// signature.
Result<void> write_session_rpp(const build::BuildPlan& plan, const std::filesystem::path& /*final_folder*/,
                               const std::filesystem::path& path) {
  if (plan.template_info) return templates::rpp::write(plan, plan.template_info->path, path);
  return write_rpp(plan, path);
}

Result<std::vector<std::string>> write_session_dawproject(const build::BuildPlan& plan,
                                                          const std::filesystem::path& /*final_folder*/,
                                                          const std::filesystem::path& path) {
  if (!plan.template_info) return write_dawproject(plan, path);
  // The template writer reports success or an error and has no sentences to give, so success
  // becomes an empty list.
  QUOR_TRY_VOID(templates::dawproject::write(plan, plan.template_info->path, path));
  return std::vector<std::string>{};
}

Result<void> write_session_fcpxml(const build::BuildPlan& plan, const std::filesystem::path& final_folder,
                                  const std::filesystem::path& path) {
  // This format has no template branch: a plan that carries a template is written plain.
  return write_fcpxml(plan, final_folder, path);
}

Result<void> write_session_als(const build::BuildPlan& plan, const std::filesystem::path& final_folder,
                               const std::filesystem::path& path) {
  if (plan.template_info) return templates::als::write(plan, plan.template_info->path, final_folder, path);
  return als::write(plan, final_folder, path);
}

}  // namespace quor_core::session
