// The records of batch runs and watch folders: the options of a run, how each checked delivery
// ended (a batch item), the whole run (".zelv-batch.json"), and the watch state ".zelv-watch.json"
// that remembers every delivery seen with a fingerprint of its folder.
//
//   auto options = json::read_value<BatchOptions>(*args.find("options"));
//   QUOR_TRY(std::string text, batch_file_text(result));   // pretty, no trailing newline
//
// Every key is always written, absent values as null, except a batch item's "intake", which is
// left out when there is none. Each record may also be given as an array of its values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/receipts/intake.hpp"
#include "quor-core/delivery/receipts/reply.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/branding.hpp"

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

// What the interface passes to a batch run (and, beside the watch folder's own keys, to a watch
// tick). Only read. "spec" and "output" are required; "branding" may be null (none); a missing
// "formats" writes HTML and PDF documents, "offsetMins" is 0 and "reply" goes to the composer.
struct BatchOptions {
  spec::DeliverySpec spec;
  std::filesystem::path output;  // the run makes its own report folder inside this one
  std::optional<brand::Branding> branding;
  ReportFormats formats;
  std::int32_t offset_mins = 0;  // the user's offset from UTC, for times shown in documents
  reply::ReplyRequest reply;
};
QUOR_JSON_RECORD(BatchOptions);

// How the check of one delivery ended. On reading, "error" and "intake" may be missing or null;
// every other key is required. Writing fails only on a path that is not valid UTF-8.
struct BatchItem {
  std::filesystem::path folder;
  std::string name;  // as shown to the user
  BatchOutcome outcome = BatchOutcome::Passed;
  std::string verdict;
  Counts counts;
  std::uint64_t files = 0;                     // files checked
  std::optional<std::string> error;            // why the folder could not be checked
  std::vector<std::filesystem::path> reports;  // report documents, in the order written
  std::int64_t checked_unix = 0;
  std::optional<intake::Intake> intake;  // for a delivery taken in by a watch folder
};
QUOR_JSON_RECORD(BatchItem);

// One whole batch run. All eleven keys are always written and required on reading.
struct BatchResult {
  std::filesystem::path out_dir;               // the run's own report folder
  std::vector<BatchItem> items;                // in the order checked
  std::vector<std::filesystem::path> summary;  // the batch summary documents in "outDir"
  std::string spec_name;
  std::uint32_t spec_revision = 0;
  std::int64_t started_unix = 0;
  std::int64_t finished_unix = 0;
  std::uint64_t passed = 0;  // deliveries by outcome
  std::uint64_t failed = 0;
  std::uint64_t errors = 0;
  bool stopped = false;  // the user stopped the run
};
QUOR_JSON_RECORD(BatchResult);

// The text of ".zelv-batch.json": pretty, with no line break after the closing brace.
// Errors: Internal when a path is not valid UTF-8.
[[nodiscard]] Result<std::string> batch_file_text(const BatchResult& result);

// Reads ".zelv-batch.json" text. Errors: Internal with the reading error and its position.
[[nodiscard]] Result<BatchResult> batch_from_text(std::string_view text);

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
