#include "app/delivery/fix.hpp"

#include <utility>

#include "app/delivery/specs.hpp"
#include "app/paths.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace fix = quor_core::delivery::fix;

std::expected<FixInputs, std::string> fix_inputs(quor_core::delivery::DeliveryReport report,
                                                 std::optional<std::string_view> spec_path,
                                                 fix::FixOptions options) {
  if (spec_path) {
    auto path = checked_path(*spec_path);
    if (!path) return std::unexpected(std::move(path).error());
    auto spec = spec_from(*path);
    if (!spec) return std::unexpected(std::move(spec).error());
    report.spec = std::move(*spec);
  }
  auto root = checked_path(quor_core::text::lossy_utf8(report.root.string()));
  if (!root) return std::unexpected(std::move(root).error());
  report.root = std::move(*root);
  if (options.destination) {
    auto destination = checked_path(quor_core::text::lossy_utf8(options.destination->string()));
    if (!destination) return std::unexpected(std::move(destination).error());
    options.destination = std::move(*destination);
  }
  return FixInputs{std::move(report), std::move(options)};
}

Answer fix_plan(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<quor_core::delivery::DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto spec_path, call.optional_arg<std::string>("specPath"));
  QUOR_TRY_ANSWER(auto options, call.arg<fix::FixOptions>("options"));
  auto inputs =
      fix_inputs(std::move(report), spec_path ? std::optional<std::string_view>{*spec_path} : std::nullopt,
                 std::move(options));
  if (!inputs) return std::unexpected(std::move(inputs).error());
  // No stem cutdown maker is available here yet, so every missing cutdown is listed as to come.
  fix::NoCutdowns no_cutdowns;
  auto plan = fix::plan_with(inputs->report, inputs->options, no_cutdowns);
  if (!plan) return error_answer(plan.error());
  return json_answer(*plan);
}

}  // namespace quor_app::delivery
