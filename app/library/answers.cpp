/*
 * Turns library results into JSON answers: a prepared source is written through the key table
 * here, the lists through `json_answer`, and a failure is passed on before anything is written.
 */
#include "app/library/answers.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

// The argument only selects the overload. Reordering the fields reorders the keys in the answer.
const json::Table& json_table(const PreparedSource*) {
  using R = PreparedSource;
  static const json::Record<R> t = json::record<R>("PreparedSource")
                                       .field<&R::root>("root")
                                       .field<&R::from_zip>("fromZip")
                                       .field<&R::skipped>("skipped")
                                       .field<&R::mix_source>("mixSource");
  return t;
}

Answer serialize_prepared_source(const PreparedSource& source) { return json_answer(source); }

Answer respond_with_library_entries(
    const std::expected<std::vector<quor_core::favourites::Favourite>, std::string>& result) {
  // Checked first, because `*result` may be read only when it holds a value.
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

Answer respond_with_collections(
    const std::expected<std::vector<quor_core::collections::Collection>, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

}  // namespace quor_app
