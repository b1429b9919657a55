/*
 * Describes how three requests are read from JSON, each through a table built on first use. The
 * order of the field calls is also the order of values in the array form, and defaulted or
 * array_defaulted applies to the field just before it.
 */
#include "quor-core/metadata/requests.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::apply {

const json::Table& json_table(const WriteRequest*) {
  static const json::Record<WriteRequest> t = json::record<WriteRequest>("WriteRequest")
                                                  .field<&WriteRequest::items>("items")
                                                  .field<&WriteRequest::target>("target");
  return t;
}

}  // namespace quor_core::metadata::apply

namespace quor_core::metadata::package {

const json::Table& json_table(const PackageRequest*) {
  using P = PackageRequest;
  // Only the last value can be left out of the array form. rights sits in the middle, so its
  // default serves objects that lack the key.
  static const json::Record<P> t = json::record<P>("PackageRequest")
                                       .field<&P::items>("items")
                                       .field<&P::destination>("destination")
                                       .field<&P::preset>("preset")
                                       .field<&P::rights>("rights")
                                       .defaulted()
                                       .field<&P::columns>("columns")
                                       .field<&P::sheet_template>("template")
                                       .array_defaulted();
  return t;
}

}  // namespace quor_core::metadata::package

namespace quor_core::metadata::csv {

const json::Table& json_table(const TableFile*) {
  // A two-value array is a path and its metadata, with no link.
  static const json::Record<TableFile> t = json::record<TableFile>("TableFile")
                                               .field<&TableFile::rel_path>("relPath")
                                               .field<&TableFile::meta>("meta")
                                               .field<&TableFile::link>("link")
                                               .array_defaulted();
  return t;
}

}  // namespace quor_core::metadata::csv
