// Batching of a scan's progress: many workers add the items they finish, and the items leave in
// batches, so that the interface gets a few messages a second rather than one per file. A batch
// leaves once 250 items have gathered, or once 200 ms have passed since the last batch, or when
// the scan forces it at the end; no batch is ever empty and every item leaves exactly once.
//
//   scan_progress::Queue<SampleItem> queue;
//   queue.add(item);
//   queue.flush(false, [&](std::vector<SampleItem> batch) { send_items(channel, batch); });
//   ...
//   queue.flush(true, send);   // after the last file
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace quor_core::scan_progress {

inline constexpr std::size_t kBatchItems = 250;
inline constexpr std::chrono::milliseconds kBatchInterval{200};

template <class Item>
class Queue {
 public:
  using Clock = std::chrono::steady_clock;

  // The clock starts with the scan: the first batch waits as if one had just left.
  explicit Queue(Clock::time_point now = Clock::now()) : last_send_(now) {}

  void add(Item item) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
  }

  // Hands the waiting items to `send` as one batch when the batching rule allows it (always,
  // when `force`; never, when nothing waits). `send` runs outside the lock, so a slow send never
  // holds up the workers adding items. Returns whether a batch left.
  template <class Send>
  bool flush(bool force, Send&& send, Clock::time_point now = Clock::now()) {
    std::vector<Item> batch;
    {
      std::lock_guard guard(lock_);
      if (items_.empty()) return false;
      if (!force && items_.size() < kBatchItems && now - last_send_ < kBatchInterval) return false;
      batch.swap(items_);
      last_send_ = now;
    }
    std::forward<Send>(send)(std::move(batch));
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<Item> items_;
  Clock::time_point last_send_;
};

}  // namespace quor_core::scan_progress
