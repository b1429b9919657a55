/*
 * Turns a received delivery specification into what its reader is shown: its origin, its rules as
 * sentences, and cautions to weigh before relying on it. The result can also be described as a
 * JSON record.
 */
#include "quor-core/documents/given_spec.hpp"

#include <utility>

#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/documents/delivery_document.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::receipt {

// The unnamed pointer only selects the overload by type and is never read.
const json::Table& json_table(const GivenSpec*) {
  // clang-format off
  static const json::Record<GivenSpec> t = json::record<GivenSpec>("GivenSpec")
      .field<&GivenSpec::spec>("spec")
      .field<&GivenSpec::origin>("origin")
      .field<&GivenSpec::rules>("rules")
      .field<&GivenSpec::cautions>("cautions")
      .field<&GivenSpec::news>("news");
  // clang-format on
  return t;
}

GivenSpec given(spec::DeliverySpec spec) {
  GivenSpec g;
  if (!spec.origin) {
    g.cautions.emplace_back("The spec doesn't say where it came from: ask whoever sent it if you're unsure.");
  } else {
    if (spec.origin->kind == spec::OriginKind::ZelvExample)
      g.cautions.emplace_back(
          "A Zelv example, not the destination's own requirements: check its source before relying on it.");
    if (spec.origin->changed_by_you)
      g.cautions.emplace_back(
          "This copy was edited after it came from its source (marked \"changed by you\" by whoever edited "
          "it).");
  }
  // Picks problems by their wording, so rephrasing that message where it is made would silently
  // drop these cautions.
  for (auto& problem : spec::problems(spec))
    if (problem.find("isn't one this version of Zelv knows") != std::string::npos)
      g.cautions.push_back(std::move(problem));
  g.origin = spec.origin ? spec::origin_line(*spec.origin) : std::string("Not stated");
  g.rules = document::spec_lines(spec);
  // Moved last, because the lines above still read the specification.
  g.spec = std::move(spec);
  return g;
}

}  // namespace quor_core::delivery::receipt
