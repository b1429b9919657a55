/*
 * Joins the core batching queue to the interface channel: the queue decides when a batch is due,
 * and the callback turns that batch into one message.
 */
#include "app/samples/scan_progress.hpp"

#include <utility>
#include <vector>

namespace quor_app::library_mode {

void flush_scan_progress(ScanQueue& queue, ItemsMap& items, const Channel& channel, bool force,
                         ScanQueue::Clock::time_point now) {
  (void)queue.flush(
      force,
      [&](std::vector<quor_core::samples::SampleItem> batch) {
        send_sample_scan_event(items, channel, SampleScanEvent{Items{std::move(batch)}});
      },
      now);
}

}  // namespace quor_app::library_mode
