/*
 * Maps each stems event to a JSON object led by its "type" tag and sends it on a call's channel.
 * The send's outcome is dropped, so the caller never learns of a failure.
 */
#include "app/stems/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

const json::Tagged& progress::json_tagged(const StemsEvent*) {
  static const auto t = json::tagged<StemsEvent>("StemsEvent", "type")
                            .variant<progress::Started>("started")
                            .variant<progress::FileDone>("file")
                            .variant<progress::Finishing>("finishing")
                            .variant<progress::Counted>("zipping");
  return t;
}

void send_stems_event(const Channel& channel, const StemsEvent& event) { (void)send_message(channel, event); }

}  // namespace quor_app
