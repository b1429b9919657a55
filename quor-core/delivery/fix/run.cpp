#include "quor-core/delivery/fix/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/model/build_helpers.hpp"
#include "quor-core/model/build_sweep.hpp"

namespace quor_core::delivery::fix {

namespace {

namespace fs = std::filesystem;

// How many names a staging folder or a final folder tries before giving up.
constexpr int kMaxNames = 999;

// The members a user saw in the preview and approved: what is written, the steps and what is left.
bool same_as_preview(const FixPlan& fresh, const FixPlan& sent) {
  return fresh.files == sent.files && fresh.steps == sent.steps && fresh.manual == sent.manual;
}

// A staging folder of this run alone, made exclusively: a second run of the same delivery in this
// process gets the next number, so neither can clear the other's half-written copy.
Result<fs::path> make_staging(const fs::path& parent, const std::string& name) {
  for (int n = 1; n <= kMaxNames; ++n) {
    const fs::path staging = build::staging_for(parent, n == 1 ? name : fmt::format("{} {}", name, n));
    if (::mkdir(staging.c_str(), 0777) == 0) {
      if (::mkdir((staging / ".zelv").c_str(), 0777) != 0) {
        auto failed = error::io_error_at_errno(staging);
        ::rmdir(staging.c_str());
        return std::unexpected(std::move(failed));
      }
      return staging;
    }
    if (errno != EEXIST) return std::unexpected(error::io_error_at_errno(staging));
  }
  return std::unexpected(error::io_error_at(parent, std::make_error_code(std::errc::file_exists)));
}

// Moves staging into place without ever replacing anything: a name taken meanwhile moves on to
// the next free one.
Result<fs::path> publish(const fs::path& staging, const FixPlan& plan, const fs::path& parent) {
  fs::path target = plan.out_dir;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) target = build::unique_folder(parent, plan.folder_name).second;
  for (int tries = 0;; ++tries) {
    auto moved = files::rename_no_replace(staging, target);
    if (moved) return target;
    const bool taken =
        moved.error().kind() == error::ErrorKind::Io &&
        (moved.error().io_source().os_code == EEXIST || moved.error().io_source().os_code == ENOTEMPTY);
    if (!taken || tries >= kMaxNames)
      return std::unexpected(error::io_error_at(target, moved.error().io_source()));
    target = build::unique_folder(parent, plan.folder_name).second;
  }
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

  build::sweep_leftovers(parent);
  QUOR_TRY(const auto staging, make_staging(parent, plan.folder_name));
  const auto total = static_cast<std::uint64_t>(plan.files.size() + plan.extras.size());
  auto written = write_copy(plan, progress, total, staging, cancel);
  if (!written) {
    (void)files::remove_no_follow(staging);
    return std::unexpected(std::move(written).error());
  }
  auto final_folder = publish(staging, plan, parent);
  if (!final_folder) {
    (void)files::remove_no_follow(staging);
    return std::unexpected(std::move(final_folder).error());
  }
  auto outcome = finish_copy(*final_folder, plan, progress, report.spec, cancel, version, checked);
  if (!outcome) {
    (void)undo(*final_folder);
    return std::unexpected(std::move(outcome).error());
  }
  return outcome;
}

}  // namespace quor_core::delivery::fix
