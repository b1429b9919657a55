#include "quor-core/base/parallel.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

namespace quor_core::parallel {
namespace {

// What the items of one job have reported so far; shared by the threads of the job.
class Outcome {
 public:
  // Whether an item should start: no item has failed and the stop flag is clear.
  [[nodiscard]] bool may_start(const std::atomic<bool>* stop) {
    if (halted_.load(std::memory_order_acquire)) return false;
    if (stop != nullptr && stop->load(std::memory_order_acquire)) {
      stopped_.store(true, std::memory_order_release);
      return false;
    }
    return true;
  }

  void fail(std::size_t index, QuorError error) {
    std::lock_guard lock(mutex_);
    if (!failure_ || index < failed_index_) {
      failure_ = std::move(error);
      failed_index_ = index;
    }
    halted_.store(true, std::memory_order_release);
  }

  [[nodiscard]] Result<void> result() {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(std::move(*failure_));
    if (stopped_.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
    return {};
  }

 private:
  std::atomic<bool> halted_{false};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::optional<QuorError> failure_;
  std::size_t failed_index_ = 0;
};

void run_one(std::size_t index, const Options& options, const std::function<Result<void>(std::size_t)>& item,
             Outcome& outcome) {
  if (!outcome.may_start(options.stop)) return;
  Result<void> result;
  try {
    result = item(index);
  } catch (...) {
    result = std::unexpected(sync::current_exception_error());
  }
  if (!result) outcome.fail(index, std::move(result).error());
}

}  // namespace

Result<void> for_each(std::size_t count, const Options& options,
                      const std::function<Result<void>(std::size_t)>& item) {
  Outcome outcome;
  // More threads than the processors this process may use would not run anyway (and the library
  // warns on standard error when asked for them).
  const auto processors = static_cast<std::size_t>(std::max(tbb::info::default_concurrency(), 1));
  const std::size_t width = std::min({options.width, count, processors, static_cast<std::size_t>(INT_MAX)});
  if (width <= 1) {
    for (std::size_t i = 0; i < count; ++i) run_one(i, options, item, outcome);
    return outcome.result();
  }
  try {
    // An arena of its own caps this job's threads at its width, and keeps a thread that waits
    // inside a nested job from picking up items of the outer one.
    tbb::task_arena arena(static_cast<int>(width));
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, count, 1),
          [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) run_one(i, options, item, outcome);
          },
          tbb::simple_partitioner());
    });
  } catch (...) {
    // Items never throw (run_one catches), so this is the pool itself failing to start or schedule.
    const QuorError error = sync::current_exception_error();
    return std::unexpected(
        QuorError::internal(fmt::format("couldn't start the worker threads: {}", error.text())));
  }
  return outcome.result();
}

}  // namespace quor_core::parallel
