/*
 * Describes the batch and watch messages as JSON and sends them on a call's channel. Each message
 * type has a table of its keys, and `json_tagged` joins the three under a "type" tag. A check's
 * own progress is wrapped in a `CheckStep` by `send_check_progress` and then takes the same path
 * as the others.
 */
#include "app/studio/progress.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::studio {

namespace json = quor_core::json;

// The pointer only selects the overload and is never read. The table is static, so it is built
// once, on first use.
const json::Table& json_table(const DeliveryStarted*) {
  static const json::Record<DeliveryStarted> t = json::record<DeliveryStarted>("DeliveryStarted")
                                                     .field<&DeliveryStarted::index>("index")
                                                     .field<&DeliveryStarted::total>("total")
                                                     .field<&DeliveryStarted::name>("name");
  return t;
}
const json::Table& json_table(const CheckStep*) {
  static const json::Record<CheckStep> t =
      json::record<CheckStep>("CheckStep").field<&CheckStep::event>("event");
  return t;
}
const json::Table& json_table(const DeliveryDone*) {
  static const json::Record<DeliveryDone> t = json::record<DeliveryDone>("DeliveryDone")
                                                  .field<&DeliveryDone::index>("index")
                                                  .field<&DeliveryDone::item>("item");
  return t;
}

const json::Tagged& json_tagged(const BatchEvent*) {
  static const auto t = json::tagged<BatchEvent>("BatchEvent", "type")
                            .variant<DeliveryStarted>("delivery")
                            .variant<CheckStep>("check")
                            .variant<DeliveryDone>("done");
  return t;
}

bool send_check_event(const Channel& channel, const BatchEvent& event) {
  return send_message(channel, event);
}

void send_check_progress(const Channel& channel, const quor_core::delivery::CheckProgress& event) {
  (void)send_check_event(channel, BatchEvent{CheckStep{event}});
}

}  // namespace quor_app::studio
