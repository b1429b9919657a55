// The sample scan: every file of a sample library becomes a sample item (class, tempo, key,
// suggested name and the rest), unchanged files taken over from the library's previous scan, the
// rest read on a pool of threads; the items stream to the interface in batches and a finished scan
// leaves them in the sample table and the library's cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "app/samples/progress.hpp"
#include "app/state.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/library/scan.hpp"

namespace quor_app::library_mode {

inline constexpr std::string_view kChooseSampleFolder = "Choose a folder or drive of samples.";

struct SampleScanSummary {
  std::filesystem::path root;
  std::uint64_t files = 0;        // examined
  std::uint64_t samples = 0;      // items made, reused or new
  std::uint64_t other_files = 0;  // examined files that became no item
  std::uint64_t skipped = 0;      // walk entries that couldn't be used, each reported
  std::uint64_t reused = 0;
  bool cancelled = false;
  std::vector<std::string> recovered;  // left out when empty
};
QUOR_JSON_RECORD(SampleScanSummary);

// Puts the files of a scan in the order they are read: names that state their kind clearly come
// first, so that those samples show up soonest; each group in case-insensitive path order, files
// whose paths differ only in case in the order they were found.
void order_for_reading(std::vector<quor_core::scan::Found>& found);

// Scans `root` (a checked folder) with the library's previous items, sending the progress messages
// on `events`; the items made land in `result`. Errors: Io when the folder can't be examined,
// NotAFolder, Internal when the reading threads can't start.
[[nodiscard]] quor_core::Result<SampleScanSummary> scan_library(const std::filesystem::path& root,
                                                                const FolderSamples& previous,
                                                                const std::atomic<bool>& stop,
                                                                const Channel& events, ItemsMap& result);

// scan_samples: root (text), onEvent (channel). Errors: the path check's sentence,
// `kChooseSampleFolder`, a scan already running, files being moved in place, or the scan's own.
[[nodiscard]] Answer scan_samples(Call& call);

}  // namespace quor_app::library_mode
