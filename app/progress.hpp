// Progress messages: what a long command sends on its channel while it works. Each message is one
// compact JSON object; a tagged family writes its tag key first ("type", or "kind" for tag
// learning), then the kind's keys in a fixed order. A message that cannot be written or delivered
// is dropped: progress never fails a command.
//
// This header holds the sending and the kinds several families share; each area's families live
// in its own folder (`app/delivery/progress.hpp`, `app/samples/progress.hpp`, ...).
//
//   send_fix_progress(events, delivery::FixEvent{progress::FileDone{2, 9, "Song.wav"}});
//   // {"type":"file","done":2,"total":9,"name":"Song.wav"}
#pragma once

#include <cstdint>
#include <string>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

// Writes any message with a JSON form compactly and hands it to the channel; false when it could
// not be written or there was no channel to take it. Callers drop a failure.
template <class Message>
bool send_message(const Channel& channel, const Message& message) {
  auto text = quor_core::json::write(message);
  if (!text) return false;
  return channel.send(std::move(*text));
}

// Where a folder or sample scan stands: "finding", "reading", "done".
enum class ScanStage : std::uint8_t { Finding, Reading, Done };
QUOR_JSON_ENUM(ScanStage);

// The progress message of a stage, compact: {"type":"stage","stage":"reading"}.
[[nodiscard]] std::string scan_stage_message(ScanStage stage);

// The kinds' bodies that several families share. A family made only of these kinds declares its
// JSON form inside this namespace too, where the lookup through the variant's alternatives finds it.
namespace progress {
struct Stage {
  ScanStage stage = ScanStage::Finding;
};
struct Found {
  std::uint64_t count = 0;
};
struct Skipped {
  std::string path;
  std::string reason;
};
struct Counted {  // "progress" of scans, "writing" of cutdowns
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct FileDone {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
struct Started {
  std::uint64_t total = 0;
};
struct Finishing {};
QUOR_JSON_RECORD(Stage);
QUOR_JSON_RECORD(Found);
QUOR_JSON_RECORD(Skipped);
QUOR_JSON_RECORD(Counted);
QUOR_JSON_RECORD(FileDone);
QUOR_JSON_RECORD(Started);
}  // namespace progress

}  // namespace quor_app
