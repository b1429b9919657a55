#include "app/delivery/nulltest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/check.hpp"
#include "app/paths.hpp"
#include "quor-core/delivery/null_test/null_run.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

Answer null_test(Call& call) {
  QUOR_TRY_ANSWER(auto mix_text, call.arg<std::string>("mix"));
  QUOR_TRY_ANSWER(auto stem_texts, call.arg<std::vector<std::string>>("stems"));
  QUOR_TRY_ANSWER(auto limit, call.optional_arg<double>("maxResidualDb"));
  QUOR_TRY_ANSWER(auto mix, checked_path(mix_text));
  // Every path is checked before any file is read; the first bad one is the answer.
  std::vector<std::filesystem::path> stems;
  stems.reserve(stem_texts.size());
  for (const auto& text : stem_texts) {
    QUOR_TRY_ANSWER(auto stem, checked_path(text));
    stems.push_back(std::move(stem));
  }
  CANCEL.store(false, std::memory_order_relaxed);
  // The same timeline resolution as the null tests of a delivery check.
  auto result = quor_core::delivery::nulltest::null_test(
      mix, stems, {.max_residual_db = limit, .timeline_points = 600}, CANCEL);
  if (!result) return error_answer(result.error());
  return json_answer(*result);
}

}  // namespace quor_app::delivery
