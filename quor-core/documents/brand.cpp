#include "quor-core/documents/brand.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::brand {

const json::Table& json_table(const Logo*) {
  // clang-format off
  static const json::Record<Logo> t = json::record<Logo>("Logo")
      .field<&Logo::mime>("mime")
      .field<&Logo::data>("data")
      .field<&Logo::file_name>("fileName").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Branding*) {
  // clang-format off
  static const json::Record<Branding> t = json::record<Branding>("Branding")
      .field<&Branding::name>("name")
      .field<&Branding::logo>("logo").array_defaulted()
      .field<&Branding::accent>("accent").array_defaulted()
      .field<&Branding::title>("title").defaulted()
      .field<&Branding::intro>("intro").defaulted()
      .field<&Branding::footer>("footer").defaulted()
      .field<&Branding::contact>("contact").defaulted()
      .field<&Branding::credit_zelv>("creditZelv").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::brand
