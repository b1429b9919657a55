// Stretches of a delivered file where a quality problem lies, as a rule result, a file's facts and
// a book's facts point at them. A span is written {"kind","startSecs","endSecs","worst"}; every
// key is required on reading, and a record may also be given as an array of the four values.
#pragma once

#include <cstdint>
#include <string>

#include "quor-core/json/fwd.hpp"

namespace quor_core::delivery::quality {

// "clipping", "truePeakOver", "shortTermOver", "outOfPhase", "digitalSilence", "longPause".
enum class SpanKind : std::uint8_t {
  Clipping,
  TruePeakOver,
  ShortTermOver,
  OutOfPhase,
  DigitalSilence,
  LongPause
};
QUOR_JSON_ENUM(SpanKind);

struct Span {
  SpanKind kind = SpanKind::Clipping;
  double start_secs = 0;  // a bound that is not finite is written as null
  double end_secs = 0;
  std::string worst;  // the worst value met in the stretch, as the user reads it
};
QUOR_JSON_RECORD(Span);

}  // namespace quor_core::delivery::quality
