// A delivery specification someone sent, described for whoever receives it: where it came from,
// its rules in plain sentences and what to be careful of before relying on it. It sits with the
// documents because its rules are worded the way the delivery documents word them.
//
//   auto g = receipt::given(std::move(spec));   // g.cautions: "The spec doesn't say where ..."
#pragma once

#include <string>
#include <vector>

#include "quor-core/delivery/spec/revisions.hpp"
#include "quor-core/delivery/spec/spec.hpp"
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

}  // namespace quor_core::delivery::receipt
