/*
 * Exercises the batching queue by count, by time, by force and from several threads at once. The
 * first three tests hand the queue its start time and each flush its current time, so they check
 * exact limits without sleeping. A small recorder keeps each batch that leaves, which shows both
 * the items and how they were grouped. The last test uses the real clock and checks only that
 * nothing is lost or doubled.
 */
#include "quor-core/library/scan_progress.hpp"

#include <algorithm>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::scan_progress {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each sender holds a pointer to this object, so it must stay in place while a sender is in use.
// All senders from one object fill the same list.
struct Sent {
  std::vector<std::vector<int>> batches;
  auto sender() {
    return [this](std::vector<int> batch) { batches.push_back(std::move(batch)); };
  }
};

TEST(ScanProgressTest, BatchLeavesAtTwoHundredFiftyItems) {
  const auto t0 = Clock::now();
  Queue<int> queue(t0);
  Sent sent;
  for (int i = 0; i < 249; ++i) {
    queue.add(i);
    // At 199 ms the time limit of 200 ms is not reached, so only the count can let a batch go.
    EXPECT_FALSE(queue.flush(false, sent.sender(), t0 + 199ms));
  }
  EXPECT_TRUE(sent.batches.empty());
  queue.add(249);
  EXPECT_TRUE(queue.flush(false, sent.sender(), t0 + 199ms));
  ASSERT_EQ(sent.batches.size(), 1u);
  ASSERT_EQ(sent.batches[0].size(), 250u);
  EXPECT_EQ(sent.batches[0].front(), 0);
  EXPECT_EQ(sent.batches[0].back(), 249);
}

TEST(ScanProgressTest, BatchLeavesTwoHundredMillisecondsAfterTheLast) {
  const auto t0 = Clock::now();
  Queue<int> queue(t0);
  Sent sent;
  queue.add(1);
  EXPECT_FALSE(queue.flush(false, sent.sender(), t0 + 199ms));
  EXPECT_TRUE(queue.flush(false, sent.sender(), t0 + 200ms));
  // The clock restarts with each batch.
  queue.add(2);
  // The last batch left at 200 ms, so 399 ms is 199 ms later and still too early.
  EXPECT_FALSE(queue.flush(false, sent.sender(), t0 + 399ms));
  EXPECT_TRUE(queue.flush(false, sent.sender(), t0 + 400ms));
  EXPECT_EQ(sent.batches, (std::vector<std::vector<int>>{{1}, {2}}));
  // Nothing waiting: nothing leaves, however long it has been.
  EXPECT_FALSE(queue.flush(false, sent.sender(), t0 + 10s));
}

TEST(ScanProgressTest, ForcedFlushSendsWhatWaitsAndNeverAnEmptyBatch) {
  const auto t0 = Clock::now();
  Queue<int> queue(t0);
  Sent sent;
  // An empty queue is checked before `force`, so even a forced flush calls no sender.
  EXPECT_FALSE(queue.flush(true, sent.sender(), t0));
  for (int i : {7, 8, 9}) queue.add(i);
  EXPECT_TRUE(queue.flush(true, sent.sender(), t0 + 1ms));
  EXPECT_EQ(sent.batches, (std::vector<std::vector<int>>{{7, 8, 9}}));
}

TEST(ScanProgressTest, EveryItemFromManyWorkersLeavesExactlyOnce) {
  constexpr int kWorkers = 4;
  constexpr int kEach = 2000;
  Queue<int> queue;
  std::mutex sent_lock;
  std::vector<int> seen;
  auto send = [&](std::vector<int> batch) {
    ASSERT_FALSE(batch.empty());
    // The queue calls `send` outside its own lock, so two workers may be in here at once and
    // `seen` needs a lock of its own.
    std::lock_guard guard(sent_lock);
    seen.insert(seen.end(), batch.begin(), batch.end());
  };
  // Holds the workers until all four are running, so that their adds really overlap.
  std::latch start(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        // Gives each worker its own range (0 to 1999, 2000 to 3999 and so on), so every number
        // from 0 to 7999 is added once.
        queue.add(w * kEach + i);
        queue.flush(false, send);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // Fewer than 250 items may still wait after the joins; only a forced flush is sure to bring them
  // out.
  queue.flush(true, send);
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWorkers * kEach));
  // Once sorted, each value must equal its index, which a lost or doubled item would break.
  for (int i = 0; i < kWorkers * kEach; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
}  // namespace quor_core::scan_progress
