#include "app/session/build.hpp"

#include <atomic>

#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/plan.hpp"

namespace quor_app {

Answer plan_build(Call& call) {
  QUOR_TRY_ANSWER(const auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::build::BuildRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(request.destination,
                  checked_path(quor_core::text::lossy_utf8(request.destination.native())));
  // Building into a template needs the template reader, which isn't there yet; planning as if no
  // template were asked would build something other than what the user chose.
  if (request.profile.template_path) return not_built(call);
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  // No imported mix applies until mixes can be matched to the folder's files.
  QUOR_TRY_ANSWER(const auto plan, quor_core::build::plan_with(request, assets, std::nullopt));
  auto text = quor_core::build::plan_json(plan);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

Answer cancel_build(Call& call) {
  call.state().build_cancel->store(true, std::memory_order_release);
  return null_answer();
}

}  // namespace quor_app
