/*
 * Ties the three RestoredResult fields to their JSON keys and writes the answer through that
 * table; the order of the field calls is the order of the keys in the text.
 */
#include "app/samples/answers.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

const json::Table& json_table(const RestoredResult*) {
  using R = RestoredResult;
  static const json::Record<R> t = json::record<R>("RestoredResult")
                                       .field<&R::restored>("restored")
                                       .field<&R::skipped>("skipped")
                                       .field<&R::moves>("moves");
  return t;
}

Answer serialize_restored_result(const RestoredResult& result) { return json_answer(result); }

}  // namespace quor_app
