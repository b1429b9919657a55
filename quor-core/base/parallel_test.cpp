#include "quor-core/base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace quor_core::parallel {
namespace {

// Tests that force two items to overlap need the pool to get a second thread, which it only does
// when the process may run on more than one processor.
bool two_threads() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) < 2) return false;
#endif
  return std::thread::hardware_concurrency() >= 2;
}

TEST(ParallelMap, ResultsKeepInputOrderWhenItemsFinishOutOfOrder) {
  if (!two_threads()) GTEST_SKIP() << "one processor: items can't overlap";
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::latch last_done(1);
  std::mutex mutex;
  std::vector<std::size_t> finished;
  auto result = map(names, Options{.width = 4}, [&](const std::string& name) {
    const std::size_t index = static_cast<std::size_t>(name[0] - 'a');
    if (index == 0) last_done.wait();
    {
      std::lock_guard lock(mutex);
      finished.push_back(index);
    }
    if (index == names.size() - 1) last_done.count_down();
    return name + name;
  });
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, (std::vector<std::string>{"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh"}));
  ASSERT_EQ(finished.size(), names.size());
  // The first item really finished after the last one.
  EXPECT_GT(std::find(finished.begin(), finished.end(), 0u) - std::find(finished.begin(), finished.end(), 7u),
            0);
}

TEST(ParallelMap, NarrowWidthsRunOnTheCallingThreadAndNestedJobsWork) {
  for (std::size_t width : {0u, 1u}) {
    const auto caller = std::this_thread::get_id();
    auto result = map_index(5, Options{.width = width},
                            [&](std::size_t i) { return std::this_thread::get_id() == caller ? i : 99; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << "width " << width;
  }
  EXPECT_EQ(map_index(0, Options{.width = 4}, [](std::size_t i) { return i; })->size(), 0u);

  // A job started from inside an item of another job, as chunked analysis does within a file's item.
  auto nested = map_index(6, Options{.width = 3}, [](std::size_t outer) -> Result<std::size_t> {
    QUOR_TRY(auto inner, map_index(50, Options{.width = 2}, [&](std::size_t i) { return outer * i; }));
    std::size_t sum = 0;
    for (std::size_t v : inner) sum += v;
    return sum;
  });
  ASSERT_TRUE(nested.has_value());
  for (std::size_t outer = 0; outer < 6; ++outer) EXPECT_EQ((*nested)[outer], outer * 1225);
}

TEST(ParallelForEach, StopFlagEndsTheJobBetweenItems) {
  std::atomic<bool> stop{false};
  std::vector<int> ran(10, 0);
  auto result = for_each(10, Options{.width = 1, .stop = &stop}, [&](std::size_t i) -> Result<void> {
    ran[i] = 1;
    if (i == 2) stop = true;
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  // A flag set before the job starts runs nothing.
  int count = 0;
  auto none = for_each(3, Options{.width = 4, .stop = &stop}, [&](std::size_t) -> Result<void> {
    ++count;
    return {};
  });
  EXPECT_TRUE(!none.has_value() && none.error().is_cancelled());
  EXPECT_EQ(count, 0);
}

TEST(ParallelForEach, AnItemThatBeganFinishesAfterTheStopFlagIsSet) {
  if (!two_threads()) GTEST_SKIP() << "one processor: items can't overlap";
  std::atomic<bool> stop{false};
  std::latch first_started(1);
  std::latch stop_set(1);
  std::atomic<bool> first_finished{false};
  std::atomic<int> started{0};
  auto result = for_each(40, Options{.width = 2, .stop = &stop}, [&](std::size_t i) -> Result<void> {
    ++started;
    if (i == 0) {
      first_started.count_down();
      stop_set.wait();
      first_finished = true;
    } else {
      // The calling thread takes item 0 before any other of its own, so the other thread may be
      // here first: the stop must come while item 0 is under way, not before it could begin.
      first_started.wait();
      stop = true;
      stop_set.count_down();
    }
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_TRUE(first_finished);
  EXPECT_LT(started.load(), 40);
}

TEST(ParallelForEach, AnExceptionInAnItemBecomesAnErrorAndStopsLaterItems) {
  std::vector<int> ran(6, 0);
  auto thrown = map_index(6, Options{.width = 1}, [&](std::size_t i) {
    ran[i] = 1;
    if (i == 3) throw std::runtime_error("boom");
    return i;
  });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().display(), "Internal error: boom");
  EXPECT_EQ(ran, (std::vector<int>{1, 1, 1, 1, 0, 0}));
}

TEST(ParallelForEach, TheLowestFailedIndexGivesTheErrorWhateverFailedFirst) {
  // Item 5 throws first, item 2 (already begun) then fails with its own error, which wins by order.
  if (!two_threads()) GTEST_SKIP() << "one processor: items can't overlap";
  std::latch two_started(1);
  std::latch five_failed(1);
  auto failed = for_each(8, Options{.width = 2}, [&](std::size_t i) -> Result<void> {
    if (i == 5) {
      two_started.wait();
      five_failed.count_down();
      throw std::runtime_error("five");
    }
    if (i == 2) {
      two_started.count_down();
      five_failed.wait();
      return std::unexpected(QuorError::message("Item two failed."));
    }
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Item two failed.");
}

}  // namespace
}  // namespace quor_core::parallel
