#include "quor-core/delivery/fix/run.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/fix/record.hpp"

namespace quor_core::delivery::fix {

namespace {

namespace fs = std::filesystem;

// The members a user saw in the preview and approved: what is written, the steps and what is left.
bool same_as_preview(const FixPlan& fresh, const FixPlan& sent) {
  return fresh.files == sent.files && fresh.steps == sent.steps && fresh.manual == sent.manual;
}

// Moves the staged copy into place without ever replacing anything: the planned folder, or the
// next free name when that was taken meanwhile.
Result<fs::path> keep_copy(publish::Staged& staged, const FixPlan& plan, const fs::path& parent) {
  auto kept = staged.keep(plan.out_dir);
  if (kept || kept.error().kind() != error::ErrorKind::Io) return kept;
  const int code = kept.error().io_source().os_code;
  if (code != EEXIST && code != ENOTEMPTY) return kept;
  return staged.keep_free(parent, plan.folder_name);
}

}  // namespace

Result<FixOutcome> run(const DeliveryReport& report, const FixOptions& options, const FixPlan& sent,
                       CutdownMaker& maker, const ProgressFn& progress, const std::atomic<bool>& cancel,
                       const std::string& version, const std::string& checked) {
  QUOR_TRY(auto plan, plan_with(report, options, maker));
  if (!same_as_preview(plan, sent))
    return std::unexpected(QuorError::message(std::string(kChangedSincePreview)));
  if (plan.steps.empty())
    return std::unexpected(QuorError::message(
        "There's nothing Zelv can fix here: everything left is on the \"you need to fix this\" list."));
  for (const auto& f : plan.files)
    if (!files::plain_relative(f.out))
      return std::unexpected(QuorError::internal(fmt::format("unsafe path {}", f.out)));
  const fs::path parent = plan.out_dir.parent_path();
  if (parent.empty() || parent == plan.out_dir)
    return std::unexpected(QuorError::message("Choose where the fixed copy goes."));

  // Staged after the leftovers of earlier runs are swept; dropped unkept on any failure.
  QUOR_TRY(auto staged, publish::Staged::folder(parent, plan.folder_name));
  const fs::path& staging = staged.path();
  if (::mkdir((staging / ".zelv").c_str(), 0777) != 0)
    return std::unexpected(error::io_error_at_errno(staging));
  const auto total = static_cast<std::uint64_t>(plan.files.size() + plan.extras.size());
  QUOR_TRY_VOID(write_copy(plan, progress, total, staging, cancel));
  QUOR_TRY(const auto final_folder, keep_copy(staged, plan, parent));
  auto outcome = finish_copy(final_folder, plan, progress, report.spec, cancel, version, checked);
  if (!outcome) {
    (void)undo(final_folder);
    return std::unexpected(std::move(outcome).error());
  }
  return outcome;
}

}  // namespace quor_core::delivery::fix
