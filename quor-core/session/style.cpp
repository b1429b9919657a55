#include "quor-core/session/style.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::style {

const json::Table& json_table(const GroupStyle*) {
  // clang-format off
  static const json::Record<GroupStyle> t = json::record<GroupStyle>("GroupStyle")
      .field<&GroupStyle::names>("names").defaulted()
      .field<&GroupStyle::colours>("colours").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::style
