// Two short texts about a specification that travels between people: the note a client sends
// with one, and how the specification behind a sender's receipt differs from the receiver's own.
// (What a received specification is and what to be careful of is documents/given_spec.hpp.)
//
//   auto note = receipt::spec_note(r, yours);         // none when both texts are the same
#pragma once

#include <optional>
#include <string>

#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/spec/revisions.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::receipt {

// The message that goes with a shared specification: how to check against it and return a receipt.
[[nodiscard]] std::string share_note(const spec::DeliverySpec& spec);

// How the specification the receipt was checked against differs from `yours`, in one sentence;
// none when their saved texts are the same.
[[nodiscard]] std::optional<std::string> spec_note(const Receipt& receipt, const spec::DeliverySpec& yours);

}  // namespace quor_core::delivery::receipt
