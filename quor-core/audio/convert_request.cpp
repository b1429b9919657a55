// The JSON form of a conversion request as `plan_convert` and `run_convert` receive it. Only
// "destination" is required; the array form takes three or four values, the rate and format
// given (null for none).
#include "quor-core/audio/convert.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::convert {

const json::Table& json_table(const ConvertRequest*) {
  // clang-format off
  static const json::Record<ConvertRequest> t = json::record<ConvertRequest>("ConvertRequest")
      .field<&ConvertRequest::destination>("destination")
      .field<&ConvertRequest::sample_rate>("sampleRate")
      .field<&ConvertRequest::format>("format")
      .field<&ConvertRequest::only>("only").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::convert
