// The batch and watch-folder commands: listing the deliveries in a folder, a batch run, one look
// at a watch folder, and the two stop requests.
#pragma once

#include <atomic>
#include <string>

#include "app/call.hpp"
#include "quor-core/delivery/receipts/batch.hpp"

namespace quor_app::studio {

// Asks a running batch run to stop; cleared when a run starts.
extern std::atomic<bool> CANCEL;
// Asks a running watch pass to stop; cleared when a pass starts.
extern std::atomic<bool> WATCH_CANCEL;

// "output" through `checked_path`, replaced by the checked path. Error: that check's sentence.
[[nodiscard]] std::expected<void, std::string> check_batch_options(
    quor_core::delivery::batch::BatchOptions& options);

// batch_list: parent. The delivery folders in it.
[[nodiscard]] Answer batch_list(Call& call);
// batch_run: folders, options, onEvent. The batch result.
[[nodiscard]] Answer batch_run(Call& call);
// watch_tick: options, onEvent. One look at the watch folder: checked, waiting, deliveries, stopped.
[[nodiscard]] Answer watch_tick(Call& call);
// batch_cancel, watch_cancel: set their flag; null.
[[nodiscard]] Answer batch_cancel(Call& call);
[[nodiscard]] Answer watch_cancel(Call& call);

}  // namespace quor_app::studio
