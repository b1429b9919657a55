// The records of batch runs and watch folders: how each checked delivery ended, which report
// documents to write, and the watch state ".zelv-watch.json" that remembers every delivery seen
// with a fingerprint of its folder.
//
// Every key is always written; a Seen's "checked" is null when absent and may be missing or null
// on reading. Each record may also be given as an array of its values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::batch {

// "passed", "failed", "error".
enum class BatchOutcome : std::uint8_t { Passed, Failed, Error };
QUOR_JSON_ENUM(BatchOutcome);

// Which report documents to write for each delivery. Only read; all three keys are required.
struct ReportFormats {
  bool html = true;
  bool pdf = true;
  bool csv = false;
  friend bool operator==(const ReportFormats&, const ReportFormats&) = default;
};
QUOR_JSON_RECORD(ReportFormats);

// A delivery folder summed up, to tell whether it changed.
struct Fingerprint {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // all files together
  std::int64_t newest = 0;  // newest modification, Unix seconds; 0 when there is no file
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
QUOR_JSON_RECORD(Fingerprint);

// One delivery a watch run has seen.
struct Seen {
  Fingerprint fingerprint;             // as last looked at
  std::int64_t changed_unix = 0;       // when the fingerprint last changed
  std::optional<Fingerprint> checked;  // as it was when last checked
  friend bool operator==(const Seen&, const Seen&) = default;
};
QUOR_JSON_RECORD(Seen);

// The whole of ".zelv-watch.json". A new state has version 1; the version is not checked on
// reading. A name given twice in "seen" keeps its later entry; entries are written in byte order.
struct WatchState {
  std::uint32_t version = 1;
  std::filesystem::path root;        // the watched folder
  std::map<std::string, Seen> seen;  // by the delivery folder's last path component
  friend bool operator==(const WatchState&, const WatchState&) = default;
};
QUOR_JSON_RECORD(WatchState);

}  // namespace quor_core::delivery::batch
