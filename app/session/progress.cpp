/*
 * Describes the progress messages to the JSON layer, which writes each variant's kind under
 * "type", and sends them on a channel.
 */
#include "app/session/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

// The pointer only selects the overload. `BuildEvent` is an alias of `std::variant`, so
// argument-dependent lookup searches the namespace of its alternatives, which is why this one
// lives in `progress`.
const json::Tagged& progress::json_tagged(const BuildEvent*) {
  static const auto t = json::tagged<BuildEvent>("BuildEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::FileDone>("file")
                            .variant<progress::Finishing>("finishing");
  return t;
}

// The result of sending is dropped, so a message that can't be delivered doesn't fail the build.
void send_build_event(const Channel& channel, const BuildEvent& event) { (void)send_message(channel, event); }

const json::Table& json_table(const ConvertFile*) {
  // Keys are written in the order given here.
  static const json::Record<ConvertFile> t = json::record<ConvertFile>("ConvertFile")
                                                 .field<&ConvertFile::done>("done")
                                                 .field<&ConvertFile::total>("total")
                                                 .field<&ConvertFile::name>("name");
  return t;
}

const json::Tagged& json_tagged(const ConvertProgress*) {
  static const auto t = json::tagged<ConvertProgress>("ConvertProgress", "type").variant<ConvertFile>("file");
  return t;
}

void send_convert_progress(const Channel& channel, const ConvertProgress& event) {
  (void)send_message(channel, event);
}

}  // namespace quor_app
