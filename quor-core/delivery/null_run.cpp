/*
 * Answers without opening a file: Cancelled when `cancel` is set, otherwise a fixed message, so a
 * caller gets an error on either path.
 */
#include "quor-core/delivery/null_run.hpp"

namespace quor_core::delivery::nulltest {

Result<NullResult> null_test(const std::filesystem::path& /*mix*/,
                             const std::vector<std::filesystem::path>& /*stems*/,
                             const NullOptions& /*options*/, const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
  return std::unexpected(QuorError::message("This part of Zelv Audio isn't built yet."));
}

}  // namespace quor_core::delivery::nulltest
