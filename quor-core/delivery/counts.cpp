#include "quor-core/delivery/counts.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

const json::Table& json_table(const Counts*) {
  // clang-format off
  static const json::Record<Counts> t = json::record<Counts>("Counts")
      .field<&Counts::pass>("pass")
      .field<&Counts::fail>("fail")
      .field<&Counts::warn>("warn")
      .field<&Counts::not_checked>("notChecked")
      .field<&Counts::fail_warning_only>("failWarningOnly").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery
