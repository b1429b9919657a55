// The result of one delivery check: the folder, the specification, the facts of every file, the
// tracks, every rule result, the null tests, the counts, the verdict, notes and a plain summary;
// and the progress messages a running check sends.
//
//   auto report = json::read_value<DeliveryReport>(*args.find("report"));
//   auto text = json::write(*report);   // compact, every key always written
//
// On reading, every key but "plain" is required, and a missing one fails naming the first in
// written order; a missing "plain" is the empty summary (null is refused). The report may also be
// given as an array of its eleven values, of which the last may be left off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/delivery/counts.hpp"
#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/null_test/nulltest.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery {

// One track's null test: {"track","result"}, both required.
struct TrackNull {
  std::string track;
  nulltest::NullResult result;
  friend bool operator==(const TrackNull&, const TrackNull&) = default;
};
QUOR_JSON_RECORD(TrackNull);

// Writing fails only on a "root" that is not valid UTF-8.
struct DeliveryReport {
  std::filesystem::path root;  // the checked folder
  spec::DeliverySpec spec;
  std::vector<FileFacts> files;  // one per file read, in the check's order
  std::vector<versions::TrackVersions> tracks;
  std::vector<std::string> loose_stems;  // stems placed in no track
  std::vector<RuleResult> results;
  std::vector<TrackNull> null_tests;
  Counts counts;
  bool passed = false;
  std::vector<std::string> notes;  // about the delivery as a whole
  plain::PlainSummary plain;
};
QUOR_JSON_RECORD(DeliveryReport);

// Progress of a running check, written compact with "type" first:
// {"type":"reading","done":4,"total":9} after every fourth file read and after the last, and
// {"type":"nullTest","track":"Song","done":0,"total":2} as each track's null test starts.
struct ReadingProgress {
  std::uint64_t done = 0;  // files read so far
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(ReadingProgress);

struct NullTestProgress {
  std::string track;
  std::uint64_t done = 0;  // null tests done before this one
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(NullTestProgress);

using CheckProgress = std::variant<ReadingProgress, NullTestProgress>;
QUOR_JSON_TAGGED(CheckProgress);

}  // namespace quor_core::delivery
