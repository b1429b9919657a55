// The session build's and the conversion's progress messages, tagged by "type".
//
//   send_build_event(events, progress::Started{4});   // {"type":"started","total":4}
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/call.hpp"
#include "app/progress.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app {

// Session build: "started" (total), "file" (done, total, name), "finishing".
using BuildEvent = std::variant<progress::Started, progress::FileDone, progress::Finishing>;
void send_build_event(const Channel& channel, const BuildEvent& event);

// A conversion's one kind: "file" with done, total, name.
struct ConvertFile {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string name;
};
QUOR_JSON_RECORD(ConvertFile);
using ConvertProgress = std::variant<ConvertFile>;
QUOR_JSON_TAGGED(ConvertProgress);
void send_convert_progress(const Channel& channel, const ConvertProgress& event);

namespace progress {
QUOR_JSON_TAGGED(BuildEvent);
}  // namespace progress

}  // namespace quor_app
