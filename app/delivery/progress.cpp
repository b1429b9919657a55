/*
 * Turns delivery fix steps into JSON tagged by "type" and sends them, like delivery check steps,
 * down a channel, ignoring failed sends.
 */
#include "app/delivery/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace json = quor_core::json;

// The pointer only selects this overload; the table is built once, on first use.
const json::Tagged& json_tagged(const FixEvent*) {
  static const auto t = json::tagged<FixEvent>("FixEvent", "type")
                            .variant<progress::FileDone>("file")
                            .variant<Checking>("checking")
                            .variant<Receipt>("receipt");
  return t;
}

void send_fix_progress(const Channel& channel, const FixEvent& event) { (void)send_message(channel, event); }

void report_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event) {
  (void)send_message(channel, event);
}

}  // namespace quor_app::delivery
