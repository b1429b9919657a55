// Three short texts about a specification that travels between people: what a given
// specification is and what to be careful of, the note a client sends with one, and how the
// specification behind a sender's receipt differs from the receiver's own.
//
//   auto g = receipt::given(std::move(spec));         // g.cautions: "The spec doesn't say where ..."
//   auto note = receipt::spec_note(r, yours);         // none when both texts are the same
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/revisions.hpp"
#include "quor-core/delivery/spec.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::receipt {

struct GivenSpec {
  spec::DeliverySpec spec;
  std::string origin;                 // where it came from, or "Not stated"
  std::vector<std::string> rules;     // its rules in plain lines
  std::vector<std::string> cautions;  // what to be careful of before relying on it
  revisions::Remembered news;         // left empty here; filled by whoever remembers revisions
};
QUOR_JSON_RECORD(GivenSpec);

// A specification someone sent, described for the receiver.
[[nodiscard]] GivenSpec given(spec::DeliverySpec spec);

// The message that goes with a shared specification: how to check against it and return a receipt.
[[nodiscard]] std::string share_note(const spec::DeliverySpec& spec);

// How the specification the receipt was checked against differs from `yours`, in one sentence;
// none when their saved texts are the same.
[[nodiscard]] std::optional<std::string> spec_note(const Receipt& receipt, const spec::DeliverySpec& yours);

}  // namespace quor_core::delivery::receipt
