// The reply to whoever sent a delivery, drafted as plain text ready to paste into an e-mail: what
// must be put right and which files to send again, what couldn't be measured, and what is only
// worth a look. Intake adds what it found when it set the delivery against the sender's receipt.
//
//   auto text = reply::reply_with(report, {.to = ReplyRole::Client, .their_name = "Ana"}, std::nullopt);
#pragma once

#include <optional>
#include <string>

#include "quor-core/delivery/receipts/reply.hpp"
#include "quor-core/delivery/report.hpp"

namespace quor_core::delivery::reply {

// What intake found against the sender's receipt: its explanation, and whether any file differs.
struct IntakeContext {
  std::string text;
  bool files_differ = false;
};

// The reply to the sender of `report`'s delivery.
[[nodiscard]] std::string reply_with(const DeliveryReport& report, const ReplyRequest& request,
                                     const std::optional<IntakeContext>& intake);

}  // namespace quor_core::delivery::reply
