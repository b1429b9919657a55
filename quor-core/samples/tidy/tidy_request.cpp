/*
 * Maps TidyRequest to its JSON keys, in the order the array form gives its values; only "style",
 * the last, may be left out, and it is then empty.
 */
#include "quor-core/samples/tidy/tidy_request.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::tidy {

const json::Table& json_table(const TidyRequest*) {
  // clang-format off
  static const json::Record<TidyRequest> t = json::record<TidyRequest>("TidyRequest")
      .field<&TidyRequest::tracks>("tracks")
      .field<&TidyRequest::set_aside>("setAside")
      .field<&TidyRequest::group_folders>("groupFolders")
      .field<&TidyRequest::number_files>("numberFiles")
      .field<&TidyRequest::style>("style").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::tidy
