#include "app/metadata/suggest.hpp"

#include <string>

#include "app/metadata/learn.hpp"
#include "app/paths.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/suggest.hpp"

namespace quor_app::tags {

Answer meta_suggest(Call& call) {
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(path_text));
  QUOR_TRY_ANSWER(auto data, tags::data_dir(call.app()));
  // The own tags are read from the data folder the first command of the process names.
  quor_core::own_tags::set_dir(data);
  auto list = quor_core::metadata::suggest::suggest(path);
  if (!list) return error_answer(list.error());
  return json_answer(*list);
}

}  // namespace quor_app::tags
