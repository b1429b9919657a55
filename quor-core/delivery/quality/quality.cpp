/*
 * Gives spans and their kinds their JSON form through two tables built on first use.
 */
#include "quor-core/delivery/quality/quality.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::quality {

const json::Enum& json_enum(const SpanKind*) {
  // The names pair with the SpanKind enumerators by position alone, so both lists must keep one
  // order.
  static const json::Enum e(
      "SpanKind", {"clipping", "truePeakOver", "shortTermOver", "outOfPhase", "digitalSilence", "longPause"});
  return e;
}

const json::Table& json_table(const Span*) {
  // clang-format off
  static const json::Record<Span> t = json::record<Span>("Span")
      .field<&Span::kind>("kind")
      .field<&Span::start_secs>("startSecs")
      .field<&Span::end_secs>("endSecs")
      .field<&Span::worst>("worst");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::quality
