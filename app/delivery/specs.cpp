/*
 * Opens and saves specification files and checks a folder against a given one. Each command
 * decodes its arguments, validates the paths and leaves the real work to quor_core, turning its
 * errors into answers. A save moves the chosen name to the right extension before writing, and
 * answers with what was written. The check clears the shared CANCEL flag, stamps the folder, reads
 * it, and only after success keeps the stamp and notes the audit entry.
 */
#include "app/delivery/specs.hpp"

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "app/delivery/answers.hpp"
#include "app/delivery/check.hpp"
#include "app/delivery/progress.hpp"
#include "app/delivery/stamp.hpp"
#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/platform.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace fs = std::filesystem;
using quor_core::delivery::spec::DeliverySpec;

std::string date_at(std::int64_t unix_secs, std::int32_t offset_mins) {
  using namespace std::chrono;
  // The offset is widened to 64 bits before the multiplication, so a large number of minutes can't
  // overflow 32-bit arithmetic.
  const sys_seconds at{seconds{unix_secs + std::int64_t{offset_mins} * 60}};
  // Floor rounds towards the past, which matters before 1970: 0 seconds at -1 minute is -60, and
  // truncating that would give 1970-01-01 instead of 1969-12-31.
  const year_month_day day{floor<days>(at)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

fs::path spec_file_path(const fs::path& path) { return with_extension(path, "zelvspec"); }

Answer open_spec(Call& call) {
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto path, checked_path(path_text));
  auto spec = quor_core::delivery::spec::load(path);
  if (!spec) return error_answer(spec.error());
  return json_answer(*spec);
}

Answer save_spec(Call& call) {
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto edited, call.arg<DeliverySpec>("spec"));
  QUOR_TRY_ANSWER(auto original, call.optional_arg<DeliverySpec>("original"));
  QUOR_TRY_ANSWER(auto offset, call.optional_arg<std::int32_t>("offsetMins"));
  QUOR_TRY_ANSWER(auto confirmed, checked_save_path(path_text));
  const fs::path target = spec_file_path(confirmed);
  // The save dialog asked about the name the user chose, not about the adjusted one.
  if (auto free = adjusted_target_free(confirmed, target); !free)
    return std::unexpected(std::move(free.error()));
  const auto now = quor_core::platform::now_unix();
  // Without an offset the date is the UTC day. `edited` is moved from here, so only `to_save` may
  // be used afterwards.
  DeliverySpec to_save =
      quor_core::delivery::spec::for_save(original, std::move(edited), date_at(now, offset.value_or(0)));
  auto saved = quor_core::delivery::spec::save(target, to_save);
  if (!saved) return error_answer(saved.error());
  // The answer is what the file now holds, format marker included.
  to_save.zelvspec = quor_core::delivery::spec::marker_for(to_save);
  return json_answer(to_save);
}

Answer given_check(Call& call) {
  QUOR_TRY_ANSWER(auto spec_text, call.arg<std::string>("specPath"));
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  const Channel events = call.channel("onEvent");
  // The given file is looked at first: with both arguments bad, the answer is about the spec.
  QUOR_TRY_ANSWER(auto spec_path, checked_path(spec_text));
  QUOR_TRY_ANSWER(auto spec, quor_core::delivery::receipt::spec_in(spec_path));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  // A cancel left over from an earlier run would stop this one at once. It is cleared before the
  // stamp, since both the stamp and the check read the flag; clearing it between them could lose a
  // cancel meant for this run.
  CANCEL.store(false, std::memory_order_relaxed);
  // What the folder holds before anything is read: a receipt for this check vouches for exactly that.
  auto before = stamp_files(root, CANCEL);
  // The callback borrows `events`, which has to stay alive until the check returns.
  auto report = quor_core::delivery::check(
      root, spec, [&events](quor_core::delivery::CheckProgress p) { report_check_progress(events, p); },
      CANCEL);
  if (!report) return error_answer(report.error());
  // A missing stamp doesn't fail the check: the report is still answered, only without a stamp
  // kept for it.
  if (before) keep_stamp(call.app(), *report, std::move(*before));
  // Reached by every check that finishes, whether the delivery passed or not.
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::DeliveryCheck, root,
                   fmt::format("Checked against a given spec, {} (revision {}): {}", report->spec.name,
                               report->spec.revision, quor_core::delivery::document::verdict(*report)),
                   report->files.size(), std::nullopt);
  return studio::with_note(respond_with_report(*report), unrecorded);
}

}  // namespace quor_app::delivery
