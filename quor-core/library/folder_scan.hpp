// Scanning a folder the user chose into analysed assets: walk it, keep every file worth reading,
// and read each on a small pool of threads, or take it over from the folder's previous scan when
// its size, time and path are unchanged. Every step is told to a sink; the assets leave the scan
// only through its Asset events.
//
//   std::atomic<bool> stop{false};
//   QUOR_TRY(auto summary, scan::scan(root, scan::ScanOptions{}, stop, previous,
//                                     [&](scan::ScanEvent event) { ... }));   // called concurrently
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/model/asset.hpp"

namespace quor_core::scan {

inline constexpr std::string_view kNoPermission =
    "Zelv doesn't have permission to read this, or it is no longer there.";
inline constexpr std::string_view kLinkNotFollowed =
    "Shortcuts and links aren't followed, so the scan stays inside the folder you chose.";
inline constexpr std::string_view kNoDetails = "Zelv couldn't read this file's details.";
inline constexpr std::string_view kTooDeep =
    "This folder lies too deep inside the one you chose, so the scan doesn't look inside it. Choose "
    "it, or a folder nearer to it, to scan what it holds.";
inline constexpr std::string_view kNameNotText =
    "This name isn't text Zelv can read (it isn't UTF-8), so it is left out. Rename it and scan again.";

enum class Stage : std::uint8_t { Finding, Reading, Done };

struct StageEvent {
  Stage stage = Stage::Finding;
};
struct FoundEvent {
  std::uint64_t count = 0;  // files kept so far
};
struct AssetEvent {
  model::Asset asset;
};
struct SkippedEvent {
  std::string path;  // relative to the root
  std::string reason;
};
struct ProgressEvent {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using ScanEvent = std::variant<StageEvent, FoundEvent, AssetEvent, SkippedEvent, ProgressEvent>;
using ScanSink = std::function<void(ScanEvent)>;

// The previous scan's assets by relative path.
using PreviousAssets = std::map<std::string, model::Asset>;

struct ScanSummary {
  std::filesystem::path root;
  std::vector<std::string> recovered;  // what putting right an interrupted tidy said
  std::uint64_t files = 0;             // read or taken over
  std::uint64_t audio = 0;
  std::uint64_t video = 0;
  std::uint64_t midi = 0;
  std::uint64_t archives = 0;
  std::uint64_t unknown = 0;
  std::uint64_t skipped = 0;
  std::uint64_t reused = 0;
  bool cancelled = false;
  bool operator==(const ScanSummary&) const = default;
};
// Keys: root, files, the five kinds, skipped, reused, cancelled, then recovered when it says anything.
QUOR_JSON_RECORD(ScanSummary);

// The walk of a scan on its own, for the sample scan: skipped entries and every 50th kept file go
// to `sink` (no stage or final count). `stopped` when the stop flag ended it; then `found` is empty.
struct Walked {
  std::vector<Found> found;
  std::uint64_t skipped = 0;
  bool stopped = false;
};
[[nodiscard]] Walked walk(const std::filesystem::path& root, const ScanOptions& options,
                          const std::atomic<bool>& stop, const ScanSink& sink);

// Scans `root`. Errors: Io when the root can't be examined, NotAFolder when it is a file (nothing
// is sent in either case); Internal when the reading threads can't start. Stopping is no error:
// the summary says `cancelled`. `sink` is called from several threads at once.
[[nodiscard]] Result<ScanSummary> scan(const std::filesystem::path& root, const ScanOptions& options,
                                       const std::atomic<bool>& stop, const PreviousAssets& previous,
                                       const ScanSink& sink);

}  // namespace quor_core::scan
