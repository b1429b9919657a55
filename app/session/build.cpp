#include "app/session/build.hpp"

#include <atomic>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/session/plan.hpp"
#include "quor-core/session/template.hpp"

namespace quor_app {

Answer plan_build(Call& call) {
  QUOR_TRY_ANSWER(const auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::build::BuildRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(request.destination,
                  checked_path(quor_core::text::lossy_utf8(request.destination.native())));
  if (request.profile.template_path) {
    QUOR_TRY_ANSWER(const auto template_path, checked_path(*request.profile.template_path));
    request.profile.template_path = template_path.native();
  }
  QUOR_TRY_ANSWER(const auto assets, assets_for(call.state(), root));
  // No imported mix applies until mixes can be matched to the folder's files.
  QUOR_TRY_ANSWER(const auto plan, quor_core::build::plan_with(request, assets, std::nullopt));
  auto text = quor_core::build::plan_json(plan);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

Answer template_inspect(Call& call) {
  QUOR_TRY_ANSWER(const auto daw, call.arg<quor_core::build::Daw>("daw"));
  QUOR_TRY_ANSWER(const auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(const auto groups, call.arg<std::vector<quor_core::lexicon::Group>>("groups"));
  QUOR_TRY_ANSWER(const auto style, call.arg<quor_core::style::GroupStyle>("style"));
  QUOR_TRY_ANSWER(const auto path, checked_path(path_text));
  auto info = quor_core::templates::inspect_styled(daw, path, groups, style);
  if (!info) return error_answer(info.error());
  QUOR_TRY_ANSWER(const auto record, json_answer(*info));
  QUOR_TRY_ANSWER(const auto sentence, json_answer(quor_core::templates::describe(*info, daw)));
  return fmt::format(R"({{"template":{},"sentence":{}}})", record, sentence);
}

Answer cancel_build(Call& call) {
  call.state().build_cancel->store(true, std::memory_order_release);
  return null_answer();
}

}  // namespace quor_app
