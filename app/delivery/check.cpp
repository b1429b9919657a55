/*
 * Runs a delivery check from its arguments to its answer: the folder is stamped, the core check
 * reads it, and the report is kept with that stamp, noted in the audit trail and returned. A
 * cancel call reaches a running check through the shared stop flag. The examples and CSV commands
 * touch neither the flag nor the stamps.
 */
#include "app/delivery/check.hpp"

#include <string>
#include <utility>

#include "app/delivery/answers.hpp"
#include "app/delivery/progress.hpp"
#include "app/delivery/stamp.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/csv.hpp"
#include "quor-core/delivery/spec/examples.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

std::atomic<bool> CANCEL{false};

Answer check(Call& call) {
  auto root_text = call.arg<std::string>("root");
  if (!root_text) return std::unexpected(root_text.error());
  auto spec = call.arg<quor_core::delivery::spec::DeliverySpec>("spec");
  if (!spec) return std::unexpected(spec.error());
  const Channel events = call.channel("onEvent");
  auto root = checked_path(*root_text);
  if (!root) return std::unexpected(root.error());
  // Cleared only once every argument is accepted, so a refused call leaves the flag as it was; a
  // stop set after this reaches both the stamping and the check.
  CANCEL.store(false, std::memory_order_relaxed);
  // What the folder holds before anything is read: a receipt for this check vouches for exactly that.
  auto before = stamp_files(*root, CANCEL);
  auto report = quor_core::delivery::check(
      *root, *spec, [&events](quor_core::delivery::CheckProgress p) { report_check_progress(events, p); },
      CANCEL);
  if (!report) return error_answer(report.error());
  // A failed stamping doesn't fail the check: the report is still answered, only with no stamp
  // kept for it.
  if (before) keep_stamp(call.app(), *report, std::move(*before));
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::DeliveryCheck, *root,
                   fmt::format("Checked against {} (revision {}): {}", report->spec.name,
                               report->spec.revision, quor_core::delivery::document::verdict(*report)),
                   report->files.size(), std::nullopt);
  // A note that missed the audit trail doesn't turn the check into an error; it travels with the
  // report.
  return studio::with_note(respond_with_report(*report), unrecorded);
}

Answer cancel(Call&) {
  // Relaxed order is enough because the flag publishes no other data.
  CANCEL.store(true, std::memory_order_relaxed);
  return null_answer();
}

Answer examples(Call&) { return json_answer(quor_core::delivery::spec::builtin()); }

Answer report_csv(Call& call) {
  auto report = call.arg<quor_core::delivery::DeliveryReport>("report");
  if (!report) return std::unexpected(report.error());
  return json_answer(quor_core::delivery::report_csv(*report));
}

}  // namespace quor_app::delivery
