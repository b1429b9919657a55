/*
 * Lists the duplicate sets of a library from its last scan: the root is checked, its items are
 * copied from the table, and the first step to fail gives the answer's error.
 */
#include "app/samples/duplicates.hpp"

#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/duplicates.hpp"

namespace quor_app::library_mode {

Answer sample_duplicates(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(const auto root, checked_path(root_text));
  QUOR_TRY_ANSWER(const auto items, items_for(call.state(), root));
  return json_answer(quor_core::samples::duplicates(items));
}

}  // namespace quor_app::library_mode
