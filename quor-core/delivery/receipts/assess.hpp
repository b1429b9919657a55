// Intake of a delivery someone sent: after the receiver's own check (the re-check), find the
// sender's receipt, compare the folder with it file by file and the re-check with it rule by rule,
// set the specification revisions side by side, and decide: accepted on the receipt, check by
// hand, reply drafted, or no receipt.
//
//   QUOR_TRY(auto in, intake::assess(folder, spec, recheck, reply_settings, cancel));
//   in.headline;   // "Accepted on the receipt: every file arrived as checked and Zelv's re-check passes."
#pragma once

#include <atomic>
#include <filesystem>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/receipts/compare.hpp"
#include "quor-core/delivery/receipts/intake.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/receipts/reply.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::intake {

// The decision on the delivery in `folder`. No receipt is the outcome noReceipt, not a failure.
// Errors: those of loading the receipt found and of hashing the folder (Cancelled included); when
// no receipt there loads, the loading error of the first receipt file by name.
[[nodiscard]] Result<Intake> assess(const std::filesystem::path& folder, const spec::DeliverySpec& spec,
                                    const DeliveryReport& recheck, const reply::ReplyRequest& settings,
                                    const std::atomic<bool>& cancel);

// The decision once the receipt is loaded and the folder compared with it. The receipt's path is
// kept as text: bytes of its name that aren't UTF-8 become U+FFFD.
[[nodiscard]] Intake decide(const receipt::Receipt& receipt, const std::filesystem::path& receipt_path,
                            const receipt::Comparison& comparison, const spec::DeliverySpec& spec,
                            const DeliveryReport& recheck, const reply::ReplyRequest& settings);

}  // namespace quor_core::delivery::intake
