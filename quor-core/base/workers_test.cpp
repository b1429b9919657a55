#include "quor-core/base/workers.hpp"

#include <barrier>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::workers {
namespace {

std::unique_ptr<Pool> started(std::size_t threads) {
  auto pool = Pool::start(threads);
  EXPECT_TRUE(pool.has_value());
  return std::move(*pool);
}

TEST(WorkerPool, OutcomesComeBackAndAFailedJobLeavesTheWorkerRunning) {
  auto pool = started(1);
  auto value = pool->submit([] { return std::string("done"); });
  auto thrown = pool->submit([]() -> int { throw std::runtime_error("disk vanished"); });
  auto refused = pool->submit([]() -> Result<int> { return std::unexpected(QuorError::message("No.")); });
  auto after = pool->submit([] {});

  ASSERT_TRUE(value.get().has_value());
  auto thrown_outcome = thrown.get();
  ASSERT_FALSE(thrown_outcome.has_value());
  EXPECT_EQ(thrown_outcome.error().display(), "Internal error: disk vanished");
  auto refused_outcome = refused.get();
  ASSERT_FALSE(refused_outcome.has_value());
  EXPECT_EQ(refused_outcome.error().display(), "No.");
  // The single worker survived the exception and ran the job behind it; so did a throwing post.
  EXPECT_TRUE(after.get().has_value());
  EXPECT_TRUE(pool->post([] { throw 7; }));
  EXPECT_TRUE(pool->submit([] { return 1; }).get().has_value());
}

TEST(WorkerPool, CallbackRunsOnAWorkerAndJobsRunAtOnce) {
  auto pool = started(2);
  EXPECT_EQ(pool->size(), 2u);
  // Each job waits for the other: both threads must be working at the same time.
  std::barrier meet(2);
  std::promise<std::thread::id> first_thread;
  std::promise<int> second_value;
  pool->submit(
      [&] {
        meet.arrive_and_wait();
        return std::this_thread::get_id();
      },
      [&](Result<std::thread::id> outcome) {
        ASSERT_TRUE(outcome.has_value());
        // The callback runs on the worker that ran the job.
        EXPECT_EQ(*outcome, std::this_thread::get_id());
        first_thread.set_value(*outcome);
      });
  pool->submit(
      [&] {
        meet.arrive_and_wait();
        return 2;
      },
      [&](Result<int> outcome) { second_value.set_value(outcome.value_or(-1)); });
  EXPECT_NE(first_thread.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(second_value.get_future().get(), 2);
}

TEST(WorkerPool, ShutdownFinishesQueuedWorkAndRefusesNewWork) {
  auto pool = started(1);
  std::latch release(1);
  std::vector<int> order;  // written only by the single worker
  ASSERT_TRUE(pool->post([&] { release.wait(); }));
  std::vector<std::future<Result<void>>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool->submit([&order, i] { order.push_back(i); }));

  pool->close();  // the worker is still held by the first job, so all five are still queued
  EXPECT_FALSE(pool->post([&] { order.push_back(99); }));
  auto late = pool->submit([] { return 1; });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(late.get().error().display(),
            "Internal error: the background workers have stopped taking new work");
  bool told_on_caller = false;
  pool->submit([] { return 1; }, [&](Result<int> outcome) { told_on_caller = !outcome.has_value(); });
  EXPECT_TRUE(told_on_caller);

  release.count_down();
  pool->shutdown();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto& f : queued) EXPECT_TRUE(f.get().has_value());
}

}  // namespace
}  // namespace quor_core::workers
