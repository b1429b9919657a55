// A watch folder: each pass finds the deliveries in the watched folder, leaves alone those still
// changing, checks each that has settled and changed since its last check, writes its reports into
// a dated folder of the reports folder, adds a line to "Watch log.csv" and remembers what it saw
// in ".zelv-watch.json". The watched folder is only read. The interface starts every pass.
//
//   QUOR_TRY(WatchTick tick, batch::tick(options, batch::documents(), events, cancel));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/receipts/batch_run.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::batch {

inline constexpr std::string_view kWatchFolderGone =
    "The watch folder can't be found. It may have been moved or its drive disconnected.";
inline constexpr std::string_view kReportsHoldWatch =
    "The reports folder can't hold the watch folder. Choose another reports folder.";
inline constexpr std::string_view kWatchBusy =
    "Zelv is already looking in this watch folder's reports. Try again once that look has finished.";
inline constexpr std::string_view kStateName = ".zelv-watch.json";
inline constexpr std::string_view kLogName = "Watch log.csv";

// A batch run's options and the watch's own: "root" is required, "settleSecs" is 60 and
// "includeExisting" false when missing. Only read.
struct WatchOptions {
  spec::DeliverySpec spec;
  std::filesystem::path output;
  std::optional<brand::Branding> branding;
  ReportFormats formats;
  std::int32_t offset_mins = 0;
  reply::ReplyRequest reply;
  std::filesystem::path root;
  std::uint64_t settle_secs = 60;
  bool include_existing = false;
};
QUOR_JSON_RECORD(WatchOptions);

// One pass: "checked", "waiting", "deliveries", "stopped".
struct WatchTick {
  std::vector<BatchItem> checked;
  std::vector<std::string> waiting;
  std::uint64_t deliveries = 0;
  bool stopped = false;
};
QUOR_JSON_RECORD(WatchTick);

// Count, total size and newest modification (whole seconds, 0 before 1970) of the regular files
// anywhere below `folder`; links are not followed and unreadable entries are passed over.
[[nodiscard]] Fingerprint fingerprint(const std::filesystem::path& folder);

// Sorts the deliveries into ready and waiting names, updating `state`: new names are added (on a
// fresh pass without `include_existing`, as already handled), changes restart the settle time, and
// names no longer there are forgotten.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> ready(
    WatchState& state, const std::vector<std::pair<std::string, Fingerprint>>& deliveries, std::int64_t now,
    std::uint64_t settle_secs, bool fresh, bool include_existing);

// The state kept in `reports`; none when missing, unreadable or malformed.
[[nodiscard]] std::optional<WatchState> load_state(const std::filesystem::path& reports);
// Writes the state whole. Errors: Internal for a root that is not UTF-8; Io.
[[nodiscard]] Result<void> save_watch_state(const std::filesystem::path& reports, const WatchState& state);

// One pass, over the folders of the watch folder that lie inside it (a link that leads out of it
// is no delivery). Errors (Message): kWatchFolderGone, kReportsFolderGone, kReportsHoldWatch, kWatchBusy
// while another pass works in the same reports folder; Io for what can't be listed or written (the
// state is saved first). A stop is no error: `stopped` is true.
[[nodiscard]] Result<WatchTick> tick(const WatchOptions& options, const BatchDocuments& documents,
                                     const BatchEvents& events, const std::atomic<bool>& cancel);

}  // namespace quor_core::delivery::batch
