// The metadata area's progress messages: metadata writes (untagged) and tag learning (tagged by
// "kind", not "type").
//
//   report_meta_progress(events, {1, 3, "Song.flac"});   // {"done":1,"total":3,"name":"Song.flac"}
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::tags {

// The one stop flag of the metadata jobs: `meta_cancel` sets it, each job clears it as it starts
// and polls it between files, so a stop reaches every metadata job running.
extern std::atomic<bool> CANCEL;

// Metadata writes, untagged: {"done":..,"total":..,"name":..}.
struct ApplyProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
QUOR_JSON_RECORD(ApplyProgress);
// The send's outcome; callers drop a failure.
bool send_meta_progress(const Channel& channel, const ApplyProgress& event);
// As `send_meta_progress`, dropping a failure: the form a write run takes as its callback.
void report_meta_progress(const Channel& channel, const ApplyProgress& event);
// A write run's progress callback that reports each step on `channel` (which must outlive it).
[[nodiscard]] std::function<void(std::uint64_t, std::uint64_t, const std::string&)> meta_progress_to(
    const Channel& channel);

// Tag learning: "listening" then "learning", each with done, total.
struct Listening {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Learning {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QUOR_JSON_RECORD(Listening);
QUOR_JSON_RECORD(Learning);
using LearnProgress = std::variant<Listening, Learning>;
QUOR_JSON_TAGGED(LearnProgress);
void send_learn_progress(const Channel& channel, const LearnProgress& event);

}  // namespace quor_app::tags
