/*
 * Plans, makes and removes a fixed copy of a delivery that failed its check. fix_plan and fix_run
 * send their arguments through fix_inputs, build a cutdown maker on the checked report and pass
 * both to the fix library. The caller hands the plan from fix_plan back to fix_run, which also
 * gives its files to the maker. Running and undoing are noted for the audit once the work has
 * succeeded; planning is not. The shared CANCEL flag is reset by each run.
 */
#include "app/delivery/fix.hpp"

#include <utility>

#include "app/cutdown/services.hpp"
#include "app/delivery/check.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/cutdown/deliver/maker.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/delivery/fix/run.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_app::delivery {

namespace fix = quor_core::delivery::fix;

namespace {

// Checking and receipt events carry no numbers; whatever kind is left is reported as a file with
// its place in the total. Doubled braces are fmt's way of writing a literal brace.
std::string progress_json(const fix::FixProgress& p) {
  using Kind = fix::FixProgress::Kind;
  if (p.kind == Kind::Checking) return R"({"type":"checking"})";
  if (p.kind == Kind::Receipt) return R"({"type":"receipt"})";
  // The name is written as a JSON string so that quotes or backslashes in it can't break the
  // event. If that fails, an empty string keeps the object valid.
  auto name = quor_core::json::write(p.name);
  return fmt::format(R"({{"type":"file","done":{},"total":{},"name":{}}})", p.done, p.total,
                     name ? *name : std::string("\"\""));
}

// Missing cutdowns made from the delivery's stems; their work folders live in the cutdown cache.
quor_core::cutdown::deliver::StemCutdowns cutdown_maker(Call& call,
                                                        const quor_core::delivery::DeliveryReport& report,
                                                        std::vector<fix::PlannedFile> made_before) {
  // There may be no cache folder. Work then goes to the system's temporary folder, and the maker
  // receives the empty `cache` as it is.
  const auto cache = cutdowns::cache_dir(call.app());
  const std::filesystem::path work_root =
      cache ? *cache / "fix-work" : std::filesystem::temp_directory_path() / "zelv-cutdown-work";
  // Stays empty when the specification has no naming rule, so the maker can tell "no pattern" from
  // a pattern.
  std::optional<std::string> pattern;
  if (report.spec.naming) pattern = report.spec.naming->pattern;
  return quor_core::cutdown::deliver::StemCutdowns(report.root, work_root, cache, cutdowns::build_stamp(),
                                                   pattern, cutdowns::taste(call.app()),
                                                   std::move(made_before));
}

}  // namespace

// Works on its own copies and returns them only when every step passes; the first failure ends it.
// The specification comes first, then the delivery folder, then the destination, which decides the
// sentence shown when several are wrong.
std::expected<FixInputs, std::string> fix_inputs(quor_core::delivery::DeliveryReport report,
                                                 std::optional<std::string_view> spec_path,
                                                 fix::FixOptions options) {
  if (spec_path) {
    auto path = checked_path(*spec_path);
    if (!path) return std::unexpected(std::move(path).error());
    auto spec = quor_core::delivery::receipt::spec_in(*path);
    if (!spec) return std::unexpected(spec.error().display());
    report.spec = std::move(*spec);
  }
  // The report comes from the caller, so its root is checked like any typed path. checked_path
  // takes text, hence the conversion.
  auto root = checked_path(quor_core::text::lossy_utf8(report.root.string()));
  if (!root) return std::unexpected(std::move(root).error());
  report.root = std::move(*root);
  // No destination is a valid choice and is passed on unset.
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
  // The string_view points into `spec_path`, which has to stay alive until fix_inputs returns.
  auto inputs =
      fix_inputs(std::move(report), spec_path ? std::optional<std::string_view>{*spec_path} : std::nullopt,
                 std::move(options));
  if (!inputs) return std::unexpected(std::move(inputs).error());
  // A preview starts with no files made before. Earlier work is forgotten here, before planning,
  // and not in fix_run, which relies on what the last preview made.
  auto maker = cutdown_maker(call, inputs->report, {});
  maker.forget_earlier_work();
  auto plan = fix::plan_with(inputs->report, inputs->options, maker);
  if (!plan) return error_answer(plan.error());
  return json_answer(*plan);
}

Answer fix_run(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<quor_core::delivery::DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto spec_path, call.optional_arg<std::string>("specPath"));
  QUOR_TRY_ANSWER(auto options, call.arg<fix::FixOptions>("options"));
  QUOR_TRY_ANSWER(auto sent, call.arg<fix::FixPlan>("plan"));
  QUOR_TRY_ANSWER(auto offset, call.optional_arg<std::int32_t>("offsetMins"));
  const Channel events = call.channel("onEvent");
  auto inputs =
      fix_inputs(std::move(report), spec_path ? std::optional<std::string_view>{*spec_path} : std::nullopt,
                 std::move(options));
  if (!inputs) return std::unexpected(std::move(inputs).error());
  const std::string version(quor_core::version::kNumber);
  const auto now = quor_core::platform::now_unix();
  // Without offsetMins the date is written with an offset of 0, that is, in UTC.
  const std::string checked = quor_core::brand::date_time_iso(now, offset.value_or(0));
  const std::filesystem::path root = inputs->report.root;
  // The flag outlives a single command, so a cancel left from an earlier run would otherwise stop
  // this one. It has to be cleared before fix::run starts to read it.
  CANCEL.store(false, std::memory_order_relaxed);

  // The result of send is dropped on purpose: an event that can't be delivered doesn't stop the
  // copy. `events` is captured by reference and outlives the run below.
  const fix::ProgressFn progress = [&events](const fix::FixProgress& p) {
    (void)events.send(progress_json(p));
  };
  // The cutdowns the preview made are given again, each only while its file is as it was made.
  auto maker = cutdown_maker(call, inputs->report, sent.files);
  auto outcome = fix::run(inputs->report, inputs->options, sent, maker, progress, CANCEL, version, checked);
  // The work folders are discarded only once the copy has succeeded, and before the outcome is
  // recorded.
  if (outcome) maker.discard_work();
  if (!outcome) return error_answer(outcome.error());
  // Name, revision and verdict come from the report in the outcome, so the entry describes the
  // copy and not the failed delivery.
  const auto& spec = outcome->report.spec;
  // The copy is already in place, so a note that fails is attached to the answer and doesn't
  // replace it.
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::MakeItPass, root,
                   fmt::format("Made a fixed copy against {} (revision {}): {}", spec.name, spec.revision,
                               quor_core::delivery::document::verdict(outcome->report)),
                   outcome->written, outcome->out_dir);
  return studio::with_note(json_answer(*outcome), unrecorded);
}

Answer fix_undo(Call& call) {
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  auto undone = fix::undo(folder);
  if (!undone) return error_answer(undone.error());
  // Nothing is noted when the undo was refused, since that returned above. There is no output
  // folder to name, so the last argument is empty.
  auto unrecorded = studio::note(
      call.app(), quor_core::audit::Action::MakeItPassUndo, folder,
      fmt::format("Removed the fixed copy ({})", quor_core::text::count(undone->removed, "file", "files")),
      undone->removed, std::nullopt);
  // A number and a boolean need no escaping, so the JSON is formatted directly, for example
  // {"removed":4,"folderKept":false}.
  return studio::with_note(fmt::format(R"({{"removed":{},"folderKept":{}}})", undone->removed,
                                       undone->folder_kept ? "true" : "false"),
                           unrecorded);
}

}  // namespace quor_app::delivery
