#include "app/samples/organise.hpp"

#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/organise_plan.hpp"
#include "quor-core/samples/organise_request.hpp"

namespace quor_app::library_mode {

Answer plan_organise(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::samples::OrganiseRequest>("request"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto checked, checked_request(std::move(request)));
  QUOR_TRY_ANSWER(const auto items, items_for(call.state(), root));
  QUOR_TRY_ANSWER(const auto plan, quor_core::samples::plan(root, items, checked));
  return json_answer(plan);
}

}  // namespace quor_app::library_mode
