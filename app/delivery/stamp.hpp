// What a delivery held when it was last checked: every file a receipt fingerprints, with its size
// and change times, and a key for the report that check gave. A receipt is only made for a
// delivery that still holds exactly that, so no file changed or added after the check is ever
// fingerprinted under the check's verdict.
//
//   auto before = stamp_files(root, CANCEL);             // taken before the check reads anything
//   keep_stamp(call.app(), report, std::move(*before));  // once the check has finished
//   QUOR_TRY_ANSWER(bool same, unchanged_since_check(call.app(), report, CANCEL));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::delivery {

struct StampedFile {
  std::string path;  // within the checked folder, as text (bytes that aren't UTF-8 replaced)
  std::uint64_t bytes = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;  // moves on every change of the file, and can't be set back
  friend bool operator==(const StampedFile&, const StampedFile&) = default;
};
QUOR_JSON_RECORD(StampedFile);

struct CheckStamp {
  std::string root;
  std::string report;  // `report_key` of the check's report
  std::vector<StampedFile> files;
};
QUOR_JSON_RECORD(CheckStamp);

// The files of `root` a receipt would fingerprint, as they stand now. Errors: those of the
// listing (Cancelled included); Io at a file that went away while it was looked at.
[[nodiscard]] quor_core::Result<std::vector<StampedFile>> stamp_files(const std::filesystem::path& root,
                                                                      const std::atomic<bool>& cancel);

// Ties a stamp to one report: its folder, its files with the loudness measured in them, its spec,
// what it says of the whole delivery (passed, counts, notes, verdict) and every result's wording.
[[nodiscard]] std::string report_key(const quor_core::delivery::DeliveryReport& report);

// Keeps the stamp of the check that gave `report`, one per checked folder, in the data folder.
// Keeping it never fails the check: without it, a receipt asks for a new check.
void keep_stamp(const AppHandle& app, const quor_core::delivery::DeliveryReport& report,
                std::vector<StampedFile> files);

// The files as the check here that gave `report` found them; none when no check here gave it.
[[nodiscard]] std::optional<std::vector<StampedFile>> stamped_by_check(
    const AppHandle& app, const quor_core::delivery::DeliveryReport& report);

// True when a check here gave `report` and its folder still holds exactly what that check saw.
// Errors: Cancelled only.
[[nodiscard]] quor_core::Result<bool> unchanged_since_check(const AppHandle& app,
                                                            const quor_core::delivery::DeliveryReport& report,
                                                            const std::atomic<bool>& cancel);

// True when the fingerprinted files are the stamped ones, path for path and size for size.
[[nodiscard]] bool same_files(const std::vector<StampedFile>& stamped,
                              const std::vector<quor_core::delivery::receipt::HashedFile>& hashed);

}  // namespace quor_app::delivery
