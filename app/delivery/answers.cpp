/*
 * Turns a delivery report into the JSON answer a command returns.
 */
#include "app/delivery/answers.hpp"

namespace quor_app::delivery {

Answer respond_with_report(const quor_core::delivery::DeliveryReport& report) { return json_answer(report); }

}  // namespace quor_app::delivery
