/*
 * Creates the data folder if needed, has the demo made or found inside it, and answers the demo's
 * path. A failure at any step ends the command with that step's own sentence.
 */
#include "app/library/sample_project.hpp"

#include <filesystem>
#include <system_error>

#include "app/answers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/samples/sample_project.hpp"

namespace quor_app {

Answer sample_project(Call& call) {
  QUOR_TRY_ANSWER(const auto data, data_dir(call.app()));
  std::error_code ec;
  // A folder that is already there is no error here, so repeat calls pass straight through.
  std::filesystem::create_directories(data, ec);
  if (ec) return std::unexpected(ec.message());
  QUOR_TRY_ANSWER(const auto folder, quor_core::sample_project::ensure(data));
  return string_to_json_response(quor_core::text::lossy_utf8(folder.native()));
}

}  // namespace quor_app
