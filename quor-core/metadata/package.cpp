#include "quor-core/metadata/package.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::package {

const json::Table& json_table(const PackageRequest*) {
  using P = PackageRequest;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PackageRequest")
      .field<&P::items>("items")
      .field<&P::destination>("destination")
      .field<&P::preset>("preset")
      .field<&P::rights>("rights").defaulted()
      .field<&P::columns>("columns")
      .field<&P::sheet_template>("template").array_defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::metadata::package
