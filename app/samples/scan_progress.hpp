// The sample scan's batched progress: workers queue the items they finish and call
// `flush_scan_progress`, which sends the waiting items as one "items" message when 250 have
// gathered, when 200 ms have passed since the last batch, or when the scan forces it after its
// last file. No message is ever sent empty, and every item is sent once.
//
//   library_mode::ScanQueue queue;
//   queue.add(item);
//   library_mode::flush_scan_progress(queue, items, events, false);
//   ...
//   library_mode::flush_scan_progress(queue, items, events, true);   // after the last file
#pragma once

#include "app/samples/progress.hpp"
#include "quor-core/library/scan_progress.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_app::library_mode {

using ScanQueue = quor_core::scan_progress::Queue<quor_core::samples::SampleItem>;

// Sends the queued items through `send_sample_scan_event` (which also puts them in `items`) when
// the batching rule allows; the message leaves outside the queue's lock. `now` is the monotonic
// clock's reading, given by tests.
void flush_scan_progress(ScanQueue& queue, ItemsMap& items, const Channel& channel, bool force,
                         ScanQueue::Clock::time_point now = ScanQueue::Clock::now());

}  // namespace quor_app::library_mode
